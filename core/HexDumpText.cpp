#include "core/HexDumpText.h"

#include <cstdint>
#include <cstdio>

std::string HexDumpText(const void* bytes, long length, unsigned long displayAddress)
{
    if (!bytes || length <= 0)
        return {};
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    unsigned long address =
        displayAddress == kHexDumpOwnAddress ? reinterpret_cast<uintptr_t>(bytes) : displayAddress;

    std::string text;
    char field[32];
    for (long i = 0; i < length; ++i) {
        if (i % 16 == 0) {
            std::snprintf(field, sizeof field, "\n%08lX :", address + (unsigned long)i);
            text += field;
        }
        std::snprintf(field, sizeof field, " %02X", data[i]);
        text += field;
        if (i % 8 == 7 && i % 16 != 15)
            text += "  ";
        if (i % 16 == 15 || i == length - 1) {
            long rowStart = i - i % 16;
            long n = i - rowStart + 1;
            text.append(size_t(3 * (16 - n) + 2 + (n < 8 ? 2 : 0)), ' ');
            for (long j = 0; j < n; ++j) {
                uint8_t byte = data[rowStart + j];
                text += (byte >= 32 && byte <= 126) ? char(byte) : '.';
                if (j == 7)
                    text += ' ';
            }
        }
    }
    text += '\n';
    return text;
}
