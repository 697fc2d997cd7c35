#pragma once

#include <optional>

#include "core/AIIBuiltinGlyphs.h"

// The glyph of a character the national character sets put in place of an ASCII one, in
// the form of the built-in glyphs (bit d of a row is dot d, dot 0 leftmost); none for a
// character we have not drawn. Letters that look like a Latin letter (Greek capital
// alpha, Cyrillic small o...) are that letter's built-in glyph.
std::optional<AIIGlyphRows> NationalGlyph(char32_t character);
