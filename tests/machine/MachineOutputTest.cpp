// What a fixed run of a whole machine shows: the frames the frame thread hands to the host
// (by hash) and the screen text of a II Plus after its boot, after a BASIC program drew on
// the mixed hires screen and after a DOS 3.3 CATALOG, and of an enhanced IIe after its boot.
// The values were taken from the machine as it stood before its memory and video paths
// were made faster; they hold those paths to the same output. The II Plus shows its cursor
// as flashing text, so those screens have two frames, one per flash phase.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIComputer.h"
#include "tests/machine/FrameGrab.h"
#include "tests/support/ScreenText.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;
using quenby::test::FrameGrab;
using quenby::test::Joined;

namespace {

// The distinct picture hashes of the frames after the first two (which may still show a
// picture taken before the screen settled), over about a second of wall time: long enough
// for the flash phase to change several times.
std::set<uint64_t> FrameHashes(HeadlessMachine& machine)
{
    FrameGrab grab;
    machine.Computer().SetVideo(&grab);
    const std::vector<uint64_t> hashes = grab.Hashes(12, std::chrono::milliseconds(1200));
    machine.Computer().SetVideo(nullptr);
    std::set<uint64_t> settled;
    for (size_t i = 2; i < hashes.size(); ++i)
        settled.insert(hashes[i]);
    return settled;
}

std::string Hex(const std::set<uint64_t>& hashes)
{
    std::ostringstream out;
    for (uint64_t hash : hashes)
        out << "0x" << std::hex << std::setw(16) << std::setfill('0') << hash << "ull ";
    return out.str();
}

// The rows that hold text, by row number, without trailing blanks.
using Rows = std::vector<std::pair<int, std::string>>;

Rows TextRows(const std::vector<std::string>& lines)
{
    Rows rows;
    for (size_t row = 0; row < lines.size(); ++row) {
        const size_t end = lines[row].find_last_not_of(' ');
        if (end != std::string::npos)
            rows.emplace_back(int(row), lines[row].substr(0, end + 1));
    }
    return rows;
}

// Every frame the sink received shows one of the screen's two flash phases, and the
// screen reads as expected.
void ExpectScreen(HeadlessMachine& machine, const std::set<uint64_t>& frames, const Rows& text)
{
    const std::vector<std::string> lines = machine.ScreenLines();
    EXPECT_EQ(TextRows(lines), text) << Joined(lines);
    const std::set<uint64_t> seen = FrameHashes(machine);
    ASSERT_FALSE(seen.empty()) << "no frame arrived";
    for (uint64_t hash : seen)
        EXPECT_TRUE(frames.count(hash)) << "a frame not seen before: " << Hex(seen);
}

std::unique_ptr<HeadlessMachine> BuildOutputMachine(const std::filesystem::path& rom, int model = 1,
                                       const std::string& firmwareDir = {}, const std::string& disk = {})
{
    Options options;
    options.model = model;
    options.rom = rom.string();
    options.firmwareDir = firmwareDir;
    options.disk = disk;
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    if (machine)
        machine->Computer().SetMonochromeMonitor(0);
    return machine;
}

const std::set<uint64_t> kBootFrames = {0x0e8ec109a617f815ull, 0x2d4dd2d0e89f4795ull};
const Rows kBootText = {{0, "               APPLE ]["}, {2, "]"}};

const std::set<uint64_t> kIIeBootFrames = {0xcb6215587f10b705ull};
const Rows kIIeBootText = {{0, "               Apple //e"}, {2, "]10 GOTO 10"}, {4, "]RUN"}};

// Rows 20-23 of the screen, the text window below the picture.
const std::set<uint64_t> kHiresFrames = {0xdf5edc43bc02f569ull, 0xfee8a8b5162f07e9ull};
const Rows kHiresText = {{0, "]PRINT \"DRAWN\""}, {1, "DRAWN"}, {3, "]"}};

const std::set<uint64_t> kCatalogFrames = {0x4c2d19105b9f3155ull, 0x8d6d5830bd0960d5ull};
const Rows kCatalogText = {
    {1, "]CATALOG"},           {3, "DISK VOLUME 254"},   {5, "*A 003 HELLO"},    {6, "*I 003 APPLESOFT"},
    {7, "*B 006 LOADER.OBJ0"}, {8, "*B 042 FPBASIC"},    {9, "*B 042 INTBASIC"}, {10, "*A 003 MASTER"},
    {11, "*B 009 MASTER CREATE"}, {12, "*I 009 COPY"},   {13, "*B 003 COPY.OBJ0"}, {14, "*A 009 COPYA"},
    {15, "*B 003 CHAIN"},      {16, "*A 014 RENUMBER"},  {17, "*A 003 FILEM"},   {18, "*B 020 FID"},
    {19, "*A 003 CONVERT13"},  {20, "*B 027 MUFFIN"},    {21, "*A 003 START13"}, {22, "*B 007 BOOT13"},
};

} // namespace

TEST(MachineOutputSlow, IIPlusBootAtMaximumAndRegularSpeed)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildOutputMachine(rom);
    ASSERT_TRUE(machine);
    machine->Run(3.0);
    ExpectScreen(*machine, kBootFrames, kBootText);
    // At regular speed the frame thread shows every frame as the beam draws it.
    machine->Computer().SetSpeedMode(0);
    ExpectScreen(*machine, kBootFrames, kBootText);
}

TEST(MachineOutputSlow, EnhancedIIeBootAndProgram)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildOutputMachine(rom, 2);
    ASSERT_TRUE(machine);
    // Its firmware blinks the cursor by rewriting the screen: a running program shows none.
    machine->Run(3.0);
    machine->Type("10 GOTO 10\\rRUN\\r");
    machine->Run(1.0);
    ExpectScreen(*machine, kIIeBootFrames, kIIeBootText);
}

TEST(MachineOutputSlow, BasicProgramDrawsOnTheMixedHiresScreen)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildOutputMachine(rom);
    ASSERT_TRUE(machine);
    machine->Run(2.0);
    machine->Type("HGR : POKE 34,20 : HOME : FOR C = 1 TO 7 : HCOLOR= C : HPLOT C * 30,0 TO 279 - C * 30,159 : NEXT\\r"
                  "HCOLOR= 3 : HPLOT 0,80 TO 279,80 TO 140,0 TO 0,80\\r"
                  "PRINT \"DRAWN\"\\r");
    machine->Run(6.0);
    ExpectScreen(*machine, kHiresFrames, kHiresText);
}

TEST(MachineOutputSlow, DosCatalogOfTheSystemMaster)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    std::unique_ptr<HeadlessMachine> machine =
        BuildOutputMachine(rom, 1, firmware.parent_path().string(), quenby::test::CopyFixture("disks/dos33-system-master.dsk").string());
    ASSERT_TRUE(machine);
    machine->Run(14.0);
    machine->Type("CATALOG\\r");
    machine->Run(4.0);
    ExpectScreen(*machine, kCatalogFrames, kCatalogText);
    // The drive's delayed motor-off, a second after the catalog, left work for the host's
    // main thread (the runner's wait runs it): run it while the drive still exists.
    machine->Run(0.1);
}
