#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One glyph table of the video generator: the primary set (96 glyphs, codes $20-$7F) or
// the alternate set (32 glyphs, codes $40-$5F). A glyph is 8 rows of 7 dots, stored ready
// for 40-column drawing: each row as two equal sub-rows of 14 bytes, each dot as two equal
// bytes, 0 (dark) or 15 (lit, the palette's white).
class AIICharacterSet {
public:
    static constexpr int kGlyphBytes = 224;
    static constexpr int kRowBytes = 28;
    static constexpr int kLit = 15;

    explicit AIICharacterSet(bool alternate);

    bool IsAlternate() const { return mAlternate; }
    int GetFirstCode() const { return mFirstCode; }
    int GetGlyphCount() const { return mAlternate ? 32 : 96; }

    // Glyph of a code within this set (code - first code in 0..count-1).
    const uint8_t* Glyph(int code) const
    {
        return mGlyphs.data() + static_cast<size_t>(code - mFirstCode) * kGlyphBytes;
    }
    // Whether dot (0-6) of row (0-7) of the glyph is lit.
    static bool IsLit(const uint8_t* glyph, int row, int dot) { return glyph[row * kRowBytes + 2 * dot] != 0; }

    // Builds the glyphs from a character-set picture 128 dots wide and at least 64 rows
    // high: 8 rows of 16 cells of 8 x 8 dots, the first 7 dots of each cell row used. The
    // primary glyph g is the cell in row 2 + g / 16, column g % 16; the alternate glyph g
    // the cell in row g / 16. Format 1 is packed, 16 bytes a row, most significant bit
    // first, a set bit a dark dot; any other format one byte a dot, 128 a row, non-zero
    // lit. A picture of another shape leaves the glyphs as they were; returns whether it
    // was taken.
    bool Load(const uint8_t* image, int bytesPerRow, int rows, int format);

private:
    bool mAlternate;
    int mFirstCode;
    std::vector<uint8_t> mGlyphs;
};
