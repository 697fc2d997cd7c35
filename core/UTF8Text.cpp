#include "core/UTF8Text.h"

int UTF8SequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsValidUTF8(const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    while (i < length) {
        int n = UTF8SequenceLength(bytes[i]);
        if (n == 0 || i + static_cast<size_t>(n) > length)
            return false;
        for (int k = 1; k < n; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
        if (n == 3 && ((bytes[i] == 0xE0 && bytes[i + 1] < 0xA0) || (bytes[i] == 0xED && bytes[i + 1] >= 0xA0)))
            return false;
        if (n == 4 && ((bytes[i] == 0xF0 && bytes[i + 1] < 0x90) || (bytes[i] == 0xF4 && bytes[i + 1] >= 0x90)))
            return false;
        i += static_cast<size_t>(n);
    }
    return true;
}
