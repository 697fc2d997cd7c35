/*
 * Checks how Apple II video memory is copied out of RAM and how per-line screen settings record
 * change. A fake RAM returns bytes computed from bank and address, so each stored byte shows where
 * it was read from. The memory tests copy one scan line or fill the whole area, then compare
 * stored positions with the same formula and watch the changed flag. The last test alters settings
 * from a given line on and reads back the hints kept for the eight-line bands.
 */
#include "core/AIIVideoMemory.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/AIIVideoScreenSettings.h"
#include "core/IAIIVideoMemoryReader.h"
#include "tests/core/VideoTestFrame.h"

using namespace videotest;

namespace {

// Main and auxiliary memory where every byte names its bank and address.
struct PatternRam : IAIIVideoMemoryReader {
    // Adding the high byte keeps pages apart, since address * 3 alone repeats every 256 bytes.
    // Address 0x0480 gives 3456 + 4 = 3460, stored as 132 for main memory and 233 for auxiliary,
    // so the two banks differ at each address.
    static uint8_t Byte(uint16_t address, int bank) { return static_cast<uint8_t>(address * 3 + (address >> 8) + bank * 101); }
    void ReadVideoBytes(uint16_t address, int count, uint8_t* destination, int bank) const override
    {
        for (int i = 0; i < count; ++i)
            destination[i] = Byte(static_cast<uint16_t>(address + i), bank == 1 ? 1 : 0);
    }
};

} // namespace

TEST(AIIVideoMemory, CopyScanlineTakesTheBytesTheLineShows)
{
    struct Case {
        const char* what;
        uint8_t flags;
        int line;
        bool hires;           // hires area, else text area
        uint16_t address;     // first byte read
        bool auxiliaryCopied; // auxiliary bytes stored too
    };
    const Case cases[] = {
        {"40-column text, row 1, slice 3", MakeFlags(Flags::cModeAllText), 11, false, 0x0480, false},
        {"80-column text copies auxiliary", MakeFlags(Flags::cModeAllText, false, true), 11, false, 0x0480, true},
        {"text page 2", MakeFlags(Flags::cModeAllText, true), 0, false, 0x0800, false},
        {"lores row 5, 80COL with AN3 on: not double", MakeFlags(Flags::cModeAllLoResGraphics, false, true, true), 40, false,
         0x0400 + 640, false},
        {"double lores copies auxiliary", MakeFlags(Flags::cModeAllLoResGraphics, false, true, false), 40, false,
         0x0400 + 640, true},
        {"hires line 9", MakeFlags(Flags::cModeAllHiResGraphics), 9, true, 0x2000 + 1024 + 128, false},
        {"hires page 2", MakeFlags(Flags::cModeAllHiResGraphics, true), 0, true, 0x4000, false},
        {"double hires", MakeFlags(Flags::cModeAllHiResGraphics, false, true, false), 191, true, 0x2000 + 7 * 1024 + 976,
         true},
        {"mixed hires, line 170 is text (row 21)", MakeFlags(Flags::cModeMixedTextHiRes), 170, false, 0x0400 + 720,
         false},
        {"mixed hires, line 159 is hires", MakeFlags(Flags::cModeMixedTextHiRes), 159, true, 0x2000 + 7 * 1024 + 464,
         false},
    };
    PatternRam ram;
    for (const Case& c : cases) {
        AIIVideoMemory memory(AIIVideoMemory::kModelIIe);
        memory.CopyScanline(ram, c.line, c.flags);
        EXPECT_TRUE(memory.IsChanged()) << c.what;
        const bool page2 = c.flags & Flags::kPage2;
        for (int k = 0; k < 40; ++k) {
            // The hires index takes no page, so both hires pages land in the same place, while
            // text keeps its two pages apart.
            const int main = c.hires ? AIIVideoMemory::HiresIndex(false, c.line, k)
                                     : AIIVideoMemory::TextIndex(false, c.line % 8, page2, c.line / 8, k);
            const int aux = c.hires ? AIIVideoMemory::HiresIndex(true, c.line, k)
                                    : AIIVideoMemory::TextIndex(true, c.line % 8, page2, c.line / 8, k);
            ASSERT_EQ(memory.At(main), PatternRam::Byte(static_cast<uint16_t>(c.address + k), 0)) << c.what << " " << k;
            ASSERT_EQ(memory.At(aux), c.auxiliaryCopied ? PatternRam::Byte(static_cast<uint16_t>(c.address + k), 1) : 0)
                << c.what << " " << k;
        }
        // Nothing else moved, and the same copy again changes nothing.
        int nonZero = 0;
        for (int i = 0; i < AIIVideoMemory::kAreaSize; ++i)
            nonZero += memory.At(i) != 0;
        // An upper bound, because the pattern itself yields zero at some addresses.
        EXPECT_LE(nonZero, c.auxiliaryCopied ? 80 : 40) << c.what;
        // Cleared by hand so that only a real difference in the second copy could set it again.
        memory.SetChanged(false);
        memory.CopyScanline(ram, c.line, c.flags);
        EXPECT_FALSE(memory.IsChanged()) << c.what;
    }
}

TEST(AIIVideoMemory, FillTextAndFillAll)
{
    PatternRam ram;
    AIIVideoMemory iie(AIIVideoMemory::kModelIIe), plus(1);
    iie.FillAll(ram, true);
    plus.FillAll(ram, false);
    for (int slice = 0; slice < 8; ++slice) {
        EXPECT_EQ(iie.At(slice * 2048 + 5), PatternRam::Byte(0x0405, 0));
        // Each 2048-byte slice holds text page 1 and then page 2, so offset 1030 is page 2 plus 6,
        // address 0x0806.
        EXPECT_EQ(iie.At(0x4000 + slice * 2048 + 1030), PatternRam::Byte(0x0806, 1));
        EXPECT_EQ(plus.At(0x4000 + slice * 2048 + 5), 0) << "no auxiliary memory";
    }
    // The second argument of FillAll picks the hires page: true reads from 0x4000, false from
    // 0x2000.
    EXPECT_EQ(iie.At(0x8000 + 77), PatternRam::Byte(0x4000 + 77, 0));
    EXPECT_EQ(iie.At(0xA000 + 77), PatternRam::Byte(0x4000 + 77, 1));
    EXPECT_EQ(plus.At(0x8000 + 77), PatternRam::Byte(0x2000 + 77, 0));
    EXPECT_EQ(plus.At(0xA000 + 77), 0);
}

TEST(AIIVideoScreenSettings, ChangesMarkLinesAndBands)
{
    AIIVideoScreenSettings settings;
    settings.SetAll(MakeFlags(Flags::cModeAllText));
    // All alike and nothing may differ: propagating line 0 clears nothing, marks nothing.
    settings.PropagateLine(0, 0);
    EXPECT_FALSE(settings.ScanlinesMayDiffer());

    settings.SetMode(Flags::cModeMixedTextHiRes, 150);
    EXPECT_TRUE(settings.ScanlinesMayDiffer());
    EXPECT_FALSE(settings.ScanlinesInGroupMayDiffer(17));
    for (int band = 18; band < 24; ++band)
        EXPECT_TRUE(settings.ScanlinesInGroupMayDiffer(band)) << band;
    EXPECT_TRUE(settings.HiresChanged()); // lines 150-159 are hires
    EXPECT_EQ(settings.Line(149).GetMode(), 0);
    EXPECT_EQ(settings.Line(150).GetMode(), 4);

    settings.SetPage(true, 192); // beyond the last line: nothing
    EXPECT_EQ(settings.Line(191).GetPage(), 0);

    // Propagating from 0 clears the hints first, then marks the lines that change.
    settings.PropagateLine(0, 0);
    EXPECT_EQ(settings.Line(191).GetMode(), 0);
    EXPECT_TRUE(settings.ScanlinesInGroupMayDiffer(19));
    EXPECT_FALSE(settings.ScanlinesInGroupMayDiffer(0));
    EXPECT_FALSE(settings.HiresChanged()); // the changed lines are text now

    AIIVideoScreenSettings copy = settings;
    EXPECT_TRUE(copy == settings);
    copy.SetAlternateCharSet(true, 0);
    EXPECT_FALSE(copy == settings);
}
