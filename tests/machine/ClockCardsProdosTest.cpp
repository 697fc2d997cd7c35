// ProDOS (the fixture's boot volume, through the block-device card) reads the date from
// a clock card: our own ProDOS clock card firmware, our own clock card firmware, and the
// Thunderclock with the fixture's firmware, whose ProDOS driver derives the year from a
// table of its own (so only month, day and time are compared there).
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardFirmware.h"
#include "cards/IAIIBlockDevice.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "tests/cards/ClockTestTime.h"
#include "tests/machine/TypeText.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"

using quenby::test::Joined;

using quenby::test::FixedHostTime;
using quenby::test::UtcTime;

namespace {

// The volume's blocks in memory, read-only.
class MemoryBlockDevice final : public IAIIBlockDevice {
public:
    explicit MemoryBlockDevice(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}
    int GetBlockCount(unsigned& count) override
    {
        count = unsigned(mBytes.size() / 512);
        return 0;
    }
    int ReadBlock(unsigned block, uint8_t* buffer) override
    {
        if ((block + 1) * 512ull > mBytes.size())
            return 1;
        std::copy_n(mBytes.begin() + long(block) * 512, 512, buffer);
        return 0;
    }
    int WriteBlock(unsigned, const uint8_t*) override { return kWriteProtected; }
    bool IsWritable() override { return false; }
    bool IsFormattable() override { return false; }
    bool IsOnline() override { return true; }
    bool IsWriteProtected() override { return true; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

private:
    std::vector<uint8_t> mBytes;
};

// The first screen line that starts with prefix, without trailing spaces; empty if none
// shows within the time.
std::string WaitForLine(AIIComputer& computer, const std::string& prefix, std::chrono::seconds limit,
                        std::vector<std::string>& lines)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        lines = computer.GetScreenTextLines();
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(0, line.find_last_not_of(' ') + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

// The last screen line that starts with prefix once the prompt stands below it: BASIC has
// then printed the whole line (under load the screen can be read while it prints).
std::string WaitForPrintedLine(AIIComputer& computer, const std::string& prefix, std::chrono::seconds limit,
                               std::vector<std::string>& lines)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        lines = computer.GetScreenTextLines();
        for (size_t i = lines.size(); i-- > 0;) {
            if (lines[i].rfind(prefix, 0) != 0)
                continue;
            for (size_t below = i + 1; below < lines.size(); ++below)
                if (lines[below].rfind("]", 0) == 0)
                    return lines[i].substr(0, lines[i].find_last_not_of(' ') + 1);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

// Boots ProDOS with the clock card in slot 1, starts BASIC.SYSTEM and prints ProDOS's
// date and time bytes ($BF90-$BF93) after a GET_TIME call.
std::string ProdosDateBytes(const std::filesystem::path& rom, const std::filesystem::path& volume, int clockType)
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(1, clockType);
    prefs.SetSlotContents(7, 10);
    prefs.SetUseSpecificROM(true);
    prefs.SetROMPath(rom.c_str());
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    std::ifstream in(volume, std::ios::binary);
    MemoryBlockDevice device(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    EXPECT_TRUE(computer->AttachBlockDevice(&device, 7, 1));
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    computer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    computer->SetSlowDownWhenIdle(false);
    computer->SwitchOn();
    computer->SetSpeedMode(1);

    // The II Plus's autostart ROM boots only Disk II-like firmware: start the card by hand.
    std::vector<std::string> lines;
    std::string found = WaitForLine(*computer, "]", std::chrono::seconds(20), lines);
    EXPECT_FALSE(found.empty()) << Joined(lines);
    quenby::test::TypeText(*computer, "PR#7\r");
    found = WaitForLine(*computer, "S7,D1:", std::chrono::seconds(30), lines);
    EXPECT_FALSE(found.empty()) << Joined(lines);
    // The selector: B picks BITSY.BOOT, a second B BASIC.SYSTEM, Return starts it (one
    // key at a time: the selector reads each before the next).
    found = WaitForLine(*computer, "- BASIC.SYSTEM", std::chrono::seconds(30), lines); // the list is drawn last
    EXPECT_FALSE(found.empty()) << Joined(lines);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const char* key : {"B", "B", "\r"}) {
        quenby::test::TypeText(*computer, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    found = WaitForLine(*computer, "]", std::chrono::seconds(30), lines);
    EXPECT_FALSE(found.empty()) << Joined(lines);
    // JSR $BF00 / $82 GET_TIME / no parameters / RTS.
    quenby::test::TypeText(*computer, "POKE 768,32:POKE 769,0:POKE 770,191:POKE 771,130:POKE 772,0:POKE 773,0:POKE 774,96:"
                    "CALL 768:PRINT \"D\";PEEK(49040);\",\";PEEK(49041);\",\";PEEK(49042);\",\";PEEK(49043)\r");
    found = WaitForPrintedLine(*computer, "D", std::chrono::seconds(30), lines);
    EXPECT_FALSE(found.empty()) << Joined(lines);
    computer->SwitchOff();
    computer->DetachAllDevices();
    return found;
}

} // namespace

TEST(ClockCardsProdos, ProdosReadsTheDateFromOurClockFirmware)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(volume, "disks/prodos-2.4.3.po");
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    // 5 March: $65 = 3 << 5 | 5; ProDOS's 7-bit year counts 2024 as 124 + 28 = 152.
    EXPECT_EQ(ProdosDateBytes(rom, volume, 11), "D101,48,7,9");
}

TEST(ClockCardsProdos, ProdosReadsTheDateFromOurClockCardFirmware)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(volume, "disks/prodos-2.4.3.po");
    FixedHostTime time(UtcTime(2026, 12, 15, 10, 20, 30));
    // 15 December: $8F = (12 << 5 | 15) & $FF; the year 26 and the month's bit 3: 26 * 2 + 1.
    EXPECT_EQ(ProdosDateBytes(rom, volume, 4), "D143,53,20,10");
}

TEST(ClockCardsProdos, ProdosReadsMonthDayAndTimeFromTheThunderclock)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(volume, "disks/prodos-2.4.3.po");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/thunderclock.rom");
    AIICardFirmware::SetExtraFolder(firmware.parent_path().string());
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    const std::string date = ProdosDateBytes(rom, volume, 17);
    AIICardFirmware::SetExtraFolder("");
    // Month and day in $BF90 and bit 0 of $BF91, minute, hour.
    ASSERT_EQ(date.rfind("D101,", 0), 0u) << date;
    const size_t comma = date.find(',', 5);
    ASSERT_NE(comma, std::string::npos) << date;
    EXPECT_EQ(std::stoi(date.substr(5, comma - 5)) & 1, 0) << date;
    EXPECT_EQ(date.substr(comma), ",7,9") << date;
}
