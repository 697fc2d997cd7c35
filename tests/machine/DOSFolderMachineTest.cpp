// DOS 3.3 on the emulated II Plus with the System Master in drive 1 and a host folder as
// the diskette in drive 2: what DOS does to the diskette reaches the host files.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "cards/AIICardFirmware.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "media/DisketteFactories.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/QNBFolderDisketteStorage.h"
#include "media/QNBSetDiskPropertiesController.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"
#include "tests/support/TestFiles.h"

using quenby::test::Joined;

namespace fs = std::filesystem;

namespace {

using quenby::test::ReadAll;

void WriteAll(const fs::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

// The drives take the machine lock through the computer.
class FolderMachineLock : public IMachineLock {
public:
    explicit FolderMachineLock(AIIComputer*& computer) : mComputer(computer) {}
    void Lock() override { mComputer->Lock(); }
    void Unlock() override { mComputer->Unlock(); }
    bool IsFrozen() override { return mComputer->IsFrozen(); }

private:
    AIIComputer*& mComputer;
};

// A II Plus with a Disk II card in slot 6 and two drives.
class DiskMachine {
public:
    DiskMachine(const fs::path& rom, std::shared_ptr<RecordingDocument> document)
        : mLock(mRaw), mDrive1(mLock, document, 1), mDrive2(mLock, document, 2)
    {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        prefs.SetSlotContents(6, 1);
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        mComputer.reset(AIIComputer::Create(prefs, 0, {}));
        mRaw = mComputer.get();
        std::vector<uint8_t> picture = BuiltinCharacterPicture();
        mComputer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        mComputer->SetSlowDownWhenIdle(false);
        EXPECT_TRUE(mComputer->AttachDiskDrive(&mDrive1, 6, 1));
        EXPECT_TRUE(mComputer->AttachDiskDrive(&mDrive2, 6, 2));
    }

    // The diskettes take the machine's lock, so they are made once the machine exists.
    IMachineLock& Lock() { return mLock; }

    void Start()
    {
        mComputer->SwitchOn();
        mComputer->SetSpeedMode(1);
    }

    ~DiskMachine()
    {
        mComputer->SwitchOff();
        mComputer->AttachDiskDrive(nullptr, 6, 1);
        mComputer->AttachDiskDrive(nullptr, 6, 2);
    }

    void Run(double seconds)
    {
        uint64_t target = mComputer->GetCycleCount() + uint64_t(seconds * 1023000.0);
        while (mComputer->GetCycleCount() < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Runs until the screen shows the text (or the time is up); true when it did.
    bool RunUntil(const std::string& text, double seconds)
    {
        for (double waited = 0; waited < seconds; waited += 0.25) {
            if (ScreenHas(text))
                return true;
            Run(0.25);
        }
        return ScreenHas(text);
    }

    bool ScreenHas(const std::string& text)
    {
        auto lines = mComputer->GetScreenTextLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::string Screen() { return Joined(mComputer->GetScreenTextLines()); }

    void Paste(const std::string& text)
    {
        std::vector<uint16_t> units(text.begin(), text.end());
        mComputer->GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
    }

    // Types a line and waits until DOS and BASIC are done with it: both motors off and the
    // prompt alone on the last line.
    void TypeLine(const std::string& line, double seconds = 20)
    {
        std::vector<uint16_t> units(line.begin(), line.end());
        units.push_back(0x0D);
        mComputer->GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
        Run(0.5);
        for (double waited = 0; waited < seconds; waited += 0.25) {
            if (!mDrive1.IsMotorOn() && !mDrive2.IsMotorOn() && LastLine() == "]")
                break;
            Run(0.25);
        }
    }

    std::string LastLine()
    {
        auto lines = mComputer->GetScreenTextLines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            std::string trimmed = line->substr(0, line->find_last_not_of(' ') + 1);
            if (!trimmed.empty())
                return trimmed;
        }
        return {};
    }

    void Home() { TypeLine("HOME"); }

    // The machine's state, as a saved document holds it, taken as a closing document takes
    // it: the machine is held still for the save and stays so until it goes, so that a
    // write under way at the save is not finished meanwhile.
    std::vector<uint8_t> SaveState()
    {
        mComputer->Freeze(true);
        AIIStream stream;
        mComputer->Serialize(stream);
        return stream.GetContents();
    }
    // Applied as an opened document applies it: to the machine switched on, held still.
    void RestoreState(const std::vector<uint8_t>& state)
    {
        mComputer->Freeze(true);
        AIIStream stream(state.data(), int(state.size()));
        mComputer->Deserialize(stream);
        mComputer->Unfreeze(false);
    }

    QNBDiskDrive& Drive2() { return mDrive2; }
    QNBDiskDrive& Drive1() { return mDrive1; }

private:
    AIIComputer* mRaw = nullptr;
    FolderMachineLock mLock;
    // The drives go before the computer whose lock they take.
    std::unique_ptr<AIIComputer> mComputer;
    QNBDiskDrive mDrive1;
    QNBDiskDrive mDrive2;
};

class DOSFolderMachineSlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlushSchedulers::Install(&scheduler);
        MainThreadExecutors::Install(&executor);
        fs::path firmware = quenby::test::FindFixture("roms/diskii.rom");
        if (!firmware.empty())
            AIICardFirmware::SetExtraFolder(firmware.parent_path().string());
    }
    void TearDown() override
    {
        // The drives' sound work is dropped unrun: it names the drives' sound objects.
        MainThreadExecutors::Install(nullptr);
        FlushSchedulers::Install(nullptr);
    }

    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
};

// 10 PRINT "HI FROM HOST", as DOS keeps an Applesoft file: its length, then the program
// as it sits at $801 (line link, line number, tokens; PRINT is $BA).
std::vector<uint8_t> ApplesoftProgram()
{
    std::string text = "\"HI FROM HOST\"";
    std::vector<uint8_t> line = {0, 0, 10, 0, 0xBA};
    line.insert(line.end(), text.begin(), text.end());
    line.push_back(0);
    uint16_t next = uint16_t(0x801 + line.size());
    line[0] = uint8_t(next);
    line[1] = uint8_t(next >> 8);
    line.push_back(0);
    line.push_back(0);
    std::vector<uint8_t> file = {uint8_t(line.size()), uint8_t(line.size() >> 8)};
    file.insert(file.end(), line.begin(), line.end());
    return file;
}

} // namespace

TEST_F(DOSFolderMachineSlow, DOSBootsFromTheMasterAndWorksOnAHostFolder)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    int argc = 1;
    char name[] = "machine_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    fs::path folder = quenby::test::TestTempDir() / "hostdisk";
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteAll(folder / "hostprog", ApplesoftProgram());
    WriteAll(folder / "bin2", {0xA9, 0x2A, 0x60});
    std::string text = "HELLO\nWORLD\n";
    WriteAll(folder / "input", std::vector<uint8_t>(text.begin(), text.end()));
    WriteAll(folder / "oldfile", {1, 2, 3});
    // The user's own text files, kept as host text: DOS never writes the first two, and
    // their DOS forms differ from them (a CR LF's CR, UTF-8's bit 7, the rest of a sector).
    const std::vector<std::pair<std::string, std::string>> userTexts = {
        {"crlf.txt", "A\r\nB\r\n"}, {"utf8.txt", "caf\xC3\xA9\n"}, {"plain.txt", "HELLO\n"}};
    for (const auto& [file, text] : userTexts)
        WriteAll(folder / file, std::vector<uint8_t>(text.begin(), text.end()));
    {
        // As the user confirms the folder's types before mounting it.
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
        ASSERT_TRUE(mapping);
        ASSERT_TRUE(mapping->allFilesValid());
        mapping->setDosFileType('A', size_t(mapping->findFilename("HOSTPROG")));
        size_t bin = size_t(mapping->findFilename("BIN2"));
        mapping->setMacFormat(2, bin);
        mapping->setStartingAddress(0x300, bin);
        size_t input = size_t(mapping->findFilename("INPUT"));
        mapping->setDosFileType('T', input);
        mapping->setMacFormat(1, input);
        for (const char* dosName : {"CRLF.TXT", "UTF8.TXT", "PLAIN.TXT"}) {
            size_t index = size_t(mapping->findFilename(dosName));
            mapping->setDosFileType('T', index);
            mapping->setMacFormat(1, index);
        }
        mapping->setAllVerified();
        ASSERT_TRUE(mapping->flush());
    }
    // Files DOS only reads or never touches, as they were before the mount.
    std::map<std::string, quenby::test::HostFileState> untouched;
    for (const char* file : {"crlf.txt", "utf8.txt", "plain.txt", "input", "bin2"})
        untouched[file] = quenby::test::StateOf(folder / file);
    auto expectUntouched = [&](const std::string& when) {
        for (const auto& [file, state] : untouched)
            EXPECT_EQ(quenby::test::StateOf(folder / file), state) << file << " " << when;
    };
    fs::path masterCopy = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    QNBDOSFolderRegistry registry;
    ASSERT_TRUE(registry.registerMountedDOSFolder(folder.string()));

    DiskMachine machine(rom, document);
    {
        auto diskette = CreateDisketteForURL(machine.Lock(), document, masterCopy.string());
        machine.Drive1().InsertDiskette(diskette, true);
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        auto folderDiskette = CreateDisketteForStorage(machine.Lock(), document,
                                                       std::make_unique<QNBFolderDisketteStorage>(*mapping, registry));
        machine.Drive2().InsertDiskette(folderDiskette, true);
    }
    machine.Start();
    ASSERT_TRUE(machine.RunUntil("]", 40)) << machine.Screen();
    machine.Run(1);

    machine.Home();
    machine.TypeLine("CATALOG,D2");
    for (const char* line : {" A 002 HOSTPROG", " B 002 BIN2", " T 002 INPUT", " B 002 OLDFILE", " T 002 CRLF.TXT",
                             " T 002 UTF8.TXT", " T 002 PLAIN.TXT"})
        EXPECT_TRUE(machine.ScreenHas(line)) << line << "\n" << machine.Screen();

    machine.Home();
    machine.TypeLine("RUN HOSTPROG");
    EXPECT_TRUE(machine.ScreenHas("HI FROM HOST")) << machine.Screen();
    machine.Home();
    machine.TypeLine("LOAD HOSTPROG");
    machine.TypeLine("LIST");
    EXPECT_TRUE(machine.ScreenHas("10  PRINT \"HI FROM HOST\"")) << machine.Screen();

    machine.TypeLine("BLOAD BIN2");
    machine.TypeLine("PRINT PEEK(768)+PEEK(769)");
    EXPECT_TRUE(machine.ScreenHas("211")) << machine.Screen();

    machine.Home();
    machine.TypeLine("NEW");
    for (const char* line : {"10 D$=CHR$(4)", "20 PRINT D$;\"OPEN INPUT\"", "30 PRINT D$;\"READ INPUT\"",
                             "40 INPUT A$,B$", "50 PRINT D$;\"CLOSE\"", "60 PRINT \"GOT \";A$;B$"})
        machine.TypeLine(line, 2);
    machine.TypeLine("RUN");
    EXPECT_TRUE(machine.ScreenHas("GOT HELLOWORLD")) << machine.Screen();

    machine.Home();
    machine.TypeLine("NEW");
    machine.TypeLine("10 PRINT 42", 2);
    machine.TypeLine("SAVE PROG");
    machine.TypeLine("BSAVE BIN,A$300,L3");
    machine.TypeLine("DELETE OLDFILE");
    machine.TypeLine("NEW");
    for (const char* line :
         {"10 D$=CHR$(4)", "20 PRINT D$;\"OPEN TXT\"", "30 PRINT D$;\"WRITE TXT\"", "40 PRINT \"LINE ONE\"",
          "50 PRINT \"LINE TWO\"", "60 PRINT D$;\"CLOSE TXT\"", "70 PRINT D$;\"OPEN RND,L32\"",
          "80 PRINT D$;\"WRITE RND,R20\"", "90 PRINT \"REC20\"", "100 PRINT D$;\"CLOSE\""})
        machine.TypeLine(line, 2);
    machine.TypeLine("RUN", 30);
    machine.Home();
    machine.TypeLine("CATALOG");
    std::string catalog = machine.Screen();
    for (const char* line : {" A 002 PROG", " B 002 BIN", " T 002 TXT", " T 002 RND"})
        EXPECT_TRUE(machine.ScreenHas(line)) << line << "\n" << catalog;
    EXPECT_FALSE(machine.ScreenHas("OLDFILE")) << catalog;

    // The 30-second flush: host files follow the diskette; the deleted one stays for now.
    machine.Drive2().FlushDiskette();
    EXPECT_TRUE(fs::exists(folder / "oldfile"));
    auto prog = ReadAll(folder / "PROG");
    ASSERT_GE(prog.size(), 8u);
    EXPECT_EQ(prog[6], 0xBA) << "PRINT token of line 10";
    uint32_t type = 0, creator = 0;
    EXPECT_TRUE(PlatformFiles::GetHFSCodes((folder / "PROG").string(), type, creator));
    EXPECT_EQ(type, FourCharCode("DoSA"));
    EXPECT_EQ(ReadAll(folder / "BIN"), (std::vector<uint8_t>{0xA9, 0x2A, 0x60}));
    EXPECT_TRUE(PlatformFiles::GetHFSCodes((folder / "BIN").string(), type, creator));
    EXPECT_EQ(type, FourCharCode("DoSb"));
    auto txt = ReadAll(folder / "TXT");
    ASSERT_EQ(txt.size(), 256u);
    EXPECT_EQ(std::string(txt.begin(), txt.begin() + 18), "LINE ONE\nLINE TWO\n");
    EXPECT_EQ(txt[18], 0);
    EXPECT_TRUE(PlatformFiles::GetHFSCodes((folder / "TXT").string(), type, creator));
    EXPECT_EQ(type, FourCharCode("TEXT"));
    // Record 20 of 32 bytes starts at 640: the sectors before it are holes that read as zeros.
    auto rnd = ReadAll(folder / "RND");
    ASSERT_EQ(rnd.size(), 768u);
    EXPECT_TRUE(std::all_of(rnd.begin(), rnd.begin() + 640, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(rnd.begin() + 640, rnd.begin() + 646), "REC20\n");
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    EXPECT_EQ(mapping->startingAddressAtIndex(size_t(mapping->findFilename("BIN"))), 0x300);
    EXPECT_EQ(mapping->macFormatAtIndex(size_t(mapping->findFilename("INPUT"))), 1);
    expectUntouched("after the flush");

    // A WRITE from Applesoft changes one of them: that one is written from its DOS file.
    machine.Home();
    machine.TypeLine("NEW");
    for (const char* line : {"10 D$=CHR$(4)", "20 PRINT D$;\"OPEN PLAIN.TXT\"", "30 PRINT D$;\"WRITE PLAIN.TXT\"",
                             "40 PRINT \"CHANGED\"", "50 PRINT D$;\"CLOSE\""})
        machine.TypeLine(line, 2);
    machine.TypeLine("RUN");
    machine.Drive2().FlushDiskette();
    std::vector<uint8_t> changed = {'C', 'H', 'A', 'N', 'G', 'E', 'D', '\n'};
    changed.resize(256, 0);
    EXPECT_EQ(ReadAll(folder / "plain.txt"), changed);
    EXPECT_TRUE(PlatformFiles::GetHFSCodes((folder / "plain.txt").string(), type, creator));
    EXPECT_EQ(type, FourCharCode("TEXT"));
    untouched["plain.txt"] = quenby::test::StateOf(folder / "plain.txt");
    expectUntouched("after the WRITE");

    // Ejection writes the folder for good: the deleted file goes to the Trash.
    machine.Drive2().EjectDiskette(true);
    EXPECT_FALSE(fs::exists(folder / "oldfile"));
    for (const char* file : {"PROG", "BIN", "TXT", "RND", "hostprog", "bin2", "input"})
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    expectUntouched("after the ejection");
    EXPECT_FALSE(registry.isDOSFolderRegistered(folder.string()));
    EXPECT_GE(document->invalidations.load(), 2);
}

TEST_F(DOSFolderMachineSlow, DOSBootsFromAnImageWithVolumeSeventeen)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    fs::path copy = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "volume17.dsk");
    QNBSetDiskPropertiesController({}).Apply({copy.string()}, "17", QNBSetDiskPropertiesController::CheckState::kOn);
    DiskMachine machine(rom, document);
    {
        auto diskette = CreateDisketteForURL(machine.Lock(), document, copy.string());
        EXPECT_TRUE(diskette->IsWriteProtected());
        machine.Drive1().InsertDiskette(diskette, true);
    }
    machine.Start();
    ASSERT_TRUE(machine.RunUntil("]", 40)) << machine.Screen();
    machine.Run(1);
    machine.Home();
    machine.TypeLine("CATALOG");
    EXPECT_TRUE(machine.ScreenHas("DISK VOLUME 017")) << machine.Screen();
}

// A machine saved with its state while a host folder is its DOS 3.3 diskette opens with
// the folder in the drive, as DOS left it: a SAVE done before the state loads back, and a
// SAVE the state caught goes on and leaves in the folder what the same SAVE left there
// when nothing stopped it.
TEST_F(DOSFolderMachineSlow, AMachineStateKeepsItsFolderDisketteAndASaveItCaughtGoesOn)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    std::string program;
    for (int line = 1; line <= 20; ++line)
        program += std::to_string(10 + line) + " REM LINE " + std::to_string(line) +
                   " OF A PROGRAM SO THAT THE SAVE TAKES A WHILE\r";
    std::vector<uint8_t> uncaught;
    for (const bool caught : {false, true}) {
        SCOPED_TRACE(caught ? "a SAVE caught by the state" : "a SAVE done before the state");
        const fs::path folder = quenby::test::TestTempDir() / (caught ? "caught" : "done");
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path masterCopy =
            quenby::test::CopyFixture("disks/dos33-system-master.dsk", caught ? "caught.dsk" : "done.dsk");
        std::vector<uint8_t> state;
        {
            DiskMachine machine(rom, document);
            auto diskette = CreateDisketteForURL(machine.Lock(), document, masterCopy.string());
            machine.Drive1().InsertDiskette(diskette, true);
            // Mounted as the application mounts it.
            auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
            ASSERT_TRUE(QNBDOSFolderRegistry::Default().registerMountedDOSFolder(folder.string()));
            auto folderDiskette =
                CreateDisketteForStorage(machine.Lock(), document, std::make_unique<QNBFolderDisketteStorage>(*mapping));
            machine.Drive2().InsertDiskette(folderDiskette, true);
            machine.Start();
            ASSERT_TRUE(machine.RunUntil("]", 40)) << machine.Screen();
            machine.Run(1);
            machine.Home();
            machine.Paste(program);
            ASSERT_TRUE(machine.RunUntil("30 REM LINE 20", 30)) << machine.Screen();
            machine.Run(0.5);
            if (!caught) {
                machine.TypeLine("SAVE N6,D2");
            } else {
                // The state is taken once DOS has written to the folder's diskette for a
                // while, with the SAVE under way.
                machine.Paste("SAVE N6,D2\r");
                for (double waited = 0; waited < 30 && !machine.Drive2().GetDiskette()->IsModified(); waited += 0.01)
                    machine.Run(0.01);
                machine.Run(0.3);
                ASSERT_TRUE(machine.Drive2().IsMotorOn()) << "the SAVE is under way";
            }
            state = machine.SaveState();
        }
        // The machine closed, its folder written back as the SAVE stood.
        if (caught) {
            EXPECT_NE(ReadAll(folder / "N6"), uncaught) << "the state caught the SAVE before its end";
        }
        // The same machine is opened again with the state.
        DiskMachine machine(rom, document);
        machine.Start();
        machine.RestoreState(state);
        ASSERT_TRUE(machine.Drive2().HasDiskette());
        EXPECT_TRUE(machine.Drive2().IsFolderDiskette());
        machine.TypeLine("", 30);
        EXPECT_FALSE(machine.ScreenHas("ERROR")) << machine.Screen();
        machine.Home();
        machine.TypeLine("CATALOG,D2");
        EXPECT_TRUE(machine.ScreenHas(" N6")) << machine.Screen();
        machine.TypeLine("NEW");
        machine.TypeLine("LOAD N6");
        machine.Home();
        machine.TypeLine("LIST 30");
        EXPECT_TRUE(machine.ScreenHas("30  REM  LINE 20 OF A PROGRAM")) << machine.Screen();
        machine.Drive2().EjectDiskette(true);
        const std::vector<uint8_t> saved = ReadAll(folder / "N6");
        EXPECT_GT(saved.size(), 20u * 50u);
        if (!caught) {
            uncaught = saved;
        } else {
            EXPECT_EQ(saved, uncaught) << "the SAVE caught by the state ends as one nothing stopped";
        }
    }
}
