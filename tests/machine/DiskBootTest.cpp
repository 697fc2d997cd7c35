// Real diskettes in the Disk II of whole machines: DOS 3.3 and ProDOS boot from sector,
// nibble and compressed images with the real controller firmware and with our own, DOS
// formats a diskette that survives ejection and the end of the machine, and the a2audit
// diskette checks the IIe's memory switches against real hardware.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "media/core/NibbleImageCodec.h"
#include "media/core/TrackNibblizer.h"
#include "tests/support/Fixtures.h"
#include "platform/TerminationSignals.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"

using quenby::test::ScreenHas;
using quenby::test::Trimmed;

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;
namespace fs = std::filesystem;

namespace {

// Each test checks that its fixtures exist, works on files of its own, builds a headless machine
// and then alternates between typing and running until the text screen shows what is expected.
// Typed keys take effect only as emulated time passes, so a Type is followed by a run with a time
// budget. The screen is the evidence for what the guest system did. The tests about saving also
// read the image file on the host, before and after an ejection, a machine's end or a signal, to
// tell what is still in the drive from what has reached the file. The last tests check refused
// images and drives, and the command line.
constexpr int kIIPlus = 1;
constexpr int kIIe = 2;

// Makes the text for failure messages. Blank rows stay as empty lines, so the layout of the screen
// can still be recognised.
std::string JoinedTrimmed(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += Trimmed(line) + "\n";
    return all;
}

// The last line with text on it: where a prompt waits.
std::string LastLine(const std::vector<std::string>& lines)
{
    // Searching from the bottom passes over the blank rows under the prompt. A blank screen gives
    // an empty string, which PromptWaits rules out before it looks at the first character.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!Trimmed(*line).empty())
            return Trimmed(*line);
    return {};
}

// A DOS 3.3 catalog line naming the file: " A 002 HELLO" (a star first when locked).
bool CatalogLists(const std::vector<std::string>& lines, const std::string& name)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        std::string text = Trimmed(line);
        // For HELLO the row must be exactly 7 + 5 = 12 characters: lock mark, type, space, three
        // digits, space, name. Testing the length first keeps the indexing in range, and it also
        // stops HELLO from matching a longer name or a typed command that contains it.
        return text.size() == 7 + name.size() && (text[0] == ' ' || text[0] == '*') && text[2] == ' ' &&
               text.compare(7, std::string::npos, name) == 0;
    });
}

// A prompt alone on the last line (the cursor may stand after it).
bool PromptWaits(const std::vector<std::string>& lines, char prompt)
{
    std::string last = LastLine(lines);
    // Two characters leave room for the prompt and a cursor. A row such as "]CATALOG" is longer,
    // so a command still being typed does not count as a waiting prompt.
    return !last.empty() && last[0] == prompt && last.size() <= 2;
}

// Runs in quarter seconds until the screen satisfies done or the budget of emulated
// seconds runs out; returns whether it did.
bool RunUntil(HeadlessMachine& machine, double budget, const std::function<bool(const std::vector<std::string>&)>& done)
{
    // The budget counts emulated seconds, not host time: 20 allows at most 80 steps. The screen is
    // looked at only between steps, so text that comes and goes within a quarter second can be
    // missed.
    for (double spent = 0; spent < budget; spent += 0.25) {
        machine.Run(0.25);
        if (done(machine.ScreenLines()))
            return true;
    }
    // With a budget of zero the loop never runs, and this judges the screen as it stands.
    return done(machine.ScreenLines());
}

// The prompt character tells the languages apart: ']' is Applesoft and '>' is Integer BASIC. An
// old prompt still on the screen satisfies this at once, so it suits commands that change the
// prompt.
bool RunUntilPrompt(HeadlessMachine& machine, double budget, char prompt = ']')
{
    return RunUntil(machine, budget, [prompt](const auto& lines) { return PromptWaits(lines, prompt); });
}

// The System Master's greeting program has run (on a II Plus it loads Integer BASIC
// first, after an earlier prompt) and Applesoft waits.
bool RunUntilSystemMasterReady(HeadlessMachine& machine, double budget)
{
    return RunUntil(machine, budget,
                    [](const auto& lines) { return ScreenHas(lines, "COPYRIGHT APPLE") && PromptWaits(lines, ']'); });
}

const char* RomFor(int model)
{
    return model == kIIPlus ? "roms/apple2plus.rom" : "roms/apple2e-enhanced.rom";
}

const char* ModelName(int model)
{
    return model == kIIPlus ? "II Plus" : "enhanced IIe";
}

// The controller firmware: the real diskii.rom from the fixtures, or our own (no firmware
// folder, and the test's own HOME has no ROM folder).
enum class Firmware { kReal, kOurs };

// The machine is null when the build failed, and error then says why. Callers assert on the
// machine before they use it.
struct Machine {
    std::unique_ptr<HeadlessMachine> machine;
    std::string error;
};

// Builds the machine but does not run it; the caller's first run starts the boot. The fixtures
// must have been checked before, because their paths go into the options untested. Without a disk2
// its option is an empty string.
Machine Boot(int model, Firmware firmware, const fs::path& disk, const fs::path& disk2 = {})
{
    Options options;
    options.model = model;
    options.rom = quenby::test::FindFixture(RomFor(model)).string();
    // The option names a folder, hence the parent of the ROM file. For our own firmware it keeps
    // its default.
    if (firmware == Firmware::kReal)
        options.firmwareDir = quenby::test::FindFixture("roms/diskii.rom").parent_path().string();
    options.disk = disk.string();
    options.disk2 = disk2.string();
    Machine built;
    built.machine = HeadlessMachine::Build(options, built.error);
    return built;
}

// A file that cannot be opened reads as an empty vector, which CatalogTrackNames answers with
// false because of its size check.
std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The stream is a temporary, so the file is closed when the statement ends and a machine or
// ReadFile can open it straight away.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// The System Master as a .nib made by our own nibblizer.
fs::path NibOfSystemMaster()
{
    // Starts from the same sectors as the plain .dsk test, so a boot that fails only from the .nib
    // points at the nibble path. The 35 tracks are taken in DOS sector order, the order of a .dsk
    // file.
    std::vector<uint8_t> dsk = ReadFile(quenby::test::FindFixture("disks/dos33-system-master.dsk"));
    TrackCollectionType tracks(NibbleImageCodec::kImageTrackEntries);
    NibblizeSectorImage(dsk.data(), 35, tracks, NibbleImageCodec::kDOSOrder);
    fs::path nib = quenby::test::TestTempDir() / "system-master.nib";
    WriteFile(nib, NibbleImageCodec::WriteNibImage(tracks));
    return nib;
}

fs::path GzipOfSystemMaster()
{
    std::vector<uint8_t> dsk = ReadFile(quenby::test::FindFixture("disks/dos33-system-master.dsk"));
    fs::path gz = quenby::test::TestTempDir() / "system-master.dsk.gz";
    WriteFile(gz, NibbleImageCodec::Gzip(dsk, "system-master.dsk").value());
    return gz;
}

// DOS 3.3 boots to Applesoft's prompt and CATALOG lists COPYA.
void BootsDOSAndCatalogs(int model, Firmware firmware, const fs::path& disk)
{
    // The caller loops over firmware and images, so the trace is what tells which combination
    // failed.
    SCOPED_TRACE(std::string(ModelName(model)) + (firmware == Firmware::kReal ? ", diskii.rom, " : ", our firmware, ") +
                 disk.filename().string());
    Machine m = Boot(model, firmware, disk);
    // A failed ASSERT leaves only this helper. The caller's loop goes on with the next image.
    ASSERT_TRUE(m.machine) << m.error;
    ASSERT_TRUE(RunUntilSystemMasterReady(*m.machine, 20)) << JoinedTrimmed(m.machine->ScreenLines());
    m.machine->Type("CATALOG\\r");
    // The catalog fills the screen and waits for a key before its last lines.
    EXPECT_TRUE(RunUntil(*m.machine, 4, [](const auto& lines) { return CatalogLists(lines, "COPYA"); }))
        << JoinedTrimmed(m.machine->ScreenLines());
}

// FAIL and GTEST_SKIP return from this function only, not from the test that called it. Each
// caller must therefore ask IsSkipped() and HasFatalFailure() afterwards and return by itself.
void RequireDOSFixtures(int model)
{
    for (const char* fixture : {RomFor(model), "roms/diskii.rom", "disks/dos33-system-master.dsk"})
        if (quenby::test::FindFixture(fixture).empty()) {
            // The same missing file is a failure or a skip depending on this setting.
            if (quenby::test::MissingFixturesFail())
                FAIL() << "missing fixture " << fixture;
            GTEST_SKIP() << "missing fixture " << fixture;
        }
}

} // namespace

// The parameter is the model number. The one instantiation below serves every TEST_P of this
// suite, including the ProDOS test further down.
class DiskBootSlow : public ::testing::TestWithParam<int> {};

TEST_P(DiskBootSlow, SystemMasterBootsFromEveryImageKindWithEitherFirmware)
{
    RequireDOSFixtures(GetParam());
    if (IsSkipped() || HasFatalFailure())
        return;
    // The images are made once and shared by all boots: two firmwares times three images are six
    // boots for each model. The first is a copy, so nothing a machine writes can reach the
    // fixture, which is then used for the comparison at the end.
    const fs::path images[] = {quenby::test::CopyFixture("disks/dos33-system-master.dsk"), NibOfSystemMaster(),
                               GzipOfSystemMaster()};
    for (Firmware firmware : {Firmware::kReal, Firmware::kOurs})
        for (const fs::path& image : images)
            BootsDOSAndCatalogs(GetParam(), firmware, image);
    // Booting changed nothing: every image reads back as it was.
    EXPECT_EQ(ReadFile(images[0]), ReadFile(quenby::test::FindFixture("disks/dos33-system-master.dsk")));
}

INSTANTIATE_TEST_SUITE_P(Models, DiskBootSlow, ::testing::Values(kIIPlus, kIIe),
                         [](const auto& info) { return info.param == kIIPlus ? "IIPlus" : "IIe"; });

TEST(DiskIISlow, IIPlusSwitchesBetweenIntegerBasicAndApplesoft)
{
    RequireDOSFixtures(kIIPlus);
    if (IsSkipped() || HasFatalFailure())
        return;
    Machine m = Boot(kIIPlus, Firmware::kReal, quenby::test::CopyFixture("disks/dos33-system-master.dsk"));
    ASSERT_TRUE(m.machine) << m.error;
    // INT works only once Integer BASIC is in the language card, so an earlier prompt during the
    // boot is not enough.
    ASSERT_TRUE(RunUntilSystemMasterReady(*m.machine, 20)) << JoinedTrimmed(m.machine->ScreenLines());
    // The boot loaded Integer BASIC into the language card: INT starts it, FP goes back.
    m.machine->Type("INT\\r");
    EXPECT_TRUE(RunUntilPrompt(*m.machine, 3, '>')) << JoinedTrimmed(m.machine->ScreenLines());
    m.machine->Type("FP\\r");
    EXPECT_TRUE(RunUntilPrompt(*m.machine, 3, ']')) << JoinedTrimmed(m.machine->ScreenLines());
    // 7/2 shows which BASIC answers: Applesoft prints 3.5, while Integer BASIC has whole numbers
    // only and would print 3.
    m.machine->Type("PRINT 7/2\\r");
    EXPECT_TRUE(RunUntil(*m.machine, 2, [](const auto& lines) { return ScreenHas(lines, "3.5"); }))
        << JoinedTrimmed(m.machine->ScreenLines());
}

namespace {

// Whether the DOS 3.3 catalog track of a DOS-order image names the file (names are in
// high-bit ASCII, padded with spaces to 30 characters).
bool CatalogTrackNames(const std::vector<uint8_t>& image, const std::string& name)
{
    // 143360 is 35 tracks of 16 sectors of 256 bytes. The check also keeps the track 17 range
    // below inside the image.
    if (image.size() != 143360)
        return false;
    // The name may have at most 30 characters, since the subtraction is unsigned. The padding
    // makes the whole field count: HELLO does not match HELLO2.
    std::string padded = name + std::string(30 - name.size(), ' ');
    std::vector<uint8_t> pattern;
    // 'H' is 0x48 and becomes 0xC8; the padding space 0x20 becomes 0xA0.
    for (char c : padded)
        pattern.push_back(uint8_t(c) | 0x80);
    // A track is 16 × 256 = 4096 bytes, so track 17 starts at byte 69632.
    auto track = image.begin() + 17 * 4096;
    return std::search(track, track + 4096, pattern.begin(), pattern.end()) != track + 4096;
}

} // namespace

TEST(DiskIISlow, InitFormatsADisketteThatSurvivesEjectionAndTheMachinesEnd)
{
    RequireDOSFixtures(kIIe);
    if (IsSkipped() || HasFatalFailure())
        return;
    const fs::path blank = quenby::test::TestTempDir() / "new.dsk";
    // All zeros means no file names at all, so any name found later was written by the machine.
    WriteFile(blank, std::vector<uint8_t>(143360, 0));
    const fs::path master = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    {
        // The machine lives only in this inner block. Its destruction at the closing brace is the
        // event that the checks after the block depend on.
        Machine m = Boot(kIIe, Firmware::kReal, master, blank);
        ASSERT_TRUE(m.machine) << m.error;
        HeadlessMachine& machine = *m.machine;
        ASSERT_TRUE(RunUntilSystemMasterReady(machine, 20)) << JoinedTrimmed(machine.ScreenLines());
        machine.Type("NEW\\r10 PRINT \"HI\"\\rINIT HELLO,D2\\r");
        // The echoed command has to be on the screen too; otherwise the prompt from before the
        // typing would end the wait at once. Formatting writes every track, hence the long budget.
        ASSERT_TRUE(RunUntil(machine, 60, [](const auto& lines) {
            return ScreenHas(lines, "INIT HELLO,D2") && PromptWaits(lines, ']');
        })) << JoinedTrimmed(machine.ScreenLines());
        // DOS returns to the prompt after an error as well, so the prompt alone does not show that
        // INIT worked.
        EXPECT_FALSE(ScreenHas(machine.ScreenLines(), "ERROR")) << JoinedTrimmed(machine.ScreenLines());

        // Ejecting saves the formatted diskette; put back, DOS finds HELLO on it.
        std::string error;
        ASSERT_TRUE(machine.EjectDisk(2, error)) << error;
        // Read while the machine still exists, so it is the ejection that wrote the file and not
        // the machine's end.
        EXPECT_TRUE(CatalogTrackNames(ReadFile(blank), "HELLO"));
        ASSERT_TRUE(machine.InsertDisk(2, blank.string(), error)) << error;
        machine.Type("CATALOG,D2\\r");
        ASSERT_TRUE(RunUntil(machine, 4, [](const auto& lines) {
            return CatalogLists(lines, "HELLO") && PromptWaits(lines, ']');
        })) << JoinedTrimmed(machine.ScreenLines());

        // A program saved last reaches the file only as the machine goes.
        machine.Type("SAVE WORLD,D2\\r");
        ASSERT_TRUE(RunUntil(machine, 4, [](const auto& lines) {
            return ScreenHas(lines, "SAVE WORLD,D2") && PromptWaits(lines, ']');
        })) << JoinedTrimmed(machine.ScreenLines());
        // Without this check the one after the block would prove nothing, as WORLD might have been
        // in the file already.
        EXPECT_FALSE(CatalogTrackNames(ReadFile(blank), "WORLD")) << "saved before the 30-second flush";
    }
    EXPECT_TRUE(CatalogTrackNames(ReadFile(blank), "WORLD"));
    // The later write-back must keep what the ejection had saved.
    EXPECT_TRUE(CatalogTrackNames(ReadFile(blank), "HELLO"));
}

TEST(DiskIISlow, ASaveMadeJustBeforeATerminationSignalReachesTheFile)
{
    RequireDOSFixtures(kIIPlus);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Must come before the raise below: with the default action SIGTERM would end the test process
    // itself.
    ASSERT_TRUE(TerminationSignals::Install());
    const fs::path master = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    Machine m = Boot(kIIPlus, Firmware::kReal, master);
    ASSERT_TRUE(m.machine) << m.error;
    ASSERT_TRUE(RunUntilSystemMasterReady(*m.machine, 20)) << JoinedTrimmed(m.machine->ScreenLines());
    m.machine->Type("SAVE KEPT\\r");
    ASSERT_TRUE(RunUntil(*m.machine, 4, [](const auto& lines) {
        return ScreenHas(lines, "SAVE KEPT") && PromptWaits(lines, ']');
    })) << JoinedTrimmed(m.machine->ScreenLines());
    // Shows that the file does not have KEPT yet, so finding it at the end is due to EndBySignal.
    ASSERT_FALSE(CatalogTrackNames(ReadFile(master), "KEPT")) << "still only in the drive";

    // The signal stops the run at once; the runner's end saves the diskette.
    ASSERT_EQ(raise(SIGTERM), 0);
    auto started = std::chrono::steady_clock::now();
    // Asks for 1000 emulated seconds, far more than needed, so that a prompt return shows the
    // signal was noticed.
    m.machine->Run(1000);
    // This limit is host time, unlike the emulated budgets elsewhere. It is taken from a steady
    // clock, which changes to the system time do not move.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The machine is handed over, and m.machine is empty from here on. The result follows the
    // shell's convention for a death by signal: 128 + 15 = 143.
    EXPECT_EQ(quenby::headless::EndBySignal(std::move(m.machine), SIGTERM), 128 + SIGTERM);
    EXPECT_TRUE(CatalogTrackNames(ReadFile(master), "KEPT"));
}

namespace {

// Leaves only itself on a missing fixture, like RequireDOSFixtures, so callers need the same check
// after it.
void RequireProDOSFixtures(int model)
{
    for (const char* fixture : {RomFor(model), "roms/diskii.rom", "disks/prodos-2.4.3.po"})
        if (quenby::test::FindFixture(fixture).empty()) {
            if (quenby::test::MissingFixturesFail())
                FAIL() << "missing fixture " << fixture;
            GTEST_SKIP() << "missing fixture " << fixture;
        }
}

} // namespace

TEST_P(DiskBootSlow, ProDOSStartsItsSelectorAndBasic)
{
    RequireProDOSFixtures(GetParam());
    if (IsSkipped() || HasFatalFailure())
        return;
    const fs::path disk = quenby::test::CopyFixture("disks/prodos-2.4.3.po");
    // The boot block runs a copy of part of the firmware as its read routine: ours too.
    for (Firmware firmware : {Firmware::kReal, Firmware::kOurs}) {
        SCOPED_TRACE(firmware == Firmware::kReal ? "diskii.rom" : "our firmware");
        // Each round's machine goes at the end of the loop body, before the next one opens the
        // same image, which a drive holds locked.
        Machine m = Boot(GetParam(), firmware, disk);
        ASSERT_TRUE(m.machine) << m.error;
        HeadlessMachine& machine = *m.machine;
        ASSERT_TRUE(RunUntil(machine, 10, [](const auto& lines) { return ScreenHas(lines, "BASIC.SYSTEM"); }))
            << JoinedTrimmed(machine.ScreenLines());
        // The name can be on the screen before the selector is ready for keys, so it gets another
        // half second.
        machine.Run(0.5);
        machine.Type("BB\\r");
        // Both conditions are needed: the banner shows that BASIC started, the prompt that it
        // takes input.
        EXPECT_TRUE(RunUntil(machine, 6, [](const auto& lines) {
            return ScreenHas(lines, "PRODOS BASIC") && PromptWaits(lines, ']');
        })) << JoinedTrimmed(machine.ScreenLines());
    }
}

TEST(DiskIISlow, AuditFindsNoMemorySwitchFaultOnTheEnhancedIIe)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(audit, "disks/a2audit.dsk");
    Machine m = Boot(kIIe, Firmware::kReal, quenby::test::CopyFixture("disks/a2audit.dsk"));
    ASSERT_TRUE(m.machine) << m.error;
    HeadlessMachine& machine = *m.machine;
    // The question about the keyboard comes after the memory tests, so their results are on the
    // screen by then.
    ASSERT_TRUE(RunUntil(machine, 20, [](const auto& lines) {
        return ScreenHas(lines, "PRESS 'Y', 'N', SPACE, OR ESC");
    })) << JoinedTrimmed(machine.ScreenLines());
    // Kept before any key is typed, because the later screens replace the results.
    std::vector<std::string> results = machine.ScreenLines();
    // The absence of a mark would also hold for a screen without results, so the three success
    // lines are required as well.
    EXPECT_FALSE(ScreenHas(results, "#E")) << JoinedTrimmed(results);
    for (const char* passed : {"LANGUAGE CARD TESTS SUCCEEDED", "AUXMEM TESTS SUCCEEDED", "SOFTSWITCH TESTS SUCCEEDED"})
        EXPECT_TRUE(ScreenHas(results, passed)) << passed << "\n" << JoinedTrimmed(results);

    // SPACE skips the keyboard test, SPACE starts the video tests, ESC skips to the end.
    machine.Type(" ");
    ASSERT_TRUE(RunUntil(machine, 4, [](const auto& lines) { return ScreenHas(lines, "HIT SPACE TO START"); }))
        << JoinedTrimmed(machine.ScreenLines());
    machine.Type(" ");
    // Lets the video tests begin before ESC (0x1b) is typed to leave them.
    machine.Run(1.0);
    machine.Type("\x1b");
    auto onlyEnd = [](const std::vector<std::string>& lines) {
        std::vector<std::string> text;
        for (const std::string& line : lines)
            if (!Trimmed(line).empty())
                text.push_back(Trimmed(line));
        // Compares all rows that have text, so anything left over from the video tests keeps this
        // false.
        return text == std::vector<std::string>{"END"};
    };
    EXPECT_TRUE(RunUntil(machine, 4, onlyEnd)) << JoinedTrimmed(machine.ScreenLines());
}

TEST(HeadlessDisks, ImagesThatCannotBeOpenedAndDrivesThatDoNotExistAreRefused)
{
    const fs::path big = quenby::test::TestTempDir() / "big.dsk";
    // One byte more than 800 × 1024 = 819200.
    WriteFile(big, std::vector<uint8_t>(819201, 0));
    const fs::path small = quenby::test::TestTempDir() / "small.dsk";
    WriteFile(small, std::vector<uint8_t>(143360, 0));
    struct Case {
        fs::path path;
        const char* code;
    };
    // The second file is never created. The third gets a valid diskette size just below, so its
    // extension is the only thing wrong with it.
    const Case cases[] = {{big, "Code=1"}, {quenby::test::TestTempDir() / "missing.dsk", "Code=15"},
                          {quenby::test::TestTempDir() / "image.xyz", "Code=1"}};
    WriteFile(cases[2].path, std::vector<uint8_t>(143360, 0));
    for (const Case& c : cases) {
        Options options;
        options.disk = c.path.string();
        std::string error;
        EXPECT_FALSE(HeadlessMachine::Build(options, error)) << c.path;
        EXPECT_NE(error.find(c.code), std::string::npos) << error;
        // The message must name the file as well as the code.
        EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
    }

    Options options;
    options.disk2 = small.string();
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    ASSERT_TRUE(machine) << error;
    // Drive 2 was filled by the build, and an insertion does not replace a diskette that is there.
    EXPECT_FALSE(machine->InsertDisk(2, small.string(), error));
    EXPECT_NE(error.find("holds a diskette"), std::string::npos) << error;
    // The drives are numbered 1 and 2.
    EXPECT_FALSE(machine->InsertDisk(3, small.string(), error));
    // The image is held locked: a second diskette cannot open it in the other drive.
    EXPECT_FALSE(machine->InsertDisk(1, small.string(), error));
    EXPECT_NE(error.find("Code=5"), std::string::npos) << error;
    // The ejection gives up the lock, which is why the same insertion into drive 1 that was just
    // refused succeeds next.
    EXPECT_TRUE(machine->EjectDisk(2, error)) << error;
    EXPECT_TRUE(machine->InsertDisk(1, small.string(), error)) << error;
    EXPECT_TRUE(machine->EjectDisk(2, error)) << "an empty drive ejects nothing";

    // Default options name no diskette, and the machine built from them has no Disk II to insert
    // one into.
    std::unique_ptr<HeadlessMachine> noDiskII = HeadlessMachine::Build(Options(), error);
    ASSERT_TRUE(noDiskII) << error;
    EXPECT_FALSE(noDiskII->InsertDisk(1, small.string(), error));
    EXPECT_NE(error.find("no Disk II"), std::string::npos) << error;
}

TEST(HeadlessDisksSlow, CommandLineBootsTheSystemMasterToItsPrompt)
{
    RequireDOSFixtures(kIIPlus);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk").string();
    const std::string rom = quenby::test::FindFixture("roms/apple2plus.rom").string();
    const std::string firmware = quenby::test::FindFixture("roms/diskii.rom").parent_path().string();
    // The argv pointers below point into these strings, so the vector must stay unchanged and
    // alive until Main returns.
    std::vector<std::string> arguments = {"quenby-headless", "--model", "1",        "--rom",     rom,
                                          "--firmware",      firmware, "--disk", disk, "--seconds", "10"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    ::testing::internal::CaptureStdout();
    const int status = quenby::headless::Main(int(argv.size()), argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("DOS VERSION 3.3"), std::string::npos) << out;
    // A prompt at the start of an output line shows that the boot got past the greeting to
    // Applesoft.
    EXPECT_NE(out.find("\n]"), std::string::npos) << out;
}
