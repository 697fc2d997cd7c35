// Frames of a running machine: the II Plus boot screen drawn with our glyphs, and hires
// colours drawn by a BASIC program in each renderer (the frames are also written as PNG
// files into the test's output folder, for people to look at); and picture sources
// switched under the machine lock while frames flow.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "core/AIIVideoInfo.h"
#include "core/IAIIVideo.h"
#include "core/KXPngWriter.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/machine/FrameGrab.h"
#include "tests/support/ScreenText.h"

using quenby::test::FrameGrab;
using quenby::test::Joined;

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;

namespace {

struct RGB {
    int r, g, b;
    bool operator==(const RGB&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RGB& c)
{
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

RGB PixelAt(const std::vector<uint8_t>& picture, int x, int y)
{
    const uint8_t* p = picture.data() + y * AIIVideoInfo::kBytesPerRow + x * AIIVideoInfo::kBytesPerPixel;
    return RGB{p[0], p[1], p[2]};
}

void SavePNG(const std::vector<uint8_t>& picture, const std::string& name)
{
    const char* out = std::getenv("TMPDIR");
    std::filesystem::path folder = out && *out ? out : "/tmp";
    EXPECT_TRUE(KXPngWriter::Write((folder / name).string(), picture.data(), AIIVideoInfo::kWidth, AIIVideoInfo::kHeight,
                                  AIIVideoInfo::kBytesPerRow));
}

std::unique_ptr<HeadlessMachine> BuildVideoMachine(const std::string& rom, int hiresColorMode)
{
    Options options;
    options.rom = rom;
    options.hiresColorMode = hiresColorMode;
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    if (machine)
        machine->Computer().SetMonochromeMonitor(0); // a colour monitor unless a test says otherwise
    return machine;
}

// Eight scan lines of hires page 2 in colour bands of eight bytes each: violet, green,
// blue, orange, then four bytes of white and four of black. A pair of bytes lights the
// even dots ($55 $2A) or the odd ones ($2A $55); bit 7 shifts the pair to blue and orange.
// The middle dot of each band on frame row 6 (scan line 3).
struct Band {
    const char* name;
    int byte;
    RGB fiveDot; // the five-dot window's palette entry
};
const Band kBands[] = {
    {"violet", 3, {206, 49, 206}}, {"green", 11, {40, 222, 40}}, {"blue", 19, {49, 49, 255}},
    {"orange", 27, {255, 99, 0}},   {"white", 33, {255, 255, 255}}, {"black", 38, {0, 0, 0}},
};

int BandX(const Band& band)
{
    return (band.byte * 7 + 3) * 2;
}

std::vector<uint8_t> DrawBands(HeadlessMachine& machine, FrameGrab& grab)
{
    machine.Run(2.0);
    // DATA lines are part of the program: enter them first, then run the loop directly.
    machine.Type("100 DATA 85,42,85,42,85,42,85,42,42,85,42,85,42,85,42,85\\r"
                 "110 DATA 213,170,213,170,213,170,213,170,170,213,170,213,170,213,170,213\\r"
                 "120 DATA 127,127,127,127,0,0,0,0\\r"
                 "HGR2\\r"
                 "FOR L = 0 TO 7: FOR B = 0 TO 39: READ V: POKE 16384 + L * 1024 + B, V: NEXT: RESTORE: NEXT\\r");
    machine.Run(6.0);
    machine.Computer().SetVideo(&grab);
    std::vector<uint8_t> picture = grab.Picture(3);
    machine.Computer().SetVideo(nullptr);
    return picture;
}

} // namespace

TEST(MachineVideoSlow, BootScreenIsDrawnWithOurGlyphs)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildVideoMachine(rom.string(), 0);
    ASSERT_TRUE(machine);
    machine->Run(3.0);
    std::vector<std::string> lines = machine->ScreenLines();
    ASSERT_FALSE(lines.empty());
    size_t column = lines[0].find("APPLE ][");
    ASSERT_NE(column, std::string::npos) << lines[0];

    FrameGrab grab;
    machine->Computer().SetMonochromeMonitor(1);
    machine->Computer().SetMonochromeColor(0xFF00FF00u); // green phosphor, alpha in the top byte
    machine->Computer().SetVideo(&grab);
    std::vector<uint8_t> picture = grab.Picture(3);
    machine->Computer().SetVideo(nullptr);
    ASSERT_FALSE(picture.empty());
    SavePNG(picture, "boot-screen.png");

    // Every dot of "APPLE ][" on text row 0: lit dots in the phosphor colour, dark ones black.
    const std::string banner = "APPLE ][";
    for (size_t i = 0; i < banner.size(); ++i) {
        AIIGlyphRows glyph = BuiltinPrimaryGlyph(banner[i]);
        int cellX = static_cast<int>(column + i) * 14;
        for (int row = 0; row < 8; ++row)
            for (int dot = 0; dot < 7; ++dot) {
                bool lit = glyph[static_cast<size_t>(row)] & (1 << dot);
                for (int sub = 0; sub < 2; ++sub) {
                    RGB pixel = PixelAt(picture, cellX + dot * 2 + sub, row * 2);
                    EXPECT_EQ(pixel, (lit ? RGB{0, 255, 0} : RGB{0, 0, 0}))
                        << "'" << banner[i] << "' row " << row << " dot " << dot;
                }
            }
    }
}

TEST(MachineVideoSlow, HiresColoursInEachRenderer)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");

    // The five-dot window draws the palette's own hires colours.
    {
        std::unique_ptr<HeadlessMachine> machine = BuildVideoMachine(rom.string(), 1);
        ASSERT_TRUE(machine);
        FrameGrab grab;
        std::vector<uint8_t> picture = DrawBands(*machine, grab);
        ASSERT_FALSE(picture.empty());
        SavePNG(picture, "hires-five-dot.png");
        for (const Band& band : kBands)
            EXPECT_EQ(PixelAt(picture, BandX(band), 6), band.fiveDot) << band.name;
    }

    // The NTSC renderer blends its own shades: judge each band by its strongest channels.
    {
        std::unique_ptr<HeadlessMachine> machine = BuildVideoMachine(rom.string(), 0);
        ASSERT_TRUE(machine);
        FrameGrab grab;
        std::vector<uint8_t> picture = DrawBands(*machine, grab);
        ASSERT_FALSE(picture.empty());
        SavePNG(picture, "hires-ntsc.png");
        RGB violet = PixelAt(picture, BandX(kBands[0]), 6);
        RGB green = PixelAt(picture, BandX(kBands[1]), 6);
        RGB blue = PixelAt(picture, BandX(kBands[2]), 6);
        RGB orange = PixelAt(picture, BandX(kBands[3]), 6);
        RGB white = PixelAt(picture, BandX(kBands[4]), 6);
        RGB black = PixelAt(picture, BandX(kBands[5]), 6);
        EXPECT_TRUE(violet.r > violet.g + 60 && violet.b > violet.g + 60) << violet;
        EXPECT_TRUE(green.g > green.r + 60 && green.g > green.b + 60) << green;
        EXPECT_TRUE(blue.b > blue.r + 60 && blue.b > blue.g + 30) << blue;
        EXPECT_TRUE(orange.r > orange.b + 60 && orange.r >= orange.g) << orange;
        EXPECT_TRUE(white.r > 200 && white.g > 200 && white.b > 200) << white;
        EXPECT_EQ(black, (RGB{0, 0, 0}));
    }

    // A monochrome monitor shows every lit dot in its tint and nothing else.
    {
        std::unique_ptr<HeadlessMachine> machine = BuildVideoMachine(rom.string(), 1);
        ASSERT_TRUE(machine);
        machine->Computer().SetMonochromeMonitor(1);
        machine->Computer().SetMonochromeColor(0xFF00B0FFu); // amber
        FrameGrab grab;
        std::vector<uint8_t> picture = DrawBands(*machine, grab);
        ASSERT_FALSE(picture.empty());
        SavePNG(picture, "hires-monochrome.png");
        for (int x = 0; x < AIIVideoInfo::kWidth; ++x) {
            RGB pixel = PixelAt(picture, x, 6);
            ASSERT_TRUE(pixel == (RGB{255, 176, 0}) || pixel == (RGB{0, 0, 0})) << x << " " << pixel;
        }
        // Violet lights every even dot: lit, dark, lit across the band.
        int x = BandX(kBands[0]) & ~3;
        EXPECT_EQ(PixelAt(picture, x, 6), (RGB{255, 176, 0}));
        EXPECT_EQ(PixelAt(picture, x + 2, 6), (RGB{0, 0, 0}));
        EXPECT_EQ(PixelAt(picture, BandX(kBands[5]), 6), (RGB{0, 0, 0}));
    }
}

namespace {

// A IIe with its auxiliary memory, at the Applesoft prompt.
std::unique_ptr<HeadlessMachine> BootIIe(const std::string& rom)
{
    Options options;
    options.rom = rom;
    options.model = 2;
    options.hiresColorMode = 1;
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    if (machine) {
        machine->Computer().SetMonochromeMonitor(0);
        machine->Run(2.0);
    }
    return machine;
}

// The byte of a double-hires byte group (aux 0, main 0, aux 1, main 1) that repeats the
// four-bit pattern v: the group's 28 bits run through v seven times.
uint8_t DoubleHiresByte(int v, int byteInGroup)
{
    uint8_t byte = 0;
    for (int bit = 0; bit < 7; ++bit)
        if (v & (1 << ((byteInGroup * 7 + bit) % 4)))
            byte |= static_cast<uint8_t>(1 << bit);
    return byte;
}

} // namespace

TEST(MachineVideoSlow, IIeEightyColumnText)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    std::unique_ptr<HeadlessMachine> machine = BootIIe(rom.string());
    ASSERT_TRUE(machine);
    machine->Type("PR#3\\rHOME\\rPRINT \"QUENBY\"\\r");
    machine->Run(3.0);
    std::vector<std::string> lines = machine->ScreenLines();
    int row = -1;
    size_t column = std::string::npos;
    for (size_t r = 0; r < lines.size(); ++r)
        if (lines[r].rfind("QUENBY", 0) == 0) {
            row = static_cast<int>(r);
            column = 0;
            break;
        }
    ASSERT_GE(row, 0) << Joined(lines);
    ASSERT_EQ(lines[static_cast<size_t>(row)].size(), 80u) << "not 80 columns";

    FrameGrab grab;
    machine->Computer().SetMonochromeMonitor(1);
    machine->Computer().SetMonochromeColor(0xFFFFFFFFu);
    machine->Computer().SetVideo(&grab);
    std::vector<uint8_t> picture = grab.Picture(3);
    machine->Computer().SetVideo(nullptr);
    ASSERT_FALSE(picture.empty());
    SavePNG(picture, "iie-80-columns.png");

    // An 80-column dot is one pixel wide and two high; a cell is seven pixels wide.
    const std::string word = "QUENBY";
    for (size_t i = 0; i < word.size(); ++i) {
        AIIGlyphRows glyph = BuiltinPrimaryGlyph(word[i]);
        int cellX = static_cast<int>(column + i) * 7;
        for (int r = 0; r < 8; ++r)
            for (int dot = 0; dot < 7; ++dot) {
                bool lit = glyph[static_cast<size_t>(r)] & (1 << dot);
                RGB pixel = PixelAt(picture, cellX + dot, (row * 8 + r) * 2 + 1);
                EXPECT_EQ(pixel, (lit ? RGB{255, 255, 255} : RGB{0, 0, 0}))
                    << "'" << word[i] << "' row " << r << " dot " << dot;
            }
    }
}

TEST(MachineVideoSlow, IIeDoubleHiresBands)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    std::unique_ptr<HeadlessMachine> machine = BootIIe(rom.string());
    ASSERT_TRUE(machine);
    // Graphics, full screen, hires, 80 columns on and annunciator 3 off: double hires.
    machine->Type("POKE 49232,0: POKE 49234,0: POKE 49239,0: POKE 49165,0: POKE 49246,0\\r");
    machine->Run(1.0);

    // Five bands of 112 pixels, each repeating one four-bit pattern, on scan lines 0-7.
    // A pattern shows as the lores colour of its value rotated left by one bit.
    struct Band {
        int pattern;
        RGB colour;
    };
    const Band bands[] = {
        {1, {0, 0, 153}}, {6, {17, 221, 0}}, {9, {221, 34, 221}}, {15, {255, 255, 255}}, {0, {0, 0, 0}},
    };
    auto& computer = dynamic_cast<AIIComputerImpl&>(machine->Computer());
    computer.Freeze(true);
    AIIRamMemory* memory = computer.GetMemory();
    for (int line = 0; line < 8; ++line)
        for (int offset = 0; offset < 40; ++offset) {
            int pattern = bands[offset / 8].pattern;
            uint16_t address = static_cast<uint16_t>(0x2000 + line * 0x400 + offset);
            // Offsets 2m and 2m + 1 hold group bytes 0 and 2 in aux memory, 1 and 3 in main.
            int groupByte = (offset % 2) * 2;
            *memory->GetReadPointer(address, 1) = DoubleHiresByte(pattern, groupByte);
            *memory->GetReadPointer(address, 0) = DoubleHiresByte(pattern, groupByte + 1);
        }
    computer.Unfreeze(true);

    FrameGrab grab;
    computer.SetVideo(&grab);
    std::vector<uint8_t> picture = grab.Picture(3);
    computer.SetVideo(nullptr);
    ASSERT_FALSE(picture.empty());
    SavePNG(picture, "iie-double-hires.png");
    for (int band = 0; band < 5; ++band)
        for (int x : {112 * band + 40, 112 * band + 56, 112 * band + 57, 112 * band + 70})
            EXPECT_EQ(PixelAt(picture, x, 6), bands[band].colour) << "pattern " << bands[band].pattern << " at " << x;
}

namespace {

class CountingSink final : public IAIIVideo {
public:
    void NewFrame(const AIIVideoInfo*) override { ++frames; }
    void ClearScreen() override {}
    std::atomic<int> frames{0};
};

} // namespace

// A window switches picture sources while it holds the machine lock. Meanwhile the frame
// thread hands over frames at high speed, where every changed frame keeps the clock at
// real time for a while: neither side may wait for the other. Another thread rewrites the
// screen so that every frame has changed.
TEST(MachineVideoThreads, SourcesSwitchUnderTheMachineLockWhileFramesFlow)
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(3, 5); // the 80-column card, the second picture source
    prefs.SetVideoScanFreq(60);
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    auto& impl = dynamic_cast<AIIComputerImpl&>(*computer);
    CountingSink sink;
    computer->SetVideo(&sink);
    computer->SwitchOn();
    computer->SetSpeedMode(2);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint8_t value = 0xA0; !done; ++value) {
            computer->Lock();
            impl.GetMemory()->WriteBlock(0x0400, 1, &value, -1);
            computer->Unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 60; ++i) {
        computer->Lock();
        if (i % 2 == 0)
            computer->ShowBuiltInVideo();
        else
            computer->Show80ColumnVideo();
        computer->SelectPrimaryVideo(i % 4 < 2);
        computer->Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 == 0 ? 40 : 5));
    }
    computer->Lock();
    computer->ShowBuiltInVideo();
    computer->Unlock();
    done = true;
    writer.join();
    EXPECT_GT(sink.frames.load(), 0);
    computer->DetachAllDevices();
    computer->SwitchOff();
}
