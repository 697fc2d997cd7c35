#pragma once

#include <array>
#include <cstdint>

// A user-defined (RAM) character of the Epson FX-80, as ESC & defines it: eleven dot
// columns, bit 7 the top dot, printed by the upper or the lower eight of the nine pins.
struct QNBEpsonFX80CharDef {
    // Print this code with the printer's own (ROM) shape: ESC : copies the ROM set.
    bool mROMChar = false;
    // From the definition's attribute byte; the shape is printed whole regardless.
    uint16_t mStartColumn = 0;
    uint16_t mEndColumn = 11;
    bool mTop8Pins = true;
    std::array<uint8_t, 11> mData{};
};
