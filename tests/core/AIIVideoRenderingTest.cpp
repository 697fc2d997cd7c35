/*
 * Renders small Apple II screens in the text, lores, hires and double variants and checks the
 * resulting pixels, changed rectangles and copies. Most tests follow one path: set the flags for
 * the scan lines, put bytes into the frame's memory, render, then read single pixels. The picture
 * is 560 by 384, so scan line n fills pixel rows 2n and 2n + 1, and a 40-column cell is 14 pixels
 * wide. Dirty rectangles last from one render to the next, so tests that count them clear them
 * first. The final test renders two frames on separate threads and compares both with a third.
 */
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIRGBColorList.h"
#include "core/AIINTSCScanline.h"
#include "tests/core/VideoTestFrame.h"

using namespace videotest;

namespace {

const AIIRGBValue kVideoRenderingBlack = Rgb(0, 0, 0);
const AIIRGBValue kWhite = Rgb(255, 255, 255);

// Whether the 40-column cell (row, column) shows the glyph's dots on glyph lines 0..7
// placed from scan line `shift` on, lit white on black (or inverted).
void ExpectCell40(const TestFrame& f, int row, int column, const AIIGlyphRows& glyph, bool inverse, int shift,
                  const char* what)
{
    for (int scan = 0; scan < 8; ++scan) {
        const int glyphLine = scan - shift;
        for (int dot = 0; dot < 7; ++dot) {
            const bool lit = glyphLine >= 0 && (glyph[static_cast<size_t>(glyphLine)] >> dot & 1);
            // Inequality acts as exclusive or, so an inverse cell swaps the lit and unlit colours,
            // including those of the blank line above a shifted glyph.
            const AIIRGBValue want = (lit != inverse) ? kWhite : kVideoRenderingBlack;
            // Bit 0 is the leftmost dot, and each dot covers two pixels both ways. Cell (5, 17)
            // starts at x = 238, y = 80.
            const int x = 14 * column + 2 * dot;
            const int y = 2 * (8 * row + scan);
            for (int dx = 0; dx < 2; ++dx)
                for (int dy = 0; dy < 2; ++dy)
                    ASSERT_EQ(f.Pixel(x + dx, y + dy), want) << what << " scan " << scan << " dot " << dot;
        }
    }
}

} // namespace

TEST(AIIVideoRendering, TextBytesChooseGlyphAndKind)
{
    struct Case {
        const char* what;
        bool altchar;
        bool lowercase;
        bool flash; // flash phase on
        uint8_t value;
        bool alternateGlyph;
        int code;
        // The polarity seen on screen once the flash phase has been applied. With the alternate
        // set off, 0x61 uses the same glyph in both phases and only this value changes.
        bool inverse;
    };
    const Case cases[] = {
        {"alt on, $41 is the alternate glyph 1", true, true, false, 0x41, true, 0x41, false},
        {"alt on, $61 is lower case inverse", true, true, false, 0x61, false, 0x61, true},
        {"alt on, $C1 is a normal capital A", true, true, false, 0xC1, false, 0x41, false},
        {"alt on, $01 is an inverse capital A", true, true, false, 0x01, false, 0x41, true},
        {"alt off, $61 flashes the exclamation mark (phase on)", false, true, true, 0x61, false, 0x21, true},
        {"alt off, $61 flashes the exclamation mark (phase off)", false, true, false, 0x61, false, 0x21, false},
        {"alt off, $41 flashes A", false, true, true, 0x41, false, 0x41, true},
        {"alt off, $E1 with lower-case glyphs is a", false, true, false, 0xE1, false, 0x61, false},
        {"alt off, $E1 without lower-case glyphs is !", false, false, false, 0xE1, false, 0x21, false},
        {"alt off, $20 is an inverse space", false, true, false, 0x20, false, 0x20, true},
        {"alt off, $9B is a normal [", false, true, false, 0x9B, false, 0x5B, false},
        {"alt off, $A0 is a normal space", false, true, false, 0xA0, false, 0x20, false},
    };
    for (const Case& c : cases) {
        TestFrame f;
        f.lowercase = c.lowercase;
        f.flash = c.flash;
        f.SetAllLines(MakeFlags(Flags::cModeAllText, false, false, true, c.altchar));
        f.PutText(5, 17, c.value);
        f.Render();
        const AIIGlyphRows glyph = c.alternateGlyph ? BuiltinAlternateGlyph(c.code) : BuiltinPrimaryGlyph(c.code);
        // Without lower-case glyphs the characters are expected one scan line lower in the cell,
        // hence the shift of 1.
        ExpectCell40(f, 5, 17, glyph, c.inverse, c.lowercase ? 0 : 1, c.what);
    }
}

TEST(AIIVideoRendering, EightyColumnsInterleaveAuxiliaryAndMain)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeAllText, false, true));
    f.PutText(3, 10, 0xC1, /*auxiliary*/ true); // 'A' in column 20
    f.PutText(3, 10, 0x02);                     // inverse 'B' in column 21
    f.Render();
    const AIIGlyphRows a = BuiltinPrimaryGlyph('A'), b = BuiltinPrimaryGlyph('B');
    for (int scan = 0; scan < 8; ++scan) {
        for (int dot = 0; dot < 7; ++dot) {
            const int y = 2 * (24 + scan);
            const bool litA = a[static_cast<size_t>(scan)] >> dot & 1;
            const bool litB = b[static_cast<size_t>(scan)] >> dot & 1;
            EXPECT_EQ(f.Pixel(140 + dot, y + 1), litA ? kWhite : kVideoRenderingBlack) << scan << "," << dot;
            // The expected colours are swapped here because 0x02 is an inverse character. Column
            // 10 starts at x = 140, with the auxiliary byte in the left seven pixels and the main
            // byte in the right seven.
            EXPECT_EQ(f.Pixel(147 + dot, y), litB ? kVideoRenderingBlack : kWhite) << scan << "," << dot;
        }
    }
    f.WritePng("text80.png");
}

TEST(AIIVideoRendering, LoresNibblesAndDoubleLoresRotation)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeAllLoResGraphics));
    // Column 4 spans x = 56 to 69 and row 2 starts at pixel row 32. Low nibble 15 gives the white
    // upper half, high nibble 1 the red lower half.
    f.PutText(2, 4, 0x1F);
    f.Render();
    // Low nibble on scan lines 0-3 of the row, high nibble on 4-7.
    for (int scan = 0; scan < 8; ++scan)
        for (int x = 56; x < 70; ++x)
            ASSERT_EQ(f.Pixel(x, 2 * (16 + scan)), scan < 4 ? kWhite : Rgb(221, 0, 51)) << scan << " " << x;
    EXPECT_EQ(f.Pixel(70, 32), kVideoRenderingBlack);

    // Double lores: auxiliary nibble 1 shows entry 2 (dark blue), main nibble 1 magenta.
    TestFrame d;
    // The last argument turns AN3 off, which together with 80COL selects double lores. Auxiliary
    // nibbles are rotated left by one bit before the colour lookup (1 becomes 2, 8 becomes 1),
    // while main nibbles are used as they are.
    d.SetAllLines(MakeFlags(Flags::cModeAllLoResGraphics, false, true, false));
    d.PutText(0, 0, 0x11, true);
    d.PutText(0, 0, 0x11);
    d.PutText(0, 1, 0x88, true); // 8 rotates to 1: magenta
    d.Render();
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(d.Pixel(x, 0), Rgb(0, 0, 153));
        EXPECT_EQ(d.Pixel(7 + x, 0), Rgb(221, 0, 51));
        EXPECT_EQ(d.Pixel(14 + x, 10), Rgb(221, 0, 51));
    }
}

TEST(AIIVideoRendering, FiveDotWindowColours)
{
    struct Case {
        const char* what;
        // Bit 0 is the first dot and each dot is two pixels wide, so 0x02 lights x = 2 and 3. Bit
        // 7 is no dot: it moves the byte from the violet and green pair to blue and orange.
        std::vector<uint8_t> bytes; // from byte 0 of the line
        int x;                      // pixel checked
        AIIRGBValue want;
    };
    const AIIRGBValue violet = Rgb(206, 49, 206), green = Rgb(40, 222, 40);
    const AIIRGBValue blue = Rgb(49, 49, 255), orange = Rgb(255, 99, 0);
    const Case cases[] = {
        {"lone even dot: violet", {0x01}, 0, violet},
        {"lone even dot, second pixel", {0x01}, 1, violet},
        {"lone odd dot: green", {0x02}, 2, green},
        {"lone even dot, bit 7: blue", {0x81}, 0, blue},
        {"lone odd dot, bit 7: orange", {0x82}, 3, orange},
        {"three lit dots: middle white", {0x07}, 2, kWhite},
        {"unlit dot between two even dots takes colours", {0x05}, 2, violet},
        {"unlit line is black", {0x00}, 5, kVideoRenderingBlack},
    };
    for (const Case& c : cases) {
        TestFrame f;
        f.hiresColorMode = 1;
        f.SetAllLines(MakeFlags(Flags::cModeAllHiResGraphics));
        for (size_t i = 0; i < c.bytes.size(); ++i)
            f.PutHires(100, static_cast<int>(i), c.bytes[i]);
        f.Render();
        EXPECT_EQ(f.Pixel(c.x, 200), c.want) << c.what;
        EXPECT_EQ(f.Pixel(c.x, 201), c.want) << c.what;
    }
}

TEST(AIIVideoRendering, MonochromeHiresDelaysBytesWithBit7)
{
    TestFrame f;
    f.rendering.SetMonochrome(true);
    f.rendering.SetMonochromeColor(Rgb(255, 255, 255));
    f.rendering.SetMonochrome(true);
    f.SetAllLines(MakeFlags(Flags::cModeAllHiResGraphics));
    f.PutHires(0, 0, 0x40); // last dot of byte 0 lit
    f.PutHires(0, 1, 0x81); // first dot of byte 1, delayed
    f.Render();
    EXPECT_EQ(f.Pixel(12, 0), kWhite);
    EXPECT_EQ(f.Pixel(13, 0), kWhite);
    // Undelayed, the first dot of byte 1 would cover pixels 14 and 15. Bit 7 moves it to 15 and
    // 16, and the gap at 14 repeats the last dot of byte 0, which leaves an unbroken run from 12
    // to 16.
    EXPECT_EQ(f.Pixel(14, 0), kWhite); // takes the previous byte's last dot
    EXPECT_EQ(f.Pixel(15, 0), kWhite); // the delayed first dot
    EXPECT_EQ(f.Pixel(16, 0), kWhite);
    EXPECT_EQ(f.Pixel(17, 0), kVideoRenderingBlack);
}

TEST(AIIVideoRendering, MonochromeTintScalesLoresColours)
{
    TestFrame f;
    f.rendering.SetMonochromeColor(Rgb(255, 255, 255));
    f.rendering.SetMonochrome(true);
    f.SetAllLines(MakeFlags(Flags::cModeAllLoResGraphics));
    f.PutText(0, 0, 0x01);
    f.PutText(0, 1, 0x0D);
    f.Render();
    // Each lores colour becomes a brightness that scales the tint, rounded to the nearest value:
    // 0.28 * 255 = 71.4 gives 71, and 0.89 * 255 = 226.95 gives 227.
    EXPECT_EQ(f.Pixel(0, 0), Rgb(71, 71, 71));    // 0.28
    EXPECT_EQ(f.Pixel(14, 0), Rgb(227, 227, 227)); // 0.89
    // A green phosphor keeps its hue.
    TestFrame g;
    g.rendering.SetMonochromeColor(Rgb(0, 200, 0));
    g.rendering.SetMonochrome(true);
    g.SetAllLines(MakeFlags(Flags::cModeAllLoResGraphics));
    g.PutText(0, 0, 0x0F);
    g.Render();
    // Colour 15 has full brightness, so it shows the tint itself.
    EXPECT_EQ(g.Pixel(0, 0), Rgb(0, 200, 0));
    g.WritePng("monochrome-lores.png");
}

TEST(AIIVideoRendering, DoubleHiresColoursFromFourBitWindows)
{
    // A stream that repeats the 4-bit value v shows lores colour rotate(v) everywhere.
    for (int v = 0; v < 16; ++v) {
        TestFrame f;
        f.SetAllLines(MakeFlags(Flags::cModeAllHiResGraphics, false, true, false));
        // The 80 bytes hold 560 dots, seven to a byte with the lowest bit first. Since 7 is no
        // multiple of 4, the pattern starts at a different bit in successive bytes: byte 1 begins
        // with dot 7, which takes bit 3 of v. Even bytes go to auxiliary memory and odd ones to
        // main, both at offset i / 2.
        for (int i = 0; i < 80; ++i) {
            uint8_t byte = 0;
            for (int j = 0; j < 7; ++j)
                byte |= static_cast<uint8_t>(((v >> ((7 * i + j) % 4)) & 1) << j);
            f.PutHires(50, i / 2, byte, i % 2 == 0);
        }
        f.Render();
        // Rotates the four bits left by one, so 1 becomes 2 and 8 becomes 1, the same rule as for
        // auxiliary nibbles in double lores.
        const int rotated = ((v << 1) | (v >> 3)) & 15;
        EXPECT_EQ(f.Pixel(300, 100), AIIPalette::kStandard[static_cast<size_t>(rotated)]) << v;
        EXPECT_EQ(f.Pixel(556, 101), AIIPalette::kStandard[static_cast<size_t>(rotated)]) << v;
        // A four-dot window starting at 556 ends on the last dot, 559. One starting at 557 would
        // run past the line, and black is expected from there.
        EXPECT_EQ(f.Pixel(557, 100), kVideoRenderingBlack) << v;
    }
}

TEST(AIIVideoRendering, NTSCScanline)
{
    AIINTSCScanline scanline;
    uint8_t zero[40] = {};
    scanline.Build(zero);
    // A line is held as a list of colour changes, and Fill expands that list into pixels. An empty
    // list must therefore still write black to all 560 of them.
    EXPECT_TRUE(scanline.Transitions().empty());
    AIIRGBValue pixels[560];
    scanline.Fill(pixels);
    for (const AIIRGBValue& p : pixels)
        ASSERT_EQ(p, kVideoRenderingBlack);

    // A solid run of lit dots is white inside, black after it.
    uint8_t run[40] = {};
    for (int i = 10; i < 20; ++i)
        run[i] = 0x7F;
    scanline.Build(run);
    scanline.Fill(pixels);
    // Bytes 10 to 19 cover pixels 140 to 279. The samples at 100, 200 and 400 lie well away from
    // both edges, where colour fringes may appear.
    EXPECT_EQ(pixels[200], kWhite);
    EXPECT_EQ(pixels[100], kVideoRenderingBlack);
    EXPECT_EQ(pixels[400], kVideoRenderingBlack);
    const auto& t = scanline.Transitions();
    for (size_t i = 1; i < t.size(); ++i) {
        // Positions must rise strictly and neighbouring entries must differ in colour, so no
        // transition is empty or redundant.
        EXPECT_LT(t[i - 1].position, t[i].position);
        EXPECT_FALSE(t[i - 1].color == t[i].color);
    }

    // Alternate dots (a single colour stripe) give one steady colour in the middle, not
    // black and not white.
    uint8_t stripe[40];
    // Seven dots to a byte make the parity flip at each byte border. 0x55 lights dots 0, 2, 4 and
    // 6, then 0x2A in the next byte lights dots 8, 10 and 12. The same value in every byte would
    // break the stripe.
    for (int i = 0; i < 40; ++i)
        stripe[i] = (i % 2 == 0) ? 0x55 : 0x2A;
    scanline.Build(stripe);
    scanline.Fill(pixels);
    EXPECT_FALSE(pixels[280] == kVideoRenderingBlack);
    EXPECT_FALSE(pixels[280] == kWhite);
}

TEST(AIIVideoRendering, NTSCFrameUsesTheScanlineRenderer)
{
    TestFrame f;
    // Mode 0 selects the scan-line renderer, where the colour-window test uses mode 1. The
    // expected row comes from a scanline object built here from the same 40 bytes.
    f.hiresColorMode = 0;
    f.SetAllLines(MakeFlags(Flags::cModeAllHiResGraphics));
    for (int i = 0; i < 40; ++i)
        f.PutHires(20, i, (i % 2 == 0) ? 0x55 : 0x2A);
    f.Render();
    AIINTSCScanline scanline;
    uint8_t line[40];
    for (int i = 0; i < 40; ++i)
        line[i] = (i % 2 == 0) ? 0x55 : 0x2A;
    scanline.Build(line);
    AIIRGBValue pixels[560];
    scanline.Fill(pixels);
    // Steps by half a byte cell, giving 80 samples across the row.
    for (int x = 0; x < 560; x += 7) {
        ASSERT_EQ(f.Pixel(x, 40), pixels[x]) << x;
        ASSERT_EQ(f.Pixel(x, 41), pixels[x]) << x;
    }
    f.WritePng("ntsc-stripe.png");
}

TEST(AIIVideoRendering, ChangedRectanglesFollowWhatChanged)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeAllText));
    for (int row = 0; row < 24; ++row)
        for (int column = 0; column < 40; ++column)
            f.PutText(row, column, 0xA0);
    f.Render();
    // Four integers for each rectangle (left, top, right, bottom), with room for all 30 tiles, six
    // across and five down.
    int32_t rects[4 * 30];
    EXPECT_GT(f.rendering.GetChangedRects(rects), 0);

    // Nothing changed: no rectangles.
    f.rendering.ClearDirtyRects();
    f.Render(/*compare*/ true);
    EXPECT_EQ(f.rendering.GetChangedRects(rects), 0);

    // One character in row 5, column 10 (pixels 140-153, rows 80-95): tile column 1, row 1.
    f.PutText(5, 10, 0xC1);
    f.Render(true);
    ASSERT_EQ(f.rendering.GetChangedRects(rects), 1);
    // The right and bottom edges are exclusive: the cell ends at x = 153, so 154 is the largest
    // right edge allowed. The rectangle must hug the character and not cover its whole tile.
    EXPECT_GE(rects[0], 140);
    EXPECT_LE(rects[2], 154);
    EXPECT_GE(rects[1], 80);
    EXPECT_LE(rects[3], 96);
    EXPECT_EQ(f.rendering.GetTileRect(1 * 6 + 1).left, rects[0]);

    // The flash phase redraws flashing characters only.
    f.rendering.ClearDirtyRects();
    f.PutText(20, 39, 0x41);
    // Draws the new character in the unlit phase and then drops its rectangle. After that the
    // flash phase is the only difference left for the next render to find.
    f.Render(true);
    f.rendering.ClearDirtyRects();
    f.flash = true;
    f.Render(true);
    ASSERT_EQ(f.rendering.GetChangedRects(rects), 1);
    // Column 39 starts at x = 39 * 14 = 546 and row 20 at y = 20 * 16 = 320.
    EXPECT_GE(rects[0], 546);
    EXPECT_GE(rects[1], 320);
}

TEST(AIIVideoRendering, MixedModeShowsTextBelowLine160)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeMixedTextLoRes));
    f.PutText(0, 0, 0x0D);  // yellow block at the top
    f.PutText(20, 0, 0xA0); // a space in the text window
    f.PutText(19, 0, 0x66);
    f.Render();
    EXPECT_EQ(f.Pixel(0, 0), Rgb(255, 255, 0));
    EXPECT_EQ(f.Pixel(0, 2 * 159), Rgb(34, 34, 255)); // line 159: high nibble 6
    EXPECT_EQ(f.Pixel(0, 2 * 160), kVideoRenderingBlack);             // line 160: the space
    f.WritePng("mixed-lores.png");
}

TEST(AIIVideoRendering, MidFrameModeChangeDrawsEachLineByItself)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeAllText));
    f.settings.SetMode(Flags::cModeAllLoResGraphics, 84); // from line 84, inside band 10
    f.PutText(10, 0, 0xF0);                               // 'p' as text, white below as lores
    f.Render();
    const AIIGlyphRows p = BuiltinPrimaryGlyph('p');
    for (int scan = 0; scan < 4; ++scan)
        for (int dot = 0; dot < 7; ++dot)
            ASSERT_EQ(f.Pixel(2 * dot, 2 * (80 + scan)), (p[static_cast<size_t>(scan)] >> dot & 1) ? kWhite : kVideoRenderingBlack);
    for (int line = 84; line < 88; ++line)
        EXPECT_EQ(f.Pixel(5, 2 * line + 1), kWhite) << line;
    EXPECT_EQ(f.Pixel(5, 2 * 88), kVideoRenderingBlack);

    // The same frame again, compared: nothing changes.
    f.rendering.ClearDirtyRects();
    f.Render(true);
    int32_t rects[120];
    // A band that holds two modes must still compare equal line by line, or an unchanged split
    // screen would be redrawn each time.
    EXPECT_EQ(f.rendering.GetChangedRects(rects), 0);
}

TEST(AIIVideoRendering, CopiesTakeOnlyChangedTiles)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeAllLoResGraphics));
    f.PutText(0, 0, 0xFF);
    f.Render();
    // The clone is taken before the next change, so afterwards it differs from the source only
    // where that change was drawn.
    std::unique_ptr<AIIVideoInfo> copy = f.rendering.Clone();
    EXPECT_EQ(std::memcmp(copy->GetPixels(), f.rendering.GetPixels(), AIIVideoInfo::kBufferSize), 0);

    f.rendering.ClearDirtyRects();
    f.PutText(23, 39, 0x99);
    f.Render(true);
    // The filler 0xEE reveals which bytes CopyPixels leaves alone.
    std::vector<uint8_t> target(AIIVideoInfo::kBufferSize, 0xEE);
    f.rendering.CopyPixels(target.data());
    // Only the bottom-right tile was copied.
    EXPECT_EQ(target[0], 0xEE);
    // Row 23, column 39 covers pixel rows 368 to 383 and x = 546 to 559, so row 380, pixel 550
    // lies inside the changed cell.
    const size_t changed = (2 * 190) * AIIVideoInfo::kBytesPerRow + 550 * 4;
    EXPECT_EQ(std::memcmp(&target[changed], f.rendering.GetPixels() + changed, 4), 0);

    copy->CopyChangedRects(f.rendering);
    EXPECT_EQ(std::memcmp(copy->GetPixels(), f.rendering.GetPixels(), AIIVideoInfo::kBufferSize), 0);
    int32_t rects[120];
    EXPECT_EQ(copy->GetChangedRects(rects), 1);
}

TEST(AIIVideoRendering, DrawCharacterRowsDrawsAnEightyColumnCell)
{
    AIIVideoRendering rendering;
    AIICharacterSet set(false);
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    ASSERT_TRUE(set.Load(picture.data(), 128, 64, 0));
    // Column 79 and row 23 form the bottom-right cell, which ends exactly at pixel 559 of row 383.
    // A column or row off by one would run past the picture.
    rendering.DrawCharacterRows(79, 23, set.Glyph('W'), 15, 0, 0, 7);
    const AIIGlyphRows w = BuiltinPrimaryGlyph('W');
    for (int k = 0; k < 8; ++k)
        for (int d = 0; d < 7; ++d) {
            AIIRGBValue c;
            // 2240 is 560 pixels of four bytes. Copying with memcpy reads a pixel out of the byte
            // buffer without an aliasing cast.
            std::memcpy(&c, rendering.GetPixels() + (16 * 23 + 2 * k + 1) * 2240 + (7 * 79 + d) * 4, 4);
            EXPECT_EQ(c, (w[static_cast<size_t>(k)] >> d & 1) ? kWhite : kVideoRenderingBlack);
        }
    int32_t rects[120];
    EXPECT_EQ(rendering.GetChangedRects(rects), 1);
}

TEST(AIIVideoRendering, HiresSixColoursInEachRenderer)
{
    // Bands of 32 lines: black, white, violet, green, blue, orange, as programs draw them
    // (even byte, odd byte of each pair).
    struct Colour {
        const char* name;
        // The two bytes are paired so that dots of the same parity stay lit across byte borders.
        // Blue and orange are the violet and green patterns with bit 7 set: 0x55 becomes 0xD5 and
        // 0x2A becomes 0xAA.
        uint8_t even, odd;
        AIIRGBValue fiveDot;    // the palette's hires colours
        AIIRGBValue television; // the scan-line renderer's phase colours
    };
    const Colour colours[] = {
        {"black", 0x00, 0x00, kVideoRenderingBlack, kVideoRenderingBlack},
        {"white", 0x7F, 0x7F, kWhite, kWhite},
        {"violet", 0x55, 0x2A, Rgb(206, 49, 206), Rgb(255, 0, 255)},
        {"green", 0x2A, 0x55, Rgb(40, 222, 40), Rgb(0, 255, 0)},
        {"blue", 0xD5, 0xAA, Rgb(49, 49, 255), Rgb(0, 127, 255)},
        {"orange", 0xAA, 0xD5, Rgb(255, 99, 0), Rgb(255, 127, 0)},
    };
    for (int renderer : {1, 0, -1}) { // five-dot, television, monochrome
        TestFrame f;
        // Monochrome also runs with colour mode 1, and the tint must still win over the hires
        // colours.
        f.hiresColorMode = renderer < 0 ? 1 : renderer;
        if (renderer < 0) {
            f.rendering.SetMonochromeColor(Rgb(0, 255, 64));
            f.rendering.SetMonochrome(true);
        }
        f.SetAllLines(MakeFlags(Flags::cModeAllHiResGraphics));
        for (int band = 0; band < 6; ++band)
            for (int line = 32 * band; line < 32 * band + 32; ++line)
                for (int i = 0; i < 40; ++i)
                    f.PutHires(line, i, i % 2 == 0 ? colours[band].even : colours[band].odd);
        f.Render();
        for (int band = 0; band < 6; ++band) {
            // Samples the 17th line of each 32-line band, far from its neighbours. Pixel 280 is
            // the first dot of byte 20, which is unlit for green and orange yet must still show
            // the colour.
            const int y = 2 * (32 * band + 16);
            const Colour& c = colours[band];
            if (renderer == 1) {
                EXPECT_EQ(f.Pixel(280, y), c.fiveDot) << c.name;
            } else if (renderer == 0) {
                EXPECT_EQ(f.Pixel(280, y), c.television) << c.name;
            } else {
                // A monochrome monitor shows the dots in the tint: two pixels per dot (one
                // pixel later when bit 7 delays the byte).
                const int shift = (c.even & 0x80) ? 1 : 0;
                for (int dot = 40; dot < 42; ++dot) {
                    const int x = 2 * dot + shift; // byte 5 (odd), dots 5 and 6
                    // Byte 5 holds dots 35 to 41, so dots 40 and 41 are its bits 5 and 6. For
                    // blue, 0xAA has bit 5 set and bit 6 clear: the dot at x = 81 is lit and the
                    // one at x = 83 is dark.
                    const bool lit = (c.odd >> (dot - 35)) & 1;
                    EXPECT_EQ(f.Pixel(x, y), lit ? Rgb(0, 255, 64) : kVideoRenderingBlack) << c.name << " dot " << dot;
                }
            }
        }
        f.WritePng(renderer == 1 ? "hires-five-dot.png" : renderer == 0 ? "hires-television.png" : "hires-mono.png");
    }
}

TEST(AIIVideoRendering, PageTwoAndEightyColumnMixedFrame)
{
    // Page 2 lores above, 80-column text in the bottom four rows.
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeMixedTextLoRes, true, true));
    for (int row = 0; row < 20; ++row)
        for (int k = 0; k < 40; ++k)
            f.PutText(row, k, static_cast<uint8_t>((k % 16) * 0x11), false, true);
    const char* text = "QUENBY";
    for (int i = 0; text[i]; ++i) {
        // Setting the high bit selects normal video. Both banks get the same letters, so each one
        // appears twice in a row on the 80-column line.
        f.PutText(21, i, static_cast<uint8_t>(text[i] | 0x80), true, true);
        f.PutText(21, i, static_cast<uint8_t>(text[i] | 0x80), false, true);
    }
    f.Render();
    // Lores with 80COL but AN3 on is 40-column lores: column 3 is colour 3 (purple).
    EXPECT_EQ(f.Pixel(3 * 14 + 5, 20), Rgb(221, 34, 221));
    // Row 21, column 0 of 80 is the auxiliary 'Q', column 1 the main 'Q'.
    const AIIGlyphRows q = BuiltinPrimaryGlyph('Q');
    for (int scan = 0; scan < 7; ++scan)
        for (int dot = 0; dot < 7; ++dot) {
            const AIIRGBValue want = (q[static_cast<size_t>(scan)] >> dot & 1) ? kWhite : kVideoRenderingBlack;
            ASSERT_EQ(f.Pixel(dot, 2 * (168 + scan)), want);
            ASSERT_EQ(f.Pixel(7 + dot, 2 * (168 + scan)), want);
        }
    f.WritePng("page2-mixed-80col.png");
}

TEST(AIIVideoRenderingThreads, TwoSourcesRenderAtOnceOnTheSharedPool)
{
    // The generator's frame thread and a card's thread render at the same time; each copy
    // of a frame taken afterwards matches a single-threaded rendering of the same input.
    auto fill = [](TestFrame& f) {
        f.SetAllLines(MakeFlags(Flags::cModeAllHiResGraphics, false, true, false));
        for (int line = 0; line < 192; ++line)
            for (int i = 0; i < 40; ++i) {
                // The sums exceed 255 and wrap in the cast, which gives a varied picture. Main and
                // auxiliary use different factors, so mixing up the banks would change the result.
                f.PutHires(line, i, static_cast<uint8_t>(line * 7 + i * 13));
                f.PutHires(line, i, static_cast<uint8_t>(line * 3 + i * 5), true);
            }
    };
    TestFrame reference, first, second;
    fill(reference);
    fill(first);
    fill(second);
    reference.Render();
    std::thread a([&] {
        for (int i = 0; i < 5; ++i) {
            // Wiping the pixels first means each round must draw the complete picture again, so a
            // correct earlier round cannot hide a faulty later one. Each thread touches only its
            // own frame.
            first.rendering.ClearPixels();
            first.Render();
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 5; ++i) {
            second.rendering.ClearPixels();
            second.Render();
        }
    });
    // Both threads must have finished before their pixels are read for the comparison.
    a.join();
    b.join();
    EXPECT_EQ(std::memcmp(first.rendering.GetPixels(), reference.rendering.GetPixels(), AIIVideoInfo::kBufferSize), 0);
    EXPECT_EQ(std::memcmp(second.rendering.GetPixels(), reference.rendering.GetPixels(), AIIVideoInfo::kBufferSize), 0);
}
