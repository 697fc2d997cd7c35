#include "core/AIICharacterSet.h"

AIICharacterSet::AIICharacterSet(bool alternate)
    : mAlternate(alternate),
      mFirstCode(alternate ? 64 : 32),
      mGlyphs(static_cast<size_t>(alternate ? 32 : 96) * kGlyphBytes, 0)
{
}

bool AIICharacterSet::Load(const uint8_t* image, int bytesPerRow, int rows, int format)
{
    const bool packed = format == 1;
    if (image == nullptr || rows < 64 || bytesPerRow != (packed ? 16 : 128))
        return false;
    auto lit = [&](int y, int x) {
        const uint8_t* row = image + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow);
        if (packed)
            return (row[x / 8] & (0x80 >> (x % 8))) == 0;
        return row[x] != 0;
    };
    const int firstCellRow = mAlternate ? 0 : 2;
    for (int g = 0; g < GetGlyphCount(); ++g) {
        const int cellY = (firstCellRow + g / 16) * 8;
        const int cellX = (g % 16) * 8;
        uint8_t* glyph = mGlyphs.data() + static_cast<size_t>(g) * kGlyphBytes;
        for (int r = 0; r < 8; ++r) {
            for (int d = 0; d < 7; ++d) {
                const uint8_t value = lit(cellY + r, cellX + d) ? kLit : 0;
                for (int sub = 0; sub < 2; ++sub) {
                    glyph[r * kRowBytes + sub * 14 + 2 * d] = value;
                    glyph[r * kRowBytes + sub * 14 + 2 * d + 1] = value;
                }
            }
        }
    }
    return true;
}
