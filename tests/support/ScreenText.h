#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace quenby::test {

// The screen's text lines as one string, a line per row, for failure messages.
inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// The line without its trailing spaces: what a reader sees of it.
inline std::string Trimmed(const std::string& line)
{
    const size_t end = line.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// Whether any line holds the text.
inline bool ScreenHas(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

} // namespace quenby::test
