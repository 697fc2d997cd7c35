// The default machines' cards on a fresh install, where no card image is in the ROM
// folders: BASIC prints through the Grappler+ of the IIe, PR#3 gives the II Plus's
// 80-column card its screen, and ProDOS takes the date from the IIe's Thunderclock; each
// also with the real image where the fixtures hold it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "cards/IAIIPrinter.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/ComputerLock.h"
#include "platform/FlushScheduler.h"
#include "tests/cards/ClockTestTime.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tools/HeadlessRunner.h"

using quenby::test::Joined;
using quenby::test::ScreenHas;

namespace {

constexpr int kOwnFirmwareIIPlus = 1;
constexpr int kOwnFirmwareIIe = 2;

// A printer that keeps what it gets, 7-bit.
class OwnFirmwarePrinter final : public IAIIPrinter {
public:
    bool IsOnline() override { return true; }
    bool PrintChar(uint8_t character) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mText.push_back(char(character));
        return true;
    }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mText;
    }

private:
    std::mutex mMutex;
    std::string mText;
};

// A model's default configuration, every card in its place, on the fixture's ROM. The card
// images come from the given folder, or from nowhere (the test's home has no ROM folder).
class FreshMachine {
public:
    FreshMachine(int model, const std::filesystem::path& rom, const std::string& firmwareFolder = {})
    {
        AIICardFirmware::SetExtraFolder(firmwareFolder);
        AIIPrefs prefs(model);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        computer.reset(AIIComputer::Create(prefs, 0, {}));
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        computer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        computer->Set80ColumnCharacterSet(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        computer->SetSlowDownWhenIdle(false);
    }
    ~FreshMachine()
    {
        computer->SwitchOff();
        if (mDrive) {
            mDrive->EjectDisketteDiscardingChanges(true);
            computer->AttachDiskDrive(nullptr, 6, 1);
            mDrive.reset();
            FlushSchedulers::Install(nullptr);
        }
        computer->DetachAllDevices();
        AIICardFirmware::SetExtraFolder("");
    }
    void SwitchOn()
    {
        computer->SwitchOn();
        computer->SetSpeedMode(1);
    }
    void Run(double seconds)
    {
        const uint64_t target = computer->GetCycleCount() + uint64_t(seconds * 1023000.0);
        while (computer->GetCycleCount() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    void Type(const std::string& text)
    {
        std::vector<uint16_t> units(text.begin(), text.end());
        computer->GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
    }
    // The Disk II in slot 6 has no diskette: RESET stops its wait and leaves BASIC.
    void ResetIntoBASIC()
    {
        Run(0.5);
        computer->GetKeyboardFeed()->PressReset(0, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        computer->GetKeyboardFeed()->ReleaseReset();
    }
    // A diskette in drive 1 of the Disk II in slot 6 (before SwitchOn).
    void InsertInSlot6(const std::filesystem::path& image)
    {
        FlushSchedulers::Install(&mFlushes); // the test never waits the 30 s of a flush
        mLock = std::make_unique<ComputerLock>(*computer);
        mDrive = std::make_unique<QNBDiskDrive>(*mLock, std::weak_ptr<IMachineDocument>(), 1);
        computer->AttachDiskDrive(mDrive.get(), 6, 1);
        std::unique_ptr<QNBDiskette> diskette =
            CreateDisketteForURL(*mLock, std::weak_ptr<IMachineDocument>(), image.string());
        mDrive->InsertDiskette(diskette, true);
    }
    std::vector<std::string> Lines() { return computer->GetScreenTextLines(); }
    // Runs until a line starts with prefix, for at most `seconds` of emulated time.
    bool RunUntilLine(const std::string& prefix, double seconds)
    {
        for (double spent = 0; spent < seconds; spent += 0.1) {
            for (const std::string& line : Lines())
                if (line.rfind(prefix, 0) == 0)
                    return true;
            Run(0.1);
        }
        return false;
    }
    // Runs until the screen's last line that starts with prefix has the prompt on a line
    // below it (BASIC is then done with it), for at most `seconds` of emulated time.
    bool RunUntilLineThenPrompt(const std::string& prefix, double seconds)
    {
        for (double spent = 0; spent < seconds; spent += 0.1) {
            const std::vector<std::string> lines = Lines();
            for (size_t i = lines.size(); i-- > 0;) {
                if (lines[i].rfind(prefix, 0) != 0)
                    continue;
                for (size_t below = i + 1; below < lines.size(); ++below)
                    if (lines[below].rfind("]", 0) == 0)
                        return true;
                break;
            }
            Run(0.1);
        }
        return false;
    }

    std::unique_ptr<AIIComputer> computer;

private:
    ManualFlushScheduler mFlushes;
    std::unique_ptr<ComputerLock> mLock;
    std::unique_ptr<QNBDiskDrive> mDrive; // goes before the computer
};

} // namespace

TEST(OwnCardFirmwareSlow, BasicPrintsThroughTheGrapplerOfTheDefaultIIe)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    OwnFirmwarePrinter printer;
    FreshMachine machine(kOwnFirmwareIIe, rom);
    ASSERT_EQ(AIIPrefs(kOwnFirmwareIIe).GetSlotContents(1), AIICardGrapplerPlus);
    ASSERT_TRUE(machine.computer->AttachPrinter(&printer, 1));
    machine.SwitchOn();
    machine.ResetIntoBASIC();
    machine.Run(1.0);
    ASSERT_TRUE(ScreenHas(machine.Lines(), "]")) << Joined(machine.Lines());

    machine.Type("PR#1\rPRINT \"HELLO\"\r");
    // The screen shows what goes to the printer, and the prompt comes back after it.
    EXPECT_TRUE(machine.RunUntilLineThenPrompt("HELLO", 10)) << Joined(machine.Lines());
    // The printer got the command line typed after PR#1 and the text, bit 7 cleared, each
    // line ended by a return and a line feed.
    EXPECT_NE(printer.Text().find("PRINT \"HELLO\"\r\nHELLO\r\n"), std::string::npos) << printer.Text();

    machine.Type("PR#0\rPRINT \"AFTER\"\r");
    EXPECT_TRUE(machine.RunUntilLineThenPrompt("AFTER", 10)) << Joined(machine.Lines());
    EXPECT_EQ(printer.Text().find("AFTER\r"), std::string::npos) << printer.Text();
}

TEST(OwnCardFirmwareSlow, PR3GivesTheIIPlusItsEightyColumnScreen)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    FreshMachine machine(kOwnFirmwareIIPlus, rom);
    ASSERT_EQ(AIIPrefs(kOwnFirmwareIIPlus).GetSlotContents(3), AIICard80Column);
    machine.SwitchOn();
    machine.ResetIntoBASIC();
    machine.Run(1.0);
    ASSERT_TRUE(ScreenHas(machine.Lines(), "]")) << Joined(machine.Lines());
    ASSERT_TRUE(machine.computer->IsShowingBuiltInVideo());

    // 85 digits: the first 80 fill the first row, the rest wrap.
    machine.Type("PR#3\rFOR I=1 TO 85:PRINT CHR$(48+I-INT(I/10)*10);:NEXT:PRINT\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("12345", 10)) << Joined(machine.Lines());
    EXPECT_TRUE(machine.computer->IsShowing80ColumnVideo());
    std::vector<std::string> lines = machine.Lines();
    ASSERT_EQ(lines.size(), 24u);
    ASSERT_EQ(lines[0].size(), 80u);
    std::string digits;
    for (int i = 1; i <= 80; ++i)
        digits += char('0' + i % 10);
    // The screen was cleared: after BASIC's return the prompt and the command stand at
    // the top.
    EXPECT_EQ(quenby::test::Trimmed(lines[0]), "") << Joined(lines);
    EXPECT_EQ(quenby::test::Trimmed(lines[1]).rfind("]FOR I=1 TO 85", 0), 0u) << Joined(lines);
    EXPECT_EQ(lines[2], digits) << Joined(lines);
    EXPECT_EQ(quenby::test::Trimmed(lines[3]), "12345") << Joined(lines);

    // A backspace typed into the line takes the character back on the screen as well.
    machine.Type("PRINT \"ABX\bC\"\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("ABC", 10)) << Joined(machine.Lines());
    EXPECT_TRUE(ScreenHas(machine.Lines(), "]PRINT \"ABC\"")) << Joined(machine.Lines());

    // 30 more lines scroll the screen: the last ones stay, the first rows are gone.
    machine.Type("FOR I=1 TO 30:PRINT \"LINE \";I:NEXT\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("LINE 30", 20)) << Joined(machine.Lines());
    lines = machine.Lines();
    EXPECT_FALSE(ScreenHas(lines, digits)) << Joined(lines);
    EXPECT_TRUE(ScreenHas(lines, "LINE 10")) << Joined(lines);
    EXPECT_EQ(quenby::test::Trimmed(lines[23]), "]") << Joined(lines);

    // Ctrl-L clears the screen and homes the cursor; Ctrl-Y homes it.
    machine.Type("PRINT CHR$(12);\"TOP\";CHR$(25);\"X\"\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("XOP", 10)) << Joined(machine.Lines());
    lines = machine.Lines();
    EXPECT_EQ(quenby::test::Trimmed(lines[0]), "XOP") << Joined(lines);
    EXPECT_FALSE(ScreenHas(lines, "LINE")) << Joined(lines);

    // A program's INPUT reads its line through the card.
    machine.Type("10 INPUT A$:PRINT \"GOT \";A$\rRUN\rEIGHTY\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("GOT EIGHTY", 10)) << Joined(machine.Lines());

    // PR#0 leaves the card: the 40-column screen shows again and takes the output.
    machine.Type("PR#0\rPRINT \"FORTY\"\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("FORTY", 10)) << Joined(machine.Lines());
    EXPECT_TRUE(machine.computer->IsShowingBuiltInVideo());
    EXPECT_EQ(machine.Lines()[0].size(), 40u);

    // So does IN#0, at the next character printed.
    machine.Type("PR#3\rIN#0\rPRINT \"AGAIN\"\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("AGAIN", 10)) << Joined(machine.Lines());
    EXPECT_TRUE(machine.computer->IsShowingBuiltInVideo());
}

namespace {

// ProDOS 2.4.3 from the Disk II of a default IIe, with the host's clock at 5 March 2024
// 09:07: BASIC.SYSTEM creates a folder, and CAT dates it (without a clock: "<NO DATE>"). ProDOS's own Thunderclock driver
// takes the year from the weekday, which its table of years places in 2024.
std::string CatalogLineOfANewFolder(const std::string& firmwareFolder)
{
    quenby::test::FixedHostTime time(quenby::test::UtcTime(2024, 3, 5, 9, 7, 3));
    const std::filesystem::path rom = quenby::test::FindFixture("roms/apple2e-enhanced.rom");
    const std::filesystem::path volume = quenby::test::CopyFixture("disks/prodos-2.4.3.po");
    FreshMachine machine(kOwnFirmwareIIe, rom, firmwareFolder);
    EXPECT_EQ(AIIPrefs(kOwnFirmwareIIe).GetSlotContents(7), AIICardThunderclock);
    machine.InsertInSlot6(volume);
    machine.SwitchOn();
    // The selector: B picks BITSY.BOOT, a second B BASIC.SYSTEM, Return starts it (one key
    // at a time: the selector reads each before the next).
    EXPECT_TRUE(machine.RunUntilLine("- BASIC.SYSTEM", 30)) << Joined(machine.Lines());
    machine.Run(0.3);
    for (const char* key : {"B", "B", "\r"}) {
        machine.Type(key);
        machine.Run(0.3);
    }
    EXPECT_TRUE(machine.RunUntilLine("]", 30)) << Joined(machine.Lines());
    machine.Type("CREATE TODAY\rCAT\r");
    EXPECT_TRUE(machine.RunUntilLine("BLOCKS FREE", 30)) << Joined(machine.Lines());
    for (const std::string& line : machine.Lines())
        if (line.find("TODAY") != std::string::npos && line.find("DIR") != std::string::npos)
            return line;
    ADD_FAILURE() << Joined(machine.Lines());
    return {};
}

} // namespace

TEST(OwnCardFirmwareSlow, ProdosDatesFilesByTheThunderclockOfTheDefaultIIe)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(volume, "disks/prodos-2.4.3.po");
    const std::string line = CatalogLineOfANewFolder({});
    EXPECT_NE(line.find(" 5-MAR-24"), std::string::npos) << line;
}

TEST(OwnCardFirmwareSlow, ProdosDatesFilesByTheThunderclocksOwnImage)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(volume, "disks/prodos-2.4.3.po");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/thunderclock.rom");
    const std::string line = CatalogLineOfANewFolder(firmware.parent_path().string());
    EXPECT_NE(line.find(" 5-MAR-24"), std::string::npos) << line;
}

// DOS 3.3 keeps the hooks for itself and hands the cards theirs for each call: CATALOG
// lists into the 80-column screen, and PR#1 then takes BASIC's output to the printer, the
// 80-column card giving the keyboard and the screen back.
TEST(OwnCardFirmwareSlow, DOSHandsTheHooksToTheCards)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    OwnFirmwarePrinter printer;
    FreshMachine machine(kOwnFirmwareIIPlus, rom);
    machine.InsertInSlot6(quenby::test::CopyFixture("disks/dos33-system-master.dsk"));
    ASSERT_TRUE(machine.computer->AttachPrinter(&printer, 1));
    machine.SwitchOn();
    ASSERT_TRUE(machine.RunUntilLine("COPYRIGHT APPLE", 30)) << Joined(machine.Lines());
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("COPYRIGHT APPLE", 10)) << Joined(machine.Lines());

    machine.Type("PR#3\rCATALOG\r");
    ASSERT_TRUE(machine.RunUntilLine("*A 003 HELLO", 10)) << Joined(machine.Lines());
    EXPECT_TRUE(machine.computer->IsShowing80ColumnVideo());
    EXPECT_EQ(machine.Lines()[0].size(), 80u);
    // The catalog fills the screen and waits for a key before its last lines.
    machine.Type(" ");
    ASSERT_TRUE(machine.RunUntilLine("*B 007 BOOT13", 10)) << Joined(machine.Lines());

    machine.Type("PR#1\rPRINT \"HI\"\r");
    ASSERT_TRUE(machine.RunUntilLineThenPrompt("HI", 10)) << Joined(machine.Lines());
    EXPECT_TRUE(machine.computer->IsShowingBuiltInVideo());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (printer.Text().find("HI\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
        machine.Run(0.1);
    EXPECT_NE(printer.Text().find("PRINT \"HI\"\r\nHI\r\n"), std::string::npos) << printer.Text();
}

namespace {

// The row whose text, without its trailing spaces, is the line; -1 when none is.
int RowOf(const std::vector<std::string>& lines, const std::string& line)
{
    for (size_t row = 0; row < lines.size(); ++row)
        if (quenby::test::Trimmed(lines[row]) == line)
            return int(row);
    return -1;
}

} // namespace

// What the card shows of a line typed into BASIC is what BASIC received: the Return that
// ends the line clears the rest of it, as the monitor does on its own screen, while a
// Return that GET reads leaves the screen alone. A line that ends beyond column 40 on the
// lower rows leaves the card's state alone too (the monitor's line base plus CH falls on
// the screen holes there). The same with DOS between BASIC and the card.
TEST(OwnCardFirmwareSlow, TheCardsInputLineShowsWhatBasicReceived)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    for (const bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "DOS 3.3" : "BASIC alone");
        FreshMachine machine(kOwnFirmwareIIPlus, rom);
        if (dos) {
            machine.InsertInSlot6(quenby::test::CopyFixture("disks/dos33-system-master.dsk"));
            machine.SwitchOn();
            ASSERT_TRUE(machine.RunUntilLine("COPYRIGHT APPLE", 30)) << Joined(machine.Lines());
            ASSERT_TRUE(machine.RunUntilLineThenPrompt("COPYRIGHT APPLE", 10)) << Joined(machine.Lines());
        } else {
            machine.SwitchOn();
            machine.ResetIntoBASIC();
            machine.Run(1.0);
        }
        machine.Type("PR#3\r");
        machine.Run(0.5);
        ASSERT_TRUE(machine.computer->IsShowing80ColumnVideo());

        // Two left arrows and a 9 over the 2: BASIC gets PRINT 19.
        machine.Type("PRINT 123\b\b9\r");
        ASSERT_TRUE(machine.RunUntilLineThenPrompt("19", 10)) << Joined(machine.Lines());
        std::vector<std::string> lines = machine.Lines();
        EXPECT_NE(RowOf(lines, "]PRINT 19"), -1) << Joined(lines);

        // GET takes the Return with the cursor in the middle of a line.
        machine.Type("NEW\r10 PRINT \"ABCDEF\";:HTAB 3:GET A$:PRINT:PRINT \"KEY \";ASC(A$)\rRUN\r\r");
        ASSERT_TRUE(machine.RunUntilLineThenPrompt("KEY 13", 10)) << Joined(machine.Lines());
        lines = machine.Lines();
        EXPECT_NE(RowOf(lines, "ABCDEF"), -1) << Joined(lines);

        // A line of 43 characters, prompt included, on row 16 (BASIC prints an empty line
        // before its prompt). Slot 3 keeps the low byte of its display start at $047B.
        const std::string line = "REM " + std::string(38, 'X');
        machine.Type("VTAB 16\r" + line + "\r");
        ASSERT_TRUE(machine.RunUntilLineThenPrompt("]" + line, 10)) << Joined(machine.Lines());
        lines = machine.Lines();
        EXPECT_EQ(RowOf(lines, "]" + line), 16) << Joined(lines);
        EXPECT_EQ(quenby::test::Trimmed(lines[18]), "]") << Joined(lines);
    }
}
