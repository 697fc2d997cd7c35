#include "platform/LocalizedStrings.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/KXException.h"
#include "platform/AppFolders.h"

namespace {

constexpr const char* kStringTableResource = "Strings.txt";

std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The text after "Key = " with its escapes resolved; false for an unknown escape.
bool Unescape(std::string_view text, std::string& out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

} // namespace

LocalizedStrings LocalizedStrings::Parse(std::string_view text, std::vector<std::string>* problems)
{
    LocalizedStrings table;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (Trimmed(line).empty() || line.front() == '#')
            continue;
        const size_t equals = line.find('=');
        const std::string key(Trimmed(line.substr(0, equals)));
        std::string value;
        std::string problem;
        if (equals == std::string_view::npos || key.empty())
            problem = "no \"Key = Text\"";
        else if (!Unescape(Trimmed(line.substr(equals + 1)), value))
            problem = "unknown escape";
        else if (!table.mTexts.emplace(key, std::move(value)).second)
            problem = "second text for " + key;
        if (!problem.empty() && problems)
            problems->push_back("line " + std::to_string(number) + ": " + problem);
    }
    return table;
}

LocalizedStrings LocalizedStrings::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        qWarning("Quenby: cannot read the string table %s; texts show their keys", path.c_str());
        return {};
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> problems;
    LocalizedStrings table = Parse(text, &problems);
    for (const std::string& problem : problems)
        qWarning("Quenby: string table %s, %s", path.c_str(), problem.c_str());
    return table;
}

const LocalizedStrings& LocalizedStrings::Application()
{
    static const LocalizedStrings table = Load(AppFolders::ResourcePath(kStringTableResource));
    return table;
}

std::optional<std::string> LocalizedStrings::Find(const std::string& key) const
{
    auto found = mTexts.find(key);
    if (found == mTexts.end())
        return std::nullopt;
    return found->second;
}

std::string LocalizedStrings::Text(const std::string& key) const { return Find(key).value_or(key); }

FormatString LocalizedStrings::Format(const std::string& key) const { return FormatString(Text(key)); }

std::string LocalizedStrings::TextForException(const KXException& error, const char* detail) const
{
    const char* context = error.GetContext();
    char code[16];
    std::snprintf(code, sizeof code, "%02d", int(error.GetCode()));
    const std::optional<std::string> text = Find(std::string(context ? context : "") + code);
    if (!text)
        return Text(TEXT_KEY("UnknownError"));
    if (detail)
        return FormatText(FormatString(*text), {detail});
    if (const char* own = error.GetText())
        return FormatText(FormatString(*text), {own});
    return *text;
}

std::string LocalizedText(const std::string& key) { return LocalizedStrings::Application().Text(key); }

FormatString LocalizedFormat(const std::string& key) { return LocalizedStrings::Application().Format(key); }

std::string LocalizedTextForException(const KXException& error, const char* detail)
{
    return LocalizedStrings::Application().TextForException(error, detail);
}

std::string LocalizedFileErrorText(int error)
{
    // The file services' word for a FIFO, a device or a socket where a file belongs.
    if (error == EINVAL)
        return LocalizedText(TEXT_KEY("FileErrorNotAFile"));
    if (error == EISDIR)
        return LocalizedText(TEXT_KEY("FileErrorIsAFolder"));
    if (error == EFBIG)
        return LocalizedText(TEXT_KEY("FileErrorTooLarge"));
    // What a folder volume reports for a host file another program changed meanwhile.
    if (error == ESTALE)
        return LocalizedText(TEXT_KEY("FileErrorChangedElsewhere"));
    char buffer[256];
    // GNU strerror_r: the text may or may not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}
