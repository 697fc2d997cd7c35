#include "core/AIICharacterSet.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/AIIBuiltinGlyphs.h"

namespace {

// Packs a one-byte-a-dot picture into the 16-bytes-a-row form (a set bit is a dark dot).
std::vector<uint8_t> Pack(const std::vector<uint8_t>& picture)
{
    std::vector<uint8_t> packed(16 * 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            if (picture[static_cast<size_t>(y * 128 + x)] == 0)
                packed[static_cast<size_t>(y * 16 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return packed;
}

void ExpectGlyph(const AIICharacterSet& set, int code, const AIIGlyphRows& rows)
{
    for (int r = 0; r < 8; ++r)
        for (int d = 0; d < 7; ++d)
            ASSERT_EQ(AIICharacterSet::IsLit(set.Glyph(code), r, d), (rows[static_cast<size_t>(r)] >> d & 1) != 0)
                << "code " << code << " row " << r << " dot " << d;
}

} // namespace

TEST(AIICharacterSet, LoadsBothFormatsOfThePicture)
{
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    ASSERT_EQ(picture.size(), 128u * 64u);
    const std::vector<uint8_t> packed = Pack(picture);
    for (int format : {0, 1}) {
        AIICharacterSet primary(false), alternate(true);
        const uint8_t* image = format == 1 ? packed.data() : picture.data();
        const int bytesPerRow = format == 1 ? 16 : 128;
        ASSERT_TRUE(primary.Load(image, bytesPerRow, 64, format));
        ASSERT_TRUE(alternate.Load(image, bytesPerRow, 64, format));
        EXPECT_EQ(primary.GetFirstCode(), 32);
        EXPECT_EQ(alternate.GetFirstCode(), 64);
        for (int code = 0x20; code < 0x80; ++code)
            ExpectGlyph(primary, code, BuiltinPrimaryGlyph(code));
        for (int code = 0x40; code < 0x60; ++code)
            ExpectGlyph(alternate, code, BuiltinAlternateGlyph(code));
    }
}

TEST(AIICharacterSet, GlyphStorageDoublesEveryDot)
{
    AIICharacterSet set(false);
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    ASSERT_TRUE(set.Load(picture.data(), 128, 64, 0));
    const uint8_t* glyph = set.Glyph('T'); // top row: dots 1-5 lit
    for (int sub = 0; sub < 2; ++sub)
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(glyph[sub * 14 + i], (i >= 2 && i < 12) ? 15 : 0) << sub << " " << i;
}

TEST(AIICharacterSet, PicturesOfTheWrongShapeAreIgnored)
{
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    struct Case {
        int bytesPerRow, rows, format;
    };
    const Case cases[] = {{128, 63, 0}, {16, 64, 0}, {128, 64, 1}, {127, 64, 2}};
    for (const Case& c : cases) {
        AIICharacterSet set(false);
        EXPECT_FALSE(set.Load(picture.data(), c.bytesPerRow, c.rows, c.format));
        for (int code = 0x20; code < 0x80; ++code)
            ASSERT_FALSE(AIICharacterSet::IsLit(set.Glyph(code), 3, 3));
    }
}

TEST(AIICharacterSet, BuiltinGlyphsAreDistinctAndSitInTheCell)
{
    // Every printable primary glyph differs from every other, and capitals and figures
    // leave dot 0, dot 6 and the eighth line dark (room between characters and rows).
    for (int a = 0x21; a < 0x80; ++a) {
        for (int b = a + 1; b < 0x80; ++b)
            EXPECT_NE(BuiltinPrimaryGlyph(a), BuiltinPrimaryGlyph(b)) << a << " " << b;
        const AIIGlyphRows rows = BuiltinPrimaryGlyph(a);
        for (uint8_t row : rows)
            EXPECT_EQ(row & 0x41, 0) << a;
        if (a < 0x60) {
            EXPECT_EQ(rows[7], 0) << a;
        }
    }
    EXPECT_EQ(BuiltinPrimaryGlyph(' '), AIIGlyphRows{});
}
