#include "platform/TextFormat.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Wider fields than this come from a broken text, not from a layout.
constexpr int kMaxField = 1024;

struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    int longs = 0; // 0, 1 (l) or 2 (ll)
    char kind = 0;
};

// Reads a number of at most kMaxField; nullopt when it is larger.
std::optional<int> ReadNumber(std::string_view format, size_t& at)
{
    int value = 0;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
        value = value * 10 + (format[at++] - '0');
        if (value > kMaxField)
            return std::nullopt;
    }
    return value;
}

// Parses the conversion after a '%' at `at`; nullopt for anything outside the supported set.
std::optional<Conversion> ParseConversion(std::string_view format, size_t& at)
{
    Conversion conversion;
    while (at < format.size() && std::string_view("-+ #0").find(format[at]) != std::string_view::npos)
        conversion.flags += format[at++];
    if (at < format.size() && format[at] >= '1' && format[at] <= '9') {
        std::optional<int> width = ReadNumber(format, at);
        if (!width)
            return std::nullopt;
        conversion.width = *width;
    }
    if (at < format.size() && format[at] == '.') {
        ++at;
        std::optional<int> precision = ReadNumber(format, at);
        if (!precision)
            return std::nullopt;
        conversion.precision = *precision;
    }
    while (at < format.size() && format[at] == 'l' && conversion.longs < 2) {
        ++conversion.longs;
        ++at;
    }
    if (at >= format.size())
        return std::nullopt;
    conversion.kind = format[at++];
    switch (conversion.kind) {
    case 'd': case 'i': case 'u':
        // C leaves '#' undefined for decimal conversions.
        return conversion.flags.find('#') == std::string::npos ? std::optional(conversion) : std::nullopt;
    case 'x': case 'X':
        return conversion;
    case 'f':
        return conversion.longs <= 1 ? std::optional(conversion) : std::nullopt;
    case 's': case '@':
        // Only left alignment has a meaning for text; wide strings do not exist here.
        if (conversion.longs != 0 || conversion.flags.find_first_not_of('-') != std::string::npos)
            return std::nullopt;
        return conversion;
    default:
        return std::nullopt; // %n, %c, %p, %e, %*d, positional arguments ...
    }
}

template <typename Value>
void AppendPrintf(std::string& out, const Conversion& conversion, const char* length, char kind, Value value)
{
    std::string spec = "%" + conversion.flags;
    if (conversion.width >= 0)
        spec += std::to_string(conversion.width);
    if (conversion.precision >= 0)
        spec += "." + std::to_string(conversion.precision);
    spec += length;
    spec += kind;
    const int size = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (size <= 0)
        return;
    std::vector<char> buffer(size_t(size) + 1);
    std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
    out.append(buffer.data(), size_t(size));
}

// Cuts text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view CutText(std::string_view text, int limit)
{
    if (limit < 0 || text.size() <= size_t(limit))
        return text;
    size_t end = size_t(limit);
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Appends one converted argument; false when the argument's kind does not fit.
bool AppendArgument(std::string& out, const Conversion& conversion, const TextArgument& argument)
{
    using Kind = TextArgument::Kind;
    switch (conversion.kind) {
    case 'd': case 'i':
        if (argument.kind() == Kind::Signed) {
            AppendPrintf(out, conversion, "ll", 'd', static_cast<long long>(argument.signedValue()));
            return true;
        }
        if (argument.kind() != Kind::Unsigned)
            return false;
        // The value as it is, never reinterpreted as negative.
        if (argument.unsignedValue() <= uint64_t(std::numeric_limits<int64_t>::max()))
            AppendPrintf(out, conversion, "ll", 'd', static_cast<long long>(argument.unsignedValue()));
        else
            AppendPrintf(out, conversion, "ll", 'u', static_cast<unsigned long long>(argument.unsignedValue()));
        return true;
    case 'u': case 'x': case 'X': {
        uint64_t value;
        if (argument.kind() == Kind::Unsigned) {
            value = argument.unsignedValue();
        } else if (argument.kind() == Kind::Signed) {
            // A negative value reads as the two's complement of the width the format
            // names, as printf's does: "%X" of -1 is FFFFFFFF, "%llX" of -1 sixteen Fs.
            const int64_t signedValue = argument.signedValue();
            const bool fitsInt = signedValue >= std::numeric_limits<int32_t>::min();
            value = (conversion.longs == 0 && fitsInt) ? uint64_t(uint32_t(int32_t(signedValue)))
                                                       : uint64_t(signedValue);
        } else {
            return false;
        }
        AppendPrintf(out, conversion, "ll", conversion.kind, static_cast<unsigned long long>(value));
        return true;
    }
    case 'f':
        if (argument.kind() != Kind::Real)
            return false;
        AppendPrintf(out, conversion, "", 'f', argument.realValue());
        return true;
    case 's': case '@': {
        if (argument.kind() != Kind::Text)
            return false;
        const std::string_view text = CutText(argument.text(), conversion.precision);
        const size_t padding = conversion.width > 0 && size_t(conversion.width) > text.size()
                                   ? size_t(conversion.width) - text.size()
                                   : 0;
        const bool left = conversion.flags.find('-') != std::string::npos;
        if (!left)
            out.append(padding, ' ');
        out.append(text);
        if (left)
            out.append(padding, ' ');
        return true;
    }
    default:
        return false;
    }
}

// Whether a text ends with a sentence's own closing mark.
bool EndsSentence(std::string_view text)
{
    for (std::string_view mark : {".", "?", "!", "\u2026"})
        if (text.size() >= mark.size() && text.substr(text.size() - mark.size()) == mark)
            return true;
    return false;
}

// Whether the format's character at `at` is a full stop that ends a sentence.
bool IsFullStop(std::string_view format, size_t at)
{
    return at < format.size() && format[at] == '.' &&
           (at + 1 == format.size() || std::string_view(" \t\n").find(format[at + 1]) != std::string_view::npos);
}

// Whether the format joins the text before `at` to a second text with "; ": a semicolon,
// a blank, and then a text conversion.
bool JoinsASecondText(std::string_view format, size_t at)
{
    if (format.substr(at, 3) != "; %")
        return false;
    size_t next = at + 3;
    const std::optional<Conversion> conversion = ParseConversion(format, next);
    return conversion && (conversion->kind == 's' || conversion->kind == '@');
}

} // namespace

std::string FormatText(const FormatString& formatString, std::initializer_list<TextArgument> arguments)
{
    const std::string_view format = formatString.c_str();
    std::string out;
    const TextArgument* next = arguments.begin();
    size_t at = 0;
    while (at < format.size()) {
        const size_t percent = format.find('%', at);
        out.append(format.substr(at, percent == std::string_view::npos ? std::string_view::npos : percent - at));
        if (percent == std::string_view::npos)
            break;
        at = percent + 1;
        if (at < format.size() && format[at] == '%') {
            out += '%';
            ++at;
            continue;
        }
        std::optional<Conversion> conversion = ParseConversion(format, at);
        const size_t argumentStart = out.size();
        if (!conversion || next == arguments.end() || !AppendArgument(out, *conversion, *next))
            return std::string(format);
        const bool text = conversion->kind == 's' || conversion->kind == '@';
        if (text && (IsFullStop(format, at) || JoinsASecondText(format, at)) &&
            EndsSentence(std::string_view(out).substr(argumentStart)))
            ++at;
        ++next;
    }
    return out;
}
