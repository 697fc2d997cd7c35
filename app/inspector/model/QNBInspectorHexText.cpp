#include "app/inspector/model/QNBInspectorHexText.h"

#include <algorithm>

int QNBInspectorHexText::DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool QNBInspectorHexText::isValidAppleIIAddress(std::string_view text)
{
    return !text.empty() && text.size() <= 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return DigitValue(c) >= 0; });
}

int QNBInspectorHexText::intFromHexString(std::string_view text)
{
    uint32_t value = 0;
    for (char c : text)
        if (const int digit = DigitValue(c); digit >= 0)
            value = (value << 4) | uint32_t(digit);
    return static_cast<int>(value);
}

bool QNBInspectorHexText::isValidSearchString(std::string_view text)
{
    const auto isWhiteSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    if (std::all_of(text.begin(), text.end(), isWhiteSpace))
        return false;
    size_t digits = 0;
    for (char c : text) {
        if (DigitValue(c) >= 0)
            ++digits;
        else if (c != ' ')
            return false;
    }
    return digits % 2 == 0;
}

std::optional<std::vector<uint8_t>> QNBInspectorHexText::makeSearchDataFromString(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        const int digit = DigitValue(c);
        if (digit < 0)
            return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(uint8_t(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}
