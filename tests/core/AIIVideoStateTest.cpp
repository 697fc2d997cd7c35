// State of the video records: round trips, the older forms, and refusal of corrupt ones.
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/core/VideoTestFrame.h"

using namespace videotest;

namespace {

// Runs one writer on a new stream, so the record starts at byte 0. The fixed offsets used to
// corrupt records further down depend on this.
std::vector<uint8_t> VideoStateBytes(const std::function<void(AIIStream&)>& write)
{
    AIIStream stream;
    write(stream);
    return stream.GetContents();
}

// Passes only when the reader throws a KXException with exactly this context and code, so a
// refusal for another reason still fails. ADD_FAILURE records the failure without leaving the
// function.
void ExpectRefused(const std::vector<uint8_t>& bytes, const std::function<void(AIIStream&)>& read,
                   const char* context, int code, const char* what)
{
    AIIStream stream(bytes.data(), static_cast<int>(bytes.size()));
    try {
        read(stream);
        ADD_FAILURE() << what << ": accepted";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), context) << what;
        EXPECT_EQ(e.GetCode(), code) << what;
    }
}

void PutInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    // Writes the highest byte first, as the stream stores integers: 5 becomes 00 00 00 05. The
    // unsigned cast gives -1 the bytes FF FF FF FF. The caller must make sure that four bytes
    // exist from the given offset.
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(uint32_t(value) >> (24 - 8 * i));
}

} // namespace

TEST(AIIVideoState, SettingsRoundTripAndRefuseCorruption)
{
    AIIVideoScreenSettings settings;
    settings.SetAll(MakeFlags(Flags::cModeAllText));
    // Each setting starts at a different line, so a reader that mixed up lines or fields would not
    // produce an equal object.
    settings.SetMode(Flags::cModeMixedTextHiRes, 100);
    settings.SetPage(true, 150);
    settings.Set80ColumnDisplay(true, 190);
    settings.SetAlternateCharSet(true, 191);
    const std::vector<uint8_t> bytes = VideoStateBytes([&](AIIStream& s) { settings.Serialize(s); });
    AIIVideoScreenSettings read;
    AIIStream stream(bytes.data(), static_cast<int>(bytes.size()));
    read.Deserialize(stream);
    EXPECT_TRUE(read == settings);
    EXPECT_TRUE(read.ScanlinesInGroupMayDiffer(12));
    EXPECT_FALSE(read.ScanlinesInGroupMayDiffer(0));

    // Line 0's settings start at byte 4: version, mode, page.
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    };
    const Case cases[] = {
        {"settings version 2", 0, 2},
        {"line version 0", 4, 0},
        {"mode 5", 8, 5},
        {"mode -1", 8, -1},
        {"page 2", 12, 2},
    };
    auto readSettings = [](AIIStream& s) {
        AIIVideoScreenSettings target;
        target.Deserialize(s);
    };
    for (const Case& c : cases) {
        // Starts from the intact bytes each time, so exactly one field is wrong in each case.
        std::vector<uint8_t> corrupt = bytes;
        PutInt32(corrupt, c.at, c.value);
        ExpectRefused(corrupt, readSettings, "AIIComputerPart", 1, c.what);
    }
    // Cutting three bytes leaves the last value incomplete. The stream reports this itself, with
    // its own context and code 2, whereas a bad value is refused by the record.
    ExpectRefused(std::vector<uint8_t>(bytes.begin(), bytes.end() - 3), readSettings, "AIIStream", 2, "truncated");
}

TEST(AIIVideoState, VideoMemoryVersions)
{
    AIIVideoMemory memory(AIIVideoMemory::kModelIIe);
    // The i / 256 term is needed because i * 7 alone repeats every 256 bytes and would hide blocks
    // swapped by whole pages.
    for (int i = 0; i < AIIVideoMemory::kAreaSize; ++i)
        memory.Area()[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const std::vector<uint8_t> bytes = VideoStateBytes([&](AIIStream& s) { memory.Serialize(s); });
    AIIVideoMemory read(AIIVideoMemory::kModelIIe);
    AIIStream stream(bytes.data(), static_cast<int>(bytes.size()));
    read.Deserialize(stream);
    EXPECT_EQ(std::memcmp(read.Area(), memory.Area(), AIIVideoMemory::kAreaSize), 0);
    // A record in the current form loads as unchanged, while the older forms below, whose data has
    // to be rearranged, load as changed.
    EXPECT_FALSE(read.IsChanged());

    // Version 2: one copy of the text pages fills all 8 slices of its bank.
    for (int version : {1, 2}) {
        AIIStream old;
        old.WriteInt32(version);
        std::vector<uint8_t> text(4096), hires(16384), hires2(16384);
        // The text block holds 2048 main bytes and then 2048 auxiliary ones. A period of 251 does
        // not divide 2048, so the auxiliary half starts at 40 instead of 0 and the halves can be
        // told apart.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<uint8_t>(i % 251);
        for (size_t i = 0; i < hires.size(); ++i) {
            // Periods of 13 and 17 make the two hires blocks differ from index 13 on, which shows
            // which one was kept.
            hires[i] = static_cast<uint8_t>(i % 13);
            hires2[i] = static_cast<uint8_t>(i % 17);
        }
        old.WriteBytes(text.data(), 4096);
        old.WriteBytes(hires.data(), 16384);
        if (version == 1)
            old.WriteBytes(hires2.data(), 16384);
        const std::vector<uint8_t> oldBytes = old.GetContents();
        AIIStream in(oldBytes.data(), static_cast<int>(oldBytes.size()));
        AIIVideoMemory target(AIIVideoMemory::kModelIIe);
        target.Deserialize(in);
        EXPECT_TRUE(target.IsChanged());
        for (int slice = 0; slice < 8; ++slice) {
            EXPECT_EQ(std::memcmp(target.Area() + slice * 2048, text.data(), 2048), 0) << slice;
            EXPECT_EQ(std::memcmp(target.Area() + 0x4000 + slice * 2048, text.data() + 2048, 2048), 0) << slice;
        }
        // Version 1 stores two hires blocks and the second must end up in memory. Version 2 has
        // just one.
        const std::vector<uint8_t>& wantHires = version == 1 ? hires2 : hires;
        EXPECT_EQ(std::memcmp(target.Area() + 0x8000, wantHires.data(), 16384), 0) << version;
    }
    std::vector<uint8_t> corrupt = bytes;
    PutInt32(corrupt, 0, 4);
    ExpectRefused(corrupt, [](AIIStream& s) { AIIVideoMemory(2).Deserialize(s); }, "AIIComputerPart", 1, "version 4");
}

TEST(AIIVideoState, RenderingRoundTripAndStoredSizes)
{
    TestFrame f;
    f.SetAllLines(MakeFlags(Flags::cModeAllLoResGraphics));
    f.PutText(0, 0, 0x3C);
    f.rendering.SetMonochromeColor(Rgb(255, 176, 0));
    f.Render();
    const std::vector<uint8_t> bytes = VideoStateBytes([&](AIIStream& s) { f.rendering.Serialize(s); });
    // Version, pixel size, 560 * 384 * 4 bytes of pixels, monochrome flag and tint, 860176 bytes
    // together.
    ASSERT_EQ(bytes.size(), 4u + 4u + 860160u + 4u + 4u); // a bool is an int32
    AIIVideoRendering read;
    AIIStream stream(bytes.data(), static_cast<int>(bytes.size()));
    read.Deserialize(stream);
    EXPECT_EQ(std::memcmp(read.GetPixels(), f.rendering.GetPixels(), AIIVideoInfo::kBufferSize), 0);
    EXPECT_EQ(read.GetMonochromeColor(), Rgb(255, 176, 0));
    int32_t rects[120];
    // After loading, all 30 tiles count as changed, so whoever copies by rectangle gets the
    // complete picture.
    EXPECT_EQ(read.GetChangedRects(rects), 30);

    // Version 1: a 192-byte header before the pixels.
    AIIStream old;
    old.WriteInt32(1);
    // The stored size includes the header, 860352 in all. The 0x5A filler would show up in the
    // comparison if the header were read as pixels.
    old.WriteInt32(192 + 860160);
    std::vector<uint8_t> header(192, 0x5A);
    old.WriteBytes(header.data(), 192);
    old.WriteBytes(f.rendering.GetPixels(), 860160);
    old.WriteBool(true);
    const uint8_t green[4] = {0, 255, 0, 255};
    old.WriteBytes(green, 4);
    const std::vector<uint8_t> oldBytes = old.GetContents();
    AIIStream in(oldBytes.data(), static_cast<int>(oldBytes.size()));
    AIIVideoRendering fromOld;
    fromOld.Deserialize(in);
    EXPECT_EQ(std::memcmp(fromOld.GetPixels(), f.rendering.GetPixels(), AIIVideoInfo::kBufferSize), 0);
    EXPECT_TRUE(fromOld.IsMonochrome());
    // The palette has to follow the loaded flag and tint: entry 15, otherwise white, now holds the
    // tint.
    EXPECT_EQ(fromOld.GetPalette()->ColorAt(15), Rgb(0, 255, 0));

    struct Case {
        const char* what;
        int32_t version;
        int32_t size;
    };
    // The size must match the version exactly. Version 1 with 860160 lacks the 192 header bytes,
    // and -1 has to be refused before it serves as a length.
    const Case cases[] = {
        {"version 3", 3, 860160}, {"version 2, one byte short", 2, 860159}, {"version 2, one byte over", 2, 860161},
        {"version 1 without its header", 1, 860160}, {"negative size", 2, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> corrupt = bytes;
        // Only the first two integers are replaced. The pixels behind them stay intact, so the
        // refusal has to come from the version or the size.
        PutInt32(corrupt, 0, c.version);
        PutInt32(corrupt, 4, c.size);
        ExpectRefused(corrupt, [](AIIStream& s) { AIIVideoRendering().Deserialize(s); }, "AIIComputerPart", 1, c.what);
    }
}
