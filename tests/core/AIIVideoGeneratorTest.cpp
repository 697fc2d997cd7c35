#include "core/AIIVideoGenerator.h"
#include "core/AIIVideoRam.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "core/KXPngWriter.h"
#include "tests/core/VideoTestMachine.h"
#include "tests/support/Fixtures.h"

using namespace videotest;
using Flags = AIIVideoScanlineSettings;
using namespace std::chrono_literals;

namespace {

struct VideoGeneratorRig {
    explicit VideoGeneratorRig(int model = 2, int rate = 60, int hiresColorMode = 1)
        : machine(model), ram(&machine),
          video(&machine, &machine.vbl, &ram, rate, false, hiresColorMode, false, true)
    {
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        video.LoadCharacterSets(1, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    }
    uint8_t ReadSwitch(uint16_t address)
    {
        uint8_t value = 0x5A;
        AIIMachineLockGuard lock(&machine);
        video.Read(address, value);
        return value;
    }
    void WriteSwitch(uint16_t address)
    {
        AIIMachineLockGuard lock(&machine);
        video.Write(address, 0);
    }
    // Runs the scanner over a whole frame, as the clock's hook does.
    void ScanFrame()
    {
        AIIMachineLockGuard lock(&machine);
        const uint64_t start = machine.cycles.load() / AIIVideoGenerator::kFrameCycles * AIIVideoGenerator::kFrameCycles;
        for (int line = 0; line < 192; ++line)
            video.RecordScanline((start + static_cast<uint64_t>(line) * 65 + 30) * 40);
    }
    VideoTestMachine machine;
    TestRam ram;
    AIIVideoGenerator video;
};

// Polls a condition for up to 10 s (slow under the thread sanitizer).
template <typename Condition>
bool WaitUntil(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

AIIRGBValue VideoGeneratorPixelAt(const AIIVideoInfo& frame, int x, int y)
{
    AIIRGBValue c;
    std::memcpy(&c, frame.GetPixels() + y * frame.GetBytesPerRow() + x * 4, 4);
    return c;
}

} // namespace

TEST(AIIVideoGenerator, SoftSwitchesSetTheModeByteAndTheRedrawCountdown)
{
    struct Step {
        uint16_t address;
        bool write;
        int mode;      // expected mode number after the access
        bool page2;    // expected page bit
        int countdown; // 3: this step starts a full redraw; 0: it leaves the countdown alone
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"text to lores and mixed lores: no redraw",
         {{0xC050, false, 1, false, 0}, {0xC053, false, 3, false, 0}, {0xC051, false, 0, false, 0}}},
        {"page 2 in 40-column text: no redraw", {{0xC055, false, 0, true, 0}, {0xC054, true, 0, false, 0}}},
        {"entering hires redraws", {{0xC057, false, 0, false, 0}, {0xC050, false, 2, false, 3}}},
        {"mixed hires and back to text redraws",
         {{0xC057, true, 0, false, 0}, {0xC053, true, 0, false, 0}, {0xC050, false, 4, false, 3},
          {0xC051, false, 0, false, 3}}},
        {"80STORE keeps page 1 shown", {{0xC001, true, 0, false, 0}, {0xC055, false, 0, false, 0}}},
        {"80STORE off shows page 2 again",
         {{0xC001, true, 0, false, 0}, {0xC055, false, 0, false, 0}, {0xC000, true, 0, true, 0}}},
        {"80 columns on redraws", {{0xC00D, true, 0, false, 3}}},
        {"AN3 off redraws", {{0xC05E, false, 0, false, 3}}},
        {"ALTCHAR alone does not redraw", {{0xC00F, true, 0, false, 0}}},
    };
    for (const Case& c : cases) {
        VideoGeneratorRig rig;
        for (const Step& step : c.steps) {
            const int before = rig.video.GetRedrawCountdown();
            if (step.write)
                rig.WriteSwitch(step.address);
            else
                rig.ReadSwitch(step.address);
            const uint8_t mode = rig.video.GetModeByte();
            EXPECT_EQ(Flags::ModeOf(mode), step.mode) << c.what << " $" << std::hex << step.address;
            EXPECT_EQ((mode & Flags::kPage2) != 0, step.page2) << c.what << " $" << std::hex << step.address;
            if (step.countdown == 3)
                EXPECT_EQ(rig.video.GetRedrawCountdown(), 3) << c.what << " $" << std::hex << step.address;
            else
                EXPECT_EQ(rig.video.GetRedrawCountdown(), before) << c.what << " $" << std::hex << step.address;
        }
    }
}

TEST(AIIVideoGenerator, StatusReadsChangeOnlyBit7)
{
    VideoGeneratorRig rig;
    struct Case {
        uint16_t address;
        std::vector<uint16_t> before; // switches written first
        bool set;
    };
    const Case cases[] = {
        {0xC01A, {}, true},         {0xC01A, {0xC050}, false}, {0xC01B, {0xC053}, true}, {0xC01B, {}, false},
        {0xC01C, {0xC055}, true},   {0xC01C, {}, false},       {0xC01D, {0xC057}, true}, {0xC01D, {}, false},
        {0xC01E, {0xC00F}, true},   {0xC01E, {}, false},       {0xC01F, {0xC00D}, true}, {0xC01F, {}, false},
    };
    for (const Case& c : cases) {
        VideoGeneratorRig r;
        for (uint16_t a : c.before)
            r.WriteSwitch(a);
        EXPECT_EQ(r.ReadSwitch(c.address), c.set ? 0xDA : 0x5A) << std::hex << c.address;
    }
}

TEST(AIIVideoGenerator, VerticalBlankingStatus)
{
    VideoGeneratorRig rig;
    struct Case {
        uint64_t cycle;
        bool visible;
    };
    const Case cases[] = {{0, true},      {12479, true},           {12480, false},
                          {17029, false}, {17030, true},           {17030ull * 1000 + 12480, false},
                          {17030ull * 1000 + 100, true}};
    for (const Case& c : cases) {
        rig.machine.cycles = c.cycle;
        EXPECT_EQ(rig.ReadSwitch(0xC019) & 0x80, c.visible ? 0x80 : 0) << c.cycle;
    }
}

TEST(AIIVideoGenerator, ScanlineAtCycle)
{
    struct Case {
        uint64_t cycle;
        int line;
    };
    const Case cases[] = {
        {0, 191},   {24, 191},  {25, 0},       {64, 0},    {65, 0},   {89, 0},
        {90, 1},    {12479, 191}, {12480, 191}, {17029, 191}, {17030 + 25, 0}, {65 * 100 + 30, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AIIVideoGenerator::ScanlineAtCycle(c.cycle), c.line) << c.cycle;
}

TEST(AIIVideoGenerator, FloatingBusReadsWhatTheScannerFetches)
{
    VideoGeneratorRig rig;
    // Hires: line 0, 5 cycles into the visible part reads $2005.
    rig.ram.Poke(0x2005, 0xA5);
    // Text, line 8 (row 1), 5 cycles in: $0400 + 128 + 5.
    rig.ram.Poke(0x0485, 0x3C);
    // Vertical blanking in hires: the address of line 0's horizontal blanking (103),
    // minus 8.
    rig.ram.Poke(0x2000 + 95, 0x77);
    rig.WriteSwitch(0xC057);
    rig.WriteSwitch(0xC050); // hires now
    rig.machine.cycles = 25 + 5;
    EXPECT_EQ(rig.ReadSwitch(0xC056), 0xA5); // the value is taken before the switch
    // $C056 switched to lores; back to hires for the next cases.
    rig.WriteSwitch(0xC057);
    rig.machine.cycles = 12480;
    uint8_t value = 0;
    {
        AIIMachineLockGuard lock(&rig.machine);
        value = rig.video.FloatingBusValue();
    }
    EXPECT_EQ(value, 0x77);

    rig.WriteSwitch(0xC051); // text
    rig.machine.cycles = 8 * 65 + 25 + 5;
    EXPECT_EQ(rig.ReadSwitch(0xC054), 0x3C);

    // $C050 from text answers with the graphics mode's bus, $C051 from hires with hires.
    rig.machine.cycles = 25 + 5;
    rig.WriteSwitch(0xC057);
    EXPECT_EQ(rig.ReadSwitch(0xC050), 0xA5);
    EXPECT_EQ(rig.ReadSwitch(0xC051), 0xA5);
    EXPECT_EQ(Flags::ModeOf(rig.video.GetModeByte()), 0);

    // Horizontal blanking in text: the bus floats, and two reads in a row never agree.
    rig.machine.cycles = 65 * 50 + 3;
    uint8_t last = rig.ReadSwitch(0xC054);
    for (int i = 0; i < 2000; ++i) {
        const uint8_t next = rig.ReadSwitch(0xC054);
        ASSERT_NE(next, last);
        last = next;
    }
}

TEST(AIIVideoGenerator, IIeDisplaySwitchesReachTheMemory)
{
    VideoGeneratorRig iie(2), plus(1);
    for (VideoGeneratorRig* rig : {&iie, &plus}) {
        rig->ReadSwitch(0xC055);
        rig->WriteSwitch(0xC057);
        rig->ReadSwitch(0xC050);
    }
    EXPECT_EQ(iie.ram.handedSwitches, (std::vector<uint16_t>{0xC055, 0xC057}));
    EXPECT_TRUE(plus.ram.handedSwitches.empty());
}

TEST(AIIVideoGenerator, ScanlineRecordingFollowsMidFrameChanges)
{
    VideoGeneratorRig rig;
    const char* hello = "HELLO";
    for (int i = 0; i < 5; ++i)
        rig.ram.Poke(static_cast<uint16_t>(0x0400 + i), static_cast<uint8_t>(hello[i] | 0x80));
    for (int i = 0; i < 40; ++i)
        rig.ram.Poke(static_cast<uint16_t>(0x2000 + AIIVideoMemory::HiresOffset(120) + i), 0x2A);
    {
        AIIMachineLockGuard lock(&rig.machine);
        for (int line = 0; line < 100; ++line)
            rig.video.RecordScanline((static_cast<uint64_t>(line) * 65 + 30) * 40);
    }
    rig.WriteSwitch(0xC057);
    rig.WriteSwitch(0xC050); // hires from line 100 on
    {
        AIIMachineLockGuard lock(&rig.machine);
        for (int line = 100; line < 192; ++line)
            rig.video.RecordScanline((static_cast<uint64_t>(line) * 65 + 30) * 40);
    }
    const AIIVideoScreenSettings& live = rig.video.GetLiveSettings();
    EXPECT_EQ(live.Line(99).GetMode(), 0);
    EXPECT_EQ(live.Line(100).GetMode(), 2);
    EXPECT_TRUE(live.ScanlinesMayDiffer());
    EXPECT_TRUE(live.HiresChanged());
    const AIIVideoMemory& memory = rig.video.GetLiveMemory();
    EXPECT_TRUE(memory.IsChanged());
    for (int slice = 0; slice < 8; ++slice)
        EXPECT_EQ(memory.At(AIIVideoMemory::TextIndex(false, slice, false, 0, 0)), 0xC8) << slice;
    EXPECT_EQ(memory.At(AIIVideoMemory::HiresIndex(false, 120, 39)), 0x2A);
    EXPECT_EQ(memory.At(AIIVideoMemory::HiresIndex(false, 50, 0)), 0x00);
}

TEST(AIIVideoGenerator, ScreenTextLines)
{
    VideoGeneratorRig rig;
    for (uint16_t a = 0x0400; a < 0x0800; ++a)
        rig.ram.Poke(a, 0xA0);
    const char* text = "APPLE ][";
    for (int i = 0; text[i]; ++i)
        rig.ram.Poke(static_cast<uint16_t>(0x0400 + 15 + i), static_cast<uint8_t>(text[i] | 0x80));
    rig.ram.Poke(0x07D0, 0x01); // row 23, inverse A
    rig.ram.Poke(0x07D1, 0xE1);                         // lower-case a
    rig.ScanFrame();
    std::vector<std::string> lines = rig.video.GetScreenTextLines();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], std::string(15, ' ') + "APPLE ][" + std::string(17, ' '));
    EXPECT_EQ(lines[23].substr(0, 2), "Aa");
    EXPECT_TRUE(rig.video.CanCopyScreenAsText());

    // Mixed mode: the four text rows only; all graphics: none.
    rig.WriteSwitch(0xC053);
    rig.WriteSwitch(0xC050);
    rig.ScanFrame();
    EXPECT_EQ(rig.video.GetScreenTextLines().size(), 4u);
    rig.WriteSwitch(0xC052);
    rig.ScanFrame();
    EXPECT_TRUE(rig.video.GetScreenTextLines().empty());
    EXPECT_FALSE(rig.video.CanCopyScreenAsText());

    // 80 columns: auxiliary, then main character of each column.
    VideoGeneratorRig r80;
    r80.ram.Poke(0x0400, 0xC1, true);
    r80.ram.Poke(0x0400, 0xC2);
    r80.WriteSwitch(0xC00D);
    r80.ScanFrame();
    lines = r80.video.GetScreenTextLines();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0].size(), 80u);
    EXPECT_EQ(lines[0].substr(0, 2), "AB");
    bool doubleResolution = true, columns80 = false;
    EXPECT_EQ(r80.video.GetScreenMode(&doubleResolution, &columns80), 0);
    EXPECT_TRUE(columns80);
    EXPECT_FALSE(doubleResolution);
}

TEST(AIIVideoGenerator, CharacterSetTwoTurnsLowerCaseOff)
{
    VideoGeneratorRig rig;
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    EXPECT_TRUE(rig.video.GetLowercaseGlyphs());
    rig.video.LoadCharacterSets(2, picture.data(), 128, 64, 0);
    EXPECT_FALSE(rig.video.GetLowercaseGlyphs());
    EXPECT_EQ(rig.video.GetCharacterSetNumber(), 2);
    EXPECT_TRUE(rig.video.GetChangeFlags() & AIIVideoGenerator::kChangeCharacters);
    rig.video.LoadCharacterSets(0, picture.data(), 128, 64, 0);
    EXPECT_TRUE(rig.video.GetLowercaseGlyphs());
}

TEST(AIIVideoGenerator, FrameRateIsClamped)
{
    struct Case {
        int rate;
        int clamped;
        int64_t periodNs;
    };
    const Case cases[] = {{5, 10, 100000000}, {10, 10, 100000000}, {30, 30, 33333333},
                          {60, 60, 16666667}, {100, 60, 16666667}, {-3, 10, 100000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(AIIVideoGenerator::ClampFrameRate(c.rate), c.clamped) << c.rate;
        EXPECT_EQ(AIIVideoGenerator::FramePeriodNs(c.rate), c.periodNs) << c.rate;
    }
}

TEST(AIIVideoGenerator, StateRoundTripAndOlderVersions)
{
    VideoGeneratorRig rig;
    rig.ram.Poke(0x0400, 0xC1);
    rig.WriteSwitch(0xC055);
    rig.WriteSwitch(0xC00F);
    rig.ScanFrame();
    AIIStream out;
    rig.video.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    VideoGeneratorRig restored;
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    restored.video.Deserialize(in);
    EXPECT_EQ(restored.video.GetModeByte(), rig.video.GetModeByte());
    EXPECT_EQ(restored.video.GetRedrawCountdown(), 3);
    EXPECT_EQ(restored.video.GetChangeFlags(), 255);
    EXPECT_TRUE(restored.video.GetLiveSettings() == rig.video.GetLiveSettings());
    EXPECT_EQ(restored.ReadSwitch(0xC01C) & 0x80, 0x80); // page 2 latch

    // After the part headers (int32 1, type 11, int32 1) comes the version.
    auto patched = [&](int32_t version, bool dropStop) {
        std::vector<uint8_t> v = bytes;
        v[15] = static_cast<uint8_t>(version);
        if (dropStop)
            v.erase(v.end() - 4, v.end());
        return v;
    };
    for (int32_t version : {0, 5}) {
        const std::vector<uint8_t> bad = patched(version, false);
        AIIStream s(bad.data(), static_cast<int>(bad.size()));
        VideoGeneratorRig target;
        try {
            target.video.Deserialize(s);
            ADD_FAILURE() << "version " << version << " accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
            EXPECT_EQ(e.GetCode(), 1);
        }
        EXPECT_EQ(target.video.GetModeByte(), Flags::kAnnunciator3) << "the generator keeps its state";
    }
    // Version 3 has no stop flag, and its page field is a page number: the stored 1 (the
    // page-2 bit of version 4) reads as page 1 there.
    const std::vector<uint8_t> v3 = patched(3, true);
    AIIStream s3(v3.data(), static_cast<int>(v3.size()));
    VideoGeneratorRig target;
    target.video.Deserialize(s3);
    EXPECT_EQ(target.video.GetModeByte() & Flags::kPage2, 0);
    EXPECT_EQ(s3.GetRemaining(), 0);
}

TEST(AIIVideoGeneratorThreads, NoFrameBeforeActivateThenFramesAndVBL)
{
    VideoGeneratorRig rig(2, 60);
    TestSink sink;
    rig.video.SetVideo(&sink);
    rig.video.Start();
    EXPECT_EQ(rig.machine.registered.load(), 2);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(sink.Frames(), 0) << "no frame before Activate";
    rig.video.Activate();
    ASSERT_TRUE(sink.WaitForFrames(1, 5s));
    rig.video.Activate(); // already active: nothing
    // VBL notifications go out on every pass once active, changed frame or not; passes
    // without a change (only the flash phase turns, every 188 ms) hand no frame over.
    const int vbl = rig.machine.vblCount.load();
    EXPECT_TRUE(WaitUntil([&] { return rig.machine.vblCount.load() > vbl + 10; }));
    EXPECT_TRUE(WaitUntil([&] { return rig.video.GetUnchangedFrameCount() > 5; }));
    const int framesWhileIdle = sink.Frames();
    EXPECT_LT(framesWhileIdle, rig.video.GetFrameCount());

    // A change in the video memory makes a frame.
    rig.ram.Poke(0x0400, 0xC1);
    rig.ScanFrame();
    ASSERT_TRUE(sink.WaitForFrames(framesWhileIdle + 1, 5s));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        // 'A' in the top-left cell: dot 3 of glyph line 0 is lit (lower-case glyphs on).
        EXPECT_EQ(VideoGeneratorPixelAt(*sink.last, 6, 0), (AIIRGBValue{255, 255, 255, 255}));
    }
    rig.video.Stop(false);
    EXPECT_EQ(rig.machine.registered.load(), 0);
}

TEST(AIIVideoGeneratorThreads, FreezeParksTheThreads)
{
    VideoGeneratorRig rig(2, 60);
    rig.video.Start();
    rig.video.Activate();
    rig.machine.SetFrozen(true);
    rig.video.Freeze();
    rig.machine.WaitParked(2); // frame thread at once, flash thread after its sleep
    const int vbl = rig.machine.vblCount.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.machine.vblCount.load(), vbl);
    rig.video.Unfreeze();
    rig.machine.SetFrozen(false);
    EXPECT_TRUE(WaitUntil([&] { return rig.machine.vblCount.load() > vbl; }));
    rig.video.Stop(false);
}

TEST(AIIVideoGeneratorThreads, SetVideoNullWaitsForTheFrameInProgress)
{
    struct SlowSink : IAIIVideo {
        void NewFrame(const AIIVideoInfo*) override
        {
            inside = true;
            std::this_thread::sleep_for(30ms);
            inside = false;
            ++frames;
        }
        void ClearScreen() override {}
        std::atomic<bool> inside{false};
        std::atomic<int> frames{0};
    };
    VideoGeneratorRig rig(2, 60);
    auto sink = std::make_unique<SlowSink>();
    rig.video.SetVideo(sink.get());
    rig.video.Start();
    rig.video.Activate();
    while (sink->frames == 0 && !sink->inside)
        std::this_thread::yield();
    rig.video.SetVideo(nullptr);
    EXPECT_FALSE(sink->inside.load());
    sink.reset(); // deleting the sink is safe now
    rig.ram.Poke(0x0400, 0xC1);
    rig.ScanFrame();
    std::this_thread::sleep_for(50ms);
    rig.video.Stop(false);
}

TEST(AIIVideoGeneratorSlowTiming, FramesArriveAtTheConfiguredRate)
{
    // A program that changes the screen every frame: a frame comes at each pass of the
    // frame thread, one period after the last pass at the earliest. A busy host runs passes
    // late, and the schedule starts again from the late one, so it gets fewer frames a
    // second: the test waits for two seconds' worth, however long that takes, and they
    // take at least the time the rate gives them (tolerance: 25 % of the count).
    for (int rate : {20, 50}) {
        VideoGeneratorRig rig(2, rate);
        TestSink sink;
        rig.video.SetVideo(&sink);
        rig.video.Start();
        rig.video.Activate();
        ASSERT_TRUE(sink.WaitForFrames(1, 5s));
        std::atomic<bool> run{true};
        std::thread program([&] {
            uint8_t value = 0;
            while (run) {
                rig.ram.Poke(0x0400, value++);
                rig.ScanFrame();
                std::this_thread::sleep_for(2ms);
            }
        });
        const int start = sink.Frames();
        const auto t0 = std::chrono::steady_clock::now();
        const int wanted = 2 * rate;
        const bool arrived = sink.WaitForFrames(start + wanted, 60s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        run = false;
        program.join();
        rig.video.Stop(false);
        ASSERT_TRUE(arrived) << rate << " Hz: " << sink.Frames() - start << " frames";
        EXPECT_GE(seconds, wanted / (rate * 1.25)) << rate << " Hz";
    }
}

TEST(AIIVideoGenerator, InspectorRendersChosenSettings)
{
    VideoGeneratorRig rig;
    for (int i = 0; i < 40; ++i)
        rig.ram.Poke(static_cast<uint16_t>(0x4000 + i), 0x01); // hires page 2, line 0
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    std::unique_ptr<AIIVideoInfo> frame =
        rig.video.RenderScreen(Flags::cModeAllHiResGraphics, 2, true, false, false, false, 1, picture.data(), 128, 64,
                               0, AIIRGBValue{});
    ASSERT_TRUE(frame);
    // Byte $01 at every column: the lone even dot is violet in the five-dot renderer.
    EXPECT_EQ(VideoGeneratorPixelAt(*frame, 0, 0), (AIIRGBValue{206, 49, 206, 255}));
    EXPECT_EQ(VideoGeneratorPixelAt(*frame, 0, 2), (AIIRGBValue{0, 0, 0, 255}));
}

TEST(AIIVideoRam, PassesAccessesToMemoryAndKeepsItsState)
{
    VideoGeneratorRig rig;
    AIIVideoRam videoRam(&rig.machine, &rig.video, &rig.ram);
    EXPECT_EQ(videoRam.GetPartType(), 24);
    videoRam.Write(0x0400, 0xC1);
    uint8_t value = 0;
    videoRam.Read(0x0400, value);
    EXPECT_EQ(value, 0xC1);
    uint8_t byte = 0;
    rig.ram.ReadBlock(0x0400, 1, &byte, 0);
    EXPECT_EQ(byte, 0xC1);

    AIIStream out;
    videoRam.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    ASSERT_EQ(bytes.size(), 16u); // part: 1, type; observer: 1; own: 1
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    videoRam.Deserialize(in);
    bytes[15] = 2;
    AIIStream bad(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_THROW(videoRam.Deserialize(bad), KXException);
}

TEST(AIIVideoGeneratorTiming, ALateFrameThreadDoesNotCatchUp)
{
    // At 20 Hz, hold the machine lock for 500 ms: the frame thread waits at the freeze gate.
    // Afterwards the schedule starts again from then: over the next 500 ms about 10 passes,
    // never the 10 missed ones on top (tolerance: at most 15 passes, measured on the
    // monotonic clock).
    VideoGeneratorRig rig(2, 20);
    rig.video.Start();
    rig.video.Activate();
    ASSERT_TRUE(WaitUntil([&] { return rig.machine.vblCount.load() > 2; }));
    rig.machine.Lock();
    std::this_thread::sleep_for(500ms);
    const int before = rig.machine.vblCount.load();
    rig.machine.Unlock();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const int passes = rig.machine.vblCount.load() - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rig.video.Stop(false);
    EXPECT_LE(passes, static_cast<int>(20 * seconds) + 5);
    EXPECT_GE(passes, 3);
}
