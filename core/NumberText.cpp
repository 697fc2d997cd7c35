#include "core/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace NumberText {

std::string FormatFixed(double value, int decimals)
{
    // The largest finite double has 309 integer digits; with sign, point and decimals
    // this is the longest text any finite value or precision below 100 produces.
    char buffer[512];
    if (decimals < 0)
        decimals = 0;
    else if (decimals > 100)
        decimals = 100;
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};
    return std::string(buffer, result.ptr);
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// from_chars reports a value beyond the double range without giving one; strtod gives
// the infinity of the overflow or zero for the underflow. With an exponent its sign tells
// which; without one only a long run of zeros after the point can underflow.
double OutOfRange(std::string_view number, bool hexadecimal, bool negative)
{
    bool overflow = false;
    size_t exponent = number.find_first_of(hexadecimal ? "pP" : "eE");
    if (exponent != std::string_view::npos) {
        overflow = exponent + 1 >= number.size() || number[exponent + 1] != '-';
    } else {
        for (size_t i = 0; i < number.size() && number[i] != '.'; ++i)
            overflow |= number[i] != '0';
    }
    double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

} // namespace

double ParseDouble(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    bool negative = false;
    if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
        negative = text[start] == '-';
        ++start;
    }
    std::string number(text.substr(start));
    if (number.empty() || number[0] == '+' || number[0] == '-')
        return 0.0;

    std::chars_format format = std::chars_format::general;
    size_t skip = 0;
    if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
        format = std::chars_format::hex;
        skip = 2;
    } else if (number.find('.') == std::string::npos) {
        size_t comma = number.find(',');
        if (comma != std::string::npos)
            number[comma] = '.';
    }

    double value = 0.0;
    const char* first = number.data() + skip;
    const char* last = number.data() + number.size();
    std::from_chars_result result = std::from_chars(first, last, value, format);
    if (result.ec == std::errc::result_out_of_range)
        return OutOfRange(std::string_view(first, result.ptr - first),
                          format == std::chars_format::hex, negative);
    if (result.ec != std::errc()) {
        // "0x" without hexadecimal digits: strtod takes the leading zero.
        return 0.0;
    }
    return negative ? -value : value;
}

} // namespace NumberText
