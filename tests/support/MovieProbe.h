#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Reading movies back with the ffprobe and ffmpeg commands, independently of the library
// that wrote them (the movie maker and the application's movie recording).
namespace movietest {

struct CommandResult {
    int status = -1;     // exit status, -1 when the command did not run or died
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs `command` through the shell.
CommandResult Run(const std::string& command);

// Quotes a path for the shell.
std::string Quoted(const std::filesystem::path& path);

// Entries of one stream ("v:0", "a:0") as ffprobe's key=value pairs: codec_name,
// codec_tag_string, width, height, duration and nb_read_frames (frames counted by decoding).
std::map<std::string, std::string> ProbeStream(const std::filesystem::path& movie, const std::string& stream);

// The number of streams of each kind ("video", "audio").
std::map<std::string, int> CountStreams(const std::filesystem::path& movie);

// Presentation times in seconds of the first video track's frames, in decoding output order.
std::vector<double> FrameTimes(const std::filesystem::path& movie);

// True when ffprobe decodes the whole movie without a single error message.
bool DecodesCleanly(const std::filesystem::path& movie, std::string* errors = nullptr);

// Every frame of the first video track as packed 8-bit RGB, in presentation order.
std::vector<std::vector<uint8_t>> DecodeRgb(const std::filesystem::path& movie, int width, int height);

} // namespace movietest
