#include "tests/support/MovieProbe.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Fixtures.h"

namespace movietest {

std::string Quoted(const std::filesystem::path& path)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandResult Run(const std::string& command)
{
    CommandResult result;
    static int serial = 0;
    const std::filesystem::path errorFile =
        quenby::test::TestTempDir() / ("stderr-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    FILE* pipe = ::popen((command + " 2>" + Quoted(errorFile)).c_str(), "r");
    if (!pipe)
        return result;
    char chunk[65536];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errors(errorFile);
    std::stringstream text;
    text << errors.rdbuf();
    result.errors = text.str();
    std::filesystem::remove(errorFile);
    return result;
}

std::map<std::string, std::string> ProbeStream(const std::filesystem::path& movie, const std::string& stream)
{
    const CommandResult probe =
        Run("ffprobe -v error -count_frames -select_streams " + stream +
            " -show_entries stream=codec_name,codec_tag_string,width,height,duration,nb_read_frames"
            " -of default=noprint_wrappers=1 " + Quoted(movie));
    std::map<std::string, std::string> entries;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entries;
}

std::map<std::string, int> CountStreams(const std::filesystem::path& movie)
{
    const CommandResult probe =
        Run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + Quoted(movie));
    std::map<std::string, int> counts;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            ++counts[line];
    return counts;
}

std::vector<double> FrameTimes(const std::filesystem::path& movie)
{
    const CommandResult probe = Run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                    Quoted(movie));
    std::vector<double> times;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            times.push_back(std::stod(line));
    return times;
}

bool DecodesCleanly(const std::filesystem::path& movie, std::string* errors)
{
    // ffprobe decodes every frame of every track and says nothing unless one fails.
    const CommandResult decode =
        Run("ffprobe -v error -show_entries frame=media_type -of csv=p=0 " + Quoted(movie));
    if (errors)
        *errors = decode.errors;
    return decode.status == 0 && decode.errors.empty();
}

std::vector<std::vector<uint8_t>> DecodeRgb(const std::filesystem::path& movie, int width, int height)
{
    // Passthrough: one output picture per frame of the movie, none duplicated or dropped.
    const CommandResult decode = Run("ffmpeg -nostdin -v error -i " + Quoted(movie) +
                                     " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const size_t frameSize = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t offset = 0; offset + frameSize <= decode.output.size(); offset += frameSize)
        frames.emplace_back(decode.output.begin() + static_cast<std::ptrdiff_t>(offset),
                            decode.output.begin() + static_cast<std::ptrdiff_t>(offset + frameSize));
    return frames;
}

} // namespace movietest
