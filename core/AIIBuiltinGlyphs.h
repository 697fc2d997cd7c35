#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Quenby's own character shapes and the character-set picture made from them, the form in
// which a character set reaches the video generator.

// Eight rows of one glyph; bit d of a row is dot d of the 7-dot cell, dot 0 leftmost.
using AIIGlyphRows = std::array<uint8_t, 8>;

// Codes $20-$7F of the primary set (all zero outside).
AIIGlyphRows BuiltinPrimaryGlyph(int code);
// Codes $40-$5F of the alternate (mouse text) set (all zero outside).
AIIGlyphRows BuiltinAlternateGlyph(int code);

inline constexpr int kBuiltinPictureWidth = 128;
inline constexpr int kBuiltinPictureHeight = 64;

// The 128 x 64 picture, one byte per dot (255 lit, 0 dark; load it with format 0 and 128
// bytes per row): 8 rows of 16 cells of 8 x 8 dots, the alternate set in cell rows 0-1
// and the primary set $20-$7F in cell rows 2-7.
std::vector<uint8_t> BuiltinCharacterPicture();
