#pragma once

#include <string>

#include "libs/movie/ReelwrightError.h"

// Small helpers shared by the library's users of FFmpeg. Internal to the library.

// FFmpeg's text for an AVERROR value.
std::string RWAVErrorText(int averror);

// An error of domain "FFmpeg" with the AVERROR value as its code; the description names
// what failed ("<what>: <FFmpeg's text>").
ReelwrightError RWFFmpegError(int averror, const std::string& what);

// FFmpeg and the encoders print progress and banners at their default log level; a library
// inside a desktop program keeps to errors. Done once per process.
void RWQuietFFmpegLogs();
