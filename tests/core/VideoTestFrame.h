/*
 * Renders a video frame from hand-set state, without a machine or a generator thread. A test fills
 * the settings and the memory, calls Render, and then looks at pixels or writes a picture. Render
 * also saves the memory, the settings and the flash phase it drew from, so that a following Render
 * can be given the earlier frame to compare with.
 */
#pragma once

// A frame under test: settings, video memory and character sets set up by hand, rendered
// directly, with pixel look-ups by Apple coordinates.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/AIIBuiltinGlyphs.h"
#include "core/AIICharacterSet.h"
#include "core/AIIRGBValue.h"
#include "core/AIIVideoMemory.h"
#include "core/AIIVideoRendering.h"
#include "core/AIIVideoScreenSettings.h"
#include "core/KXPngWriter.h"
#include "tests/support/Fixtures.h"

namespace videotest {

using Flags = AIIVideoScanlineSettings;

// Builds one flag byte; annunciator 3 is on unless switched off, so MakeFlags(mode, true) gives
// the mode with kPage2 and kAnnunciator3 added.
inline uint8_t MakeFlags(int mode, bool page2 = false, bool col80 = false, bool an3 = true, bool altchar = false)
{
    uint8_t flags = Flags::WithMode(0, mode);
    if (page2)
        flags |= Flags::kPage2;
    if (col80)
        flags |= Flags::k80ColumnDisplay;
    if (an3)
        flags |= Flags::kAnnunciator3;
    if (altchar)
        flags |= Flags::kAlternateCharSet;
    return flags;
}

inline AIIRGBValue Rgb(int r, int g, int b) { return AIIRGBValue{uint8_t(r), uint8_t(g), uint8_t(b), 255}; }

inline std::ostream& operator<<(std::ostream& os, const AIIRGBValue& c)
{
    // The casts make the components print as numbers; a uint8_t would go out as a character.
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

struct TestFrame {
    AIIVideoScreenSettings settings;
    AIIVideoMemory memory{AIIVideoMemory::kModelIIe};
    AIIVideoMemory previous{AIIVideoMemory::kModelIIe};
    // Null until the first Render has finished, so that one has no earlier settings to hand on
    // even when compare is true.
    std::unique_ptr<AIIVideoScreenSettings> previousSettings;
    AIICharacterSet primary{false};
    AIICharacterSet alternate{true};
    AIIVideoRendering rendering;
    bool lowercase = true;
    bool flash = false;
    bool renderedFlash = false;
    int hiresColorMode = 1;

    TestFrame()
    {
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        primary.Load(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        alternate.Load(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    }

    void SetAllLines(uint8_t flags) { settings.SetAll(flags); }

    // Writes a byte into main or auxiliary text memory at every slice (as a frame in which
    // the byte did not change while it was scanned).
    void PutText(int row, int column, uint8_t value, bool auxiliary = false, bool page2 = false)
    {
        for (int slice = 0; slice < 8; ++slice)
            memory.Area()[AIIVideoMemory::TextIndex(auxiliary, slice, page2, row, column)] = value;
    }
    void PutHires(int line, int column, uint8_t value, bool auxiliary = false)
    {
        // One write is enough here, as the index has no slice, unlike that of text memory.
        memory.Area()[AIIVideoMemory::HiresIndex(auxiliary, line, column)] = value;
    }

    // Renders; the next Render compares with this one.
    void Render(bool compare = false)
    {
        AIIFrameInputs in;
        in.settings = &settings;
        in.current = &memory;
        in.previous = &previous;
        in.previousSettings = compare ? previousSettings.get() : nullptr;
        in.primarySet = &primary;
        in.alternateSet = &alternate;
        in.lowercaseGlyphs = lowercase;
        in.flashPhase = flash;
        in.renderedFlashPhase = renderedFlash;
        in.hiresColorMode = hiresColorMode;
        rendering.Render(in);
        // Saved after the rendering because the inputs point at these same objects: updating them
        // earlier would compare the frame with itself.
        previous.CopyFrom(memory);
        previousSettings = std::make_unique<AIIVideoScreenSettings>(settings);
        renderedFlash = flash;
    }

    // Pixel x (0-559) of frame row y (0-383).
    AIIRGBValue Pixel(int x, int y) const
    {
        AIIRGBValue c;
        // A pixel is 4 bytes, so Pixel(10, 2) reads at 2 * kBytesPerRow + 40. Both coordinates go
        // straight into the offset and must be in range.
        std::memcpy(&c, rendering.GetPixels() + y * AIIVideoInfo::kBytesPerRow + x * 4, 4);
        return c;
    }

    void WritePng(const std::string& name) const
    {
        const std::string path = (quenby::test::TestTempDir() / name).string();
        EXPECT_TRUE(KXPngWriter::Write(path, rendering.GetPixels(), AIIVideoInfo::kWidth, AIIVideoInfo::kHeight,
                                       AIIVideoInfo::kBytesPerRow))
            << path;
    }
};

} // namespace videotest
