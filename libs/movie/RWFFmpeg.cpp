/*
 * Turns AVERROR codes into text and ReelwrightError values, and lowers FFmpeg's process-wide log
 * level once; a level already at AV_LOG_ERROR or quieter is left as the host set it.
 */
#include "libs/movie/RWFFmpeg.h"

#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

std::string RWAVErrorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

ReelwrightError RWFFmpegError(int averror, const std::string& what)
{
    return ReelwrightError("FFmpeg", averror, what + ": " + RWAVErrorText(averror));
}

void RWQuietFFmpegLogs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}
