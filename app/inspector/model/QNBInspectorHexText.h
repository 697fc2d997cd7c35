#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The inspector's readings of typed hexadecimal text: addresses, and byte patterns to search
// for. Letters may be typed in either case.
struct QNBInspectorHexText {
    // 1 to 4 hexadecimal digits and nothing else.
    static bool isValidAppleIIAddress(std::string_view text);
    // The hexadecimal digits of the text taken as one number, other characters skipped;
    // callers check the text first.
    static int intFromHexString(std::string_view text);
    // Not blank; only hexadecimal digits and blanks, an even number of digits.
    static bool isValidSearchString(std::string_view text);
    // The bytes the digits pair into, high nibble first, blanks skipped anywhere (also
    // between the two digits of a byte); none for another character or an odd number of
    // digits.
    static std::optional<std::vector<uint8_t>> makeSearchDataFromString(std::string_view text);

    // 0-15 for a hexadecimal digit of either case, else -1.
    static int DigitValue(char c);
};
