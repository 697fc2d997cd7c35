// The monitor's escape editing on a II Plus with our 80-column card, against the enhanced
// IIe's own 80-column firmware as the reference: the same screen, the cursor at the same
// place, the same keys, and the two screens must read the same afterwards.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AII6502Processor.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIRamMemory.h"
#include "tests/machine/EightyColumnMachines.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tools/HeadlessRunner.h"

using quenby::headless::HeadlessMachine;
using quenby::test::BootEightyColumnMachine;
using quenby::test::Joined;
using quenby::test::RunUntilScreen;
using quenby::test::ScreenHas;
using quenby::test::ScreenText;

namespace eighty_column_escapes {

// Clears the screen (Ctrl-L: the II Plus's HOME clears the monitor's own page only), fills
// it with rows "A1234567890...78" to "X1234...78" (79 characters each), then reads a line
// through the monitor's GETLN1 ($FD6F) with the cursor at column C of row R. HTAB sets the
// monitor's CH; POKE 1403 the IIe firmware's own column, which our card takes from CH
// anyway. Both machines run the same program.
const char* const kProgram =
    "10 PRINT CHR$(12);:B$=\"\":FOR I=1 TO 78:B$=B$+CHR$(48+I-INT(I/10)*10):NEXT\r"
    "20 FOR I=1 TO 23:PRINT CHR$(64+I);B$:NEXT:PRINT \"X\";B$;\r"
    "30 VTAB R+1:HTAB 1:POKE 1403,0:IF C THEN PRINT LEFT$(CHR$(65+R)+B$,C);\r"
    "40 CALL -657:END\r";

// Typed after the escape: a star that stands where the cursor went or, after I, J, K and M,
// ends the escape (which drops it); then a marker that shows the cursor. The marker changes
// from one case to the next, so that the screen shows it only once this case is done.
const char* const kMarkers[] = {"*#", "*$"};

// The keyboard poll in which our card's firmware and the enhanced IIe's own 80-column
// firmware wait for a key, as the monitor's KEYIN does: INC RNDL, BNE, INC RNDH, LDA KBD, BPL
// back to the INC; and where its instructions start.
constexpr uint8_t kKeyLoop[] = {0xE6, 0x4E, 0xD0, 0x02, 0xE6, 0x4F, 0xAD, 0x00, 0xC0, 0x10, 0xF5};
constexpr int kKeyLoopInstructions[] = {0, 2, 4, 6, 9};

// Machine lock held: whether the processor stands in that loop. Its bytes are read as the
// processor sees them, at $C800 and above only: a read of the slot pages can switch ROMs.
bool WaitsInTheKeyLoop(AIIComputerImpl& computer)
{
    const uint16_t pc = computer.GetProcessor()->GetCore().mPC;
    for (const int offset : kKeyLoopInstructions) {
        const int first = pc - offset;
        if (first < 0xC800 || (first <= 0xCFFF && first + int(sizeof kKeyLoop) > 0xCFFF))
            continue;
        bool same = true;
        for (size_t i = 0; same && i < sizeof kKeyLoop; ++i) {
            uint8_t value = 0;
            computer.GetPageDispatcher().Read(uint16_t(first + int(i)), value);
            same = value == kKeyLoop[i];
        }
        if (same)
            return true;
    }
    return false;
}

// Runs read with the machine lock held once the machine waits for a key in its key loop,
// where what it did for the keys before is done: on the way there the screen may still
// scroll, and a screen hole may hold another byte for a few cycles, as the II Plus
// monitor's RDKEY puts its flashing cursor at its line base plus CH ($FD15), a hole
// beyond column 39 of rows 16-23, before it jumps to the input hook, and our card puts
// the byte back as it starts. False when the machine did not come to the loop.
bool WhileWaitingForAKey(HeadlessMachine& machine, const std::function<void()>& read)
{
    auto& computer = dynamic_cast<AIIComputerImpl&>(machine.Computer());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // The processor stands between two instructions while the lock is held.
            std::lock_guard<AIIMachineLock> lock(computer.GetMachineLock());
            if (WaitsInTheKeyLoop(computer)) {
                read();
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The screen holes that belong to no card of the II Plus: those of every slot but the card's,
// except $07F8, where the card notes its slot. Machine lock held.
std::map<uint16_t, uint8_t> OtherSlotsHoles(HeadlessMachine& machine)
{
    auto& computer = dynamic_cast<AIIComputerImpl&>(machine.Computer());
    uint8_t page[0x400] = {};
    computer.GetMemory()->ReadBlock(0x0400, int(sizeof page), page, 0);
    std::map<uint16_t, uint8_t> holes;
    for (uint16_t base = 0x0478; base <= 0x07F8; base = uint16_t(base + 0x80))
        for (int slot = 0; slot < 8; ++slot) {
            const uint16_t address = uint16_t(base + slot);
            if (slot != quenby::test::kEightyColumnCardSlot && address != 0x07F8)
                holes[address] = page[address - 0x0400];
        }
    return holes;
}

// The holes whose byte changed, as "$047F: $FF to $A0" lines.
std::string Changed(const std::map<uint16_t, uint8_t>& before, const std::map<uint16_t, uint8_t>& after)
{
    std::string changed;
    char line[32];
    for (const auto& [address, value] : after)
        if (before.at(address) != value) {
            std::snprintf(line, sizeof line, "$%04X: $%02X to $%02X\n", address, before.at(address), value);
            changed += line;
        }
    return changed;
}

// Each escape code at each of the columns on each of the rows: the screens of the two
// machines must be the same, and the other slots' holes as they were.
void CompareEachEscapeWithTheEnhancedIIe(HeadlessMachine& plus, const std::vector<int>& rows,
                                         const std::vector<int>& columns)
{
    std::unique_ptr<HeadlessMachine> iie = BootEightyColumnMachine(quenby::test::kEnhancedIIe);
    ASSERT_TRUE(iie);
    for (HeadlessMachine* machine : {&plus, iie.get()}) {
        ASSERT_TRUE(RunUntilScreen(*machine, 30, [](const auto& lines) { return ScreenHas(lines, "]"); }))
            << Joined(ScreenText(*machine));
        machine->Type(std::string("PR#3\r") + kProgram);
        const auto typedIn = [](const auto& lines) { return ScreenHas(lines, "]40 CALL -657:END"); };
        ASSERT_TRUE(RunUntilScreen(*machine, 10, typedIn)) << Joined(ScreenText(*machine));
    }

    // Nothing else on the II Plus writes into the other slots' holes for good: the
    // monitor's own clearing at its line base plus CH would.
    std::map<uint16_t, uint8_t> holes;
    ASSERT_TRUE(WhileWaitingForAKey(plus, [&] { holes = OtherSlotsHoles(plus); }))
        << "the II Plus does not wait for a key in the card";

    const std::string escapes = "@ABCDEFIJKM";
    int count = 0;
    for (const int row : rows) {
        for (const int column : columns) {
            for (const char code : escapes) {
                const std::string what = "ESC " + std::string(1, code) + " at column " + std::to_string(column) +
                                         " of row " + std::to_string(row);
                SCOPED_TRACE(what);
                const std::string markers = kMarkers[count++ % 2];
                const std::string keys = "\rR=" + std::to_string(row) + ":C=" + std::to_string(column) +
                                         ":GOTO 10\r\x1B" + std::string(1, code) + markers;
                for (HeadlessMachine* machine : {&plus, iie.get()})
                    machine->Type(keys);
                const std::string marker = markers.substr(1);
                const auto done = [&](const auto& lines) { return ScreenHas(lines, marker); };
                for (HeadlessMachine* machine : {&plus, iie.get()})
                    ASSERT_TRUE(RunUntilScreen(*machine, 20, done)) << Joined(ScreenText(*machine));
                std::vector<std::string> shown, expected;
                std::map<uint16_t, uint8_t> holesNow;
                ASSERT_TRUE(WhileWaitingForAKey(plus, [&] {
                    shown = ScreenText(plus);
                    holesNow = OtherSlotsHoles(plus);
                })) << "the II Plus does not wait for a key in the card";
                ASSERT_TRUE(WhileWaitingForAKey(*iie, [&] { expected = ScreenText(*iie); }))
                    << "the enhanced IIe does not wait for a key";
                EXPECT_EQ(shown, expected) << "II Plus:\n" << Joined(shown) << "enhanced IIe:\n" << Joined(expected);
                EXPECT_EQ(Changed(holes, holesNow), "");
            }
        }
    }
}

} // namespace eighty_column_escapes

// ESC @, A-F and I, J, K, M at columns below 40, 40 to 47 (where the monitor's line base
// plus CH falls on the screen holes of rows 16-23) and beyond, and at both edges, on the
// top, a middle and the bottom row.
TEST(EightyColumnEscapesSlow, IIPlusWithTheCardShowsWhatTheEnhancedIIeShows)
{
    QUENBY_REQUIRE_FIXTURE(plusROM, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(iieROM, "roms/apple2e-enhanced.rom");
    std::unique_ptr<HeadlessMachine> plus = BootEightyColumnMachine(quenby::test::kIIPlusWithTheCard);
    ASSERT_TRUE(plus);
    eighty_column_escapes::CompareEachEscapeWithTheEnhancedIIe(*plus, {0, 16, 23}, {0, 10, 43, 47, 60, 79});
}

// The same under DOS 3.3, whose input intercept stands between the monitor and the card, at
// the columns of the holes on row 16.
TEST(EightyColumnEscapesSlow, UnderDOSTheCardStillDoesTheEscapes)
{
    QUENBY_REQUIRE_FIXTURE(plusROM, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(iieROM, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(diskII, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    std::unique_ptr<HeadlessMachine> plus = BootEightyColumnMachine(
        quenby::test::kIIPlusWithTheCard, quenby::test::CopyFixture("disks/dos33-system-master.dsk").string());
    ASSERT_TRUE(plus);
    ASSERT_TRUE(RunUntilScreen(*plus, 30, [](const auto& lines) { return ScreenHas(lines, "COPYRIGHT APPLE"); }))
        << Joined(ScreenText(*plus));
    eighty_column_escapes::CompareEachEscapeWithTheEnhancedIIe(*plus, {16}, {43, 47});
}
