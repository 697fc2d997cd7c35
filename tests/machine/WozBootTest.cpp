// WOZ diskettes in a Disk II on a real II Plus ROM: DOS 3.3 and ProDOS boot from bit-stream
// images through the card's shift register, and what DOS writes survives a save and a boot.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/core/WozDiskImage.h"
#include "platform/ComputerLock.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"
#include "tests/support/TestFiles.h"

using quenby::test::Joined;

namespace fs = std::filesystem;

namespace {

using quenby::test::ReadAll;

constexpr double kCyclesPerSecond = 1023000.0;

bool Has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A BASIC waiting for a line: a line that is the prompt alone (the cursor shows as a space),
// after the line that holds `after` when that is given.
bool PromptAfter(const std::vector<std::string>& lines, const std::string& after = {})
{
    size_t from = 0;
    if (!after.empty()) {
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return line.find(after) != std::string::npos; });
        if (found == lines.end())
            return false;
        from = size_t(found - lines.begin()) + 1;
    }
    return std::any_of(lines.begin() + long(from), lines.end(),
                       [](const std::string& line) { return quenby::test::Trimmed(line) == "]"; });
}

// DOS 3.3 booted the System Master: its HELLO ends with the copyright line and the prompt.
// (Before the boot the screen shows whatever power-on left in memory.)
bool DOSReady(const std::vector<std::string>& lines) { return PromptAfter(lines, "COPYRIGHT APPLE COMPUTER"); }

// A II Plus with its language card and a Disk II in slot 6, drive 1 holding a diskette.
class WozMachine {
public:
    WozMachine(const fs::path& rom, const fs::path& disk, std::shared_ptr<RecordingDocument> document)
    {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        prefs.SetSlotContents(6, AIICardDiskII);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        mComputer.reset(AIIComputer::Create(prefs, 0, {}));
        mLock = std::make_unique<ComputerLock>(*mComputer);
        mDrive = std::make_unique<QNBDiskDrive>(*mLock, document, 1);
        auto diskette = CreateDisketteForURL(*mLock, document, disk.string());
        mDrive->InsertDiskette(diskette, true);
        EXPECT_TRUE(mComputer->AttachDiskDrive(mDrive.get(), 6, 1));
        mComputer->SetSlowDownWhenIdle(false);
        mComputer->SwitchOn();
        mComputer->SetSpeedMode(1);
    }
    ~WozMachine()
    {
        mComputer->SwitchOff();
        mComputer->DetachAllDevices();
        mDrive.reset();
        mComputer.reset();
    }

    // Runs until the screen satisfies the test, or the emulated seconds are over.
    bool RunUntil(double seconds, const std::function<bool(const std::vector<std::string>&)>& done)
    {
        const uint64_t end = mComputer->GetCycleCount() + uint64_t(seconds * kCyclesPerSecond);
        while (mComputer->GetCycleCount() < end) {
            if (done(mComputer->GetScreenTextLines()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done(mComputer->GetScreenTextLines());
    }
    void Type(const std::string& text)
    {
        std::vector<uint16_t> units(text.begin(), text.end());
        mComputer->GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
    }
    std::vector<std::string> Screen() { return mComputer->GetScreenTextLines(); }
    QNBDiskDrive& Drive() { return *mDrive; }

private:
    std::unique_ptr<AIIComputer> mComputer;
    std::unique_ptr<ComputerLock> mLock;
    std::unique_ptr<QNBDiskDrive> mDrive;
};

class WozBootSlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlushSchedulers::Install(&scheduler);
        MainThreadExecutors::Install(&executor);
    }
    void TearDown() override
    {
        executor.RunPending();
        MainThreadExecutors::Install(nullptr);
        FlushSchedulers::Install(nullptr);
    }

    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
};

// The file names of a DOS 3.3 catalog in a DOS-order image, high bits stripped.
std::vector<std::string> CatalogNames(const std::vector<uint8_t>& image)
{
    std::vector<std::string> names;
    auto sector = [&](int track, int s) { return image.data() + (track * 16 + s) * 256; };
    int track = sector(17, 0)[1], s = sector(17, 0)[2];
    for (int guard = 0; track != 0 && guard < 32; ++guard) {
        const uint8_t* catalog = sector(track, s);
        for (int entry = 0; entry < 7; ++entry) {
            const uint8_t* e = catalog + 11 + entry * 35;
            if (e[0] == 0 || e[0] == 0xFF)
                continue;
            std::string name;
            for (int i = 3; i < 33; ++i)
                name += char(e[i] & 0x7F);
            names.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        }
        track = catalog[1];
        s = catalog[2];
    }
    return names;
}

} // namespace

TEST_F(WozBootSlow, Dos33BootsCatalogsAndKeepsASavedFile)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(woz, "disks/dos33-system-master.woz");
    AIICardFirmware::SetExtraFolder(firmware.parent_path().string());
    fs::path copy = quenby::test::CopyFixture("disks/dos33-system-master.woz", "master.woz");
    {
        WozMachine machine(rom, copy, document);
        ASSERT_TRUE(machine.RunUntil(30, DOSReady)) << Joined(machine.Screen());
        machine.Type("CATALOG\r");
        ASSERT_TRUE(machine.RunUntil(10, [](const auto& lines) { return Has(lines, "COPYA") && Has(lines, "FID"); }))
            << Joined(machine.Screen());
        EXPECT_TRUE(Has(machine.Screen(), "DISK VOLUME 254")) << Joined(machine.Screen());

        machine.Type("NEW\r10 PRINT \"WRITTEN BY BITS\"\rSAVE WOZTEST\r");
        ASSERT_TRUE(machine.RunUntil(20, [](const auto& lines) {
            return PromptAfter(lines, "SAVE WOZTEST");
        })) << Joined(machine.Screen());
        machine.RunUntil(3, [](const auto&) { return false; }); // the motor runs on, then stops
        ASSERT_NO_THROW(machine.Drive().EjectDiskette(true));
        EXPECT_FALSE(machine.Drive().HasDiskette());
    }
    EXPECT_GE(document->invalidations, 1);

    // The written image decodes as a DOS disk that holds the new file beside the old ones.
    std::optional<std::vector<uint8_t>> sectors = WozDiskImage(ReadAll(copy)).dosDecoded();
    ASSERT_TRUE(sectors.has_value());
    std::vector<std::string> names = CatalogNames(*sectors);
    EXPECT_NE(std::find(names.begin(), names.end(), "WOZTEST"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "COPYA"), names.end());

    WozMachine again(rom, copy, document);
    ASSERT_TRUE(again.RunUntil(30, DOSReady)) << Joined(again.Screen());
    again.Type("RUN WOZTEST\r");
    EXPECT_TRUE(again.RunUntil(10, [](const auto& lines) { return Has(lines, "WRITTEN BY BITS"); }))
        << Joined(again.Screen());
}

TEST_F(WozBootSlow, ProdosBootsIntoItsSelectorAndStartsBasic)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(woz, "disks/prodos-2.4.3.woz");
    AIICardFirmware::SetExtraFolder(firmware.parent_path().string());
    fs::path copy = quenby::test::CopyFixture("disks/prodos-2.4.3.woz", "prodos.woz");
    WozMachine machine(rom, copy, document);
    ASSERT_TRUE(machine.RunUntil(30, [](const auto& lines) { return Has(lines, "BASIC.SYSTEM"); }))
        << Joined(machine.Screen());
    machine.Type("BB\r");
    EXPECT_TRUE(machine.RunUntil(30, [](const auto& lines) { return PromptAfter(lines, "PRODOS BASIC"); }))
        << Joined(machine.Screen());
}

// The headless runner opens a ".woz" disk through the diskette factory as the application
// does; a WOZ 2 file is refused with the diskette's code for a later version of the format.
TEST(HeadlessWozSlow, RunnerBootsAWozDiskAndRefusesWoz2)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(woz, "disks/dos33-system-master.woz");
    quenby::headless::Options options;
    options.model = 1;
    options.rom = rom.string();
    options.firmwareDir = firmware.parent_path().string();
    options.disk = quenby::test::CopyFixture("disks/dos33-system-master.woz", "runner.woz").string();
    std::string error;
    {
        std::unique_ptr<quenby::headless::HeadlessMachine> machine = quenby::headless::HeadlessMachine::Build(options, error);
        ASSERT_TRUE(machine) << error;
        for (int second = 0; second < 30 && !DOSReady(machine->ScreenLines()); ++second)
            machine->Run(1.0);
        ASSERT_TRUE(DOSReady(machine->ScreenLines())) << Joined(machine->ScreenLines());
        machine->Type("CATALOG\\r");
        machine->Run(3.0);
        EXPECT_TRUE(Has(machine->ScreenLines(), "COPYA")) << Joined(machine->ScreenLines());
    }

    std::vector<uint8_t> bytes = ReadAll(woz);
    bytes[3] = '2';
    fs::path woz2 = quenby::test::TestTempDir() / "version2.woz";
    std::ofstream(woz2, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    options.disk = woz2.string();
    EXPECT_FALSE(quenby::headless::HeadlessMachine::Build(options, error));
    EXPECT_NE(error.find("Code=13"), std::string::npos) << error;
}
