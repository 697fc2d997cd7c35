// A real II Plus saved with its state opens as it stood, at any speed, a close that
// cannot write the state leaves the state saved before, and the inspector's break
// outlasts the host's sleep. Needs the II Plus ROM among the fixtures.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QMainWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/configuration/QNBConfiguration.h"
#include "app/cassette/QNBTapeDrive.h"
#include "app/document/QNBSaveBeforeCloseController.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/services/ApplicationServices.h"
#include "app/shell/QNBSleepWatcher.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIMonotonicTimer.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/LocalizedStrings.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/AIFFBuilder.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/ScreenText.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;

namespace fs = std::filesystem;

namespace {

// The number a line holds alone, or -1.
int NumberOnLine(const std::string& line)
{
    const size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos || line.find_first_not_of("0123456789 ") != std::string::npos)
        return -1;
    return std::stoi(line.substr(0, end + 1));
}

void Paste(AIIComputer& computer, const std::string& text)
{
    const std::u16string characters(text.begin(), text.end());
    computer.GetKeyboardFeed()->PasteText(reinterpret_cast<const uint16_t*>(characters.data()),
                                          long(characters.size()));
}

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The number on the counter's row (VTAB 10), or -1.
int Counter(AIIComputer& computer)
{
    const std::vector<std::string> lines = computer.GetScreenTextLines();
    return lines.size() > 9 ? NumberOnLine(lines[9]) : -1;
}

// Whether the counter has gone beyond a number, for a wait: once seen beyond, it stays so.
// PRINT writes a number digit by digit, so a read may catch one half written ("299" as
// 199 becomes 200) and the next read a lower, whole number.
std::function<bool(const std::vector<std::string>&)> CountsBeyond(AIIComputer& computer, int number)
{
    auto seen = std::make_shared<bool>(false);
    return [&computer, number, seen](const std::vector<std::string>&) {
        return *seen = *seen || Counter(computer) > number;
    };
}

// The share of pixels in which two pictures differ.
double DifferingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    long differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column)
            differing += x.pixel(column, row) != y.pixel(column, row);
    return double(differing) / (double(x.width()) * x.height());
}

// The machine saved at path opened again, switched on; null (with a failure) when not.
std::shared_ptr<QNBDocument> Reopened(DocumentTestKit& kit, const fs::path& path)
{
    std::shared_ptr<QNBDocument> reopened = QNBDocument::Create();
    EXPECT_TRUE(reopened->readFromPath(path.string()));
    kit.Show(reopened);
    EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*reopened));
    EXPECT_NE(reopened->computer(), nullptr) << "the state was refused";
    return reopened->computer() ? reopened : nullptr;
}

// Closes the machine's window as a user who lets its disks' changes go for a machine state
// saved at path: the question about the disks answered with its first button, and the save
// sheet's choice the state, which it offers first. The question asked (none when not
// exactly one was).
std::optional<AlertRequest> CloseSavingTheState(DocumentTestKit& kit, QNBDocument& document, const fs::path& path)
{
    document.setFilePath(path.string());
    kit.alerts.Clear();
    kit.alerts.chooseFirstButton = true;
    QMainWindow* window = document.mainWindow();
    window->close();
    std::optional<AlertRequest> question;
    if (kit.alerts.Alerts().size() == 1)
        question = kit.alerts.Alerts()[0].request;
    QNBSaveBeforeCloseController* sheet = window->findChild<QNBSaveBeforeCloseController*>();
    EXPECT_NE(sheet, nullptr);
    if (!sheet)
        return question;
    EXPECT_TRUE(sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kSaveStateAndConfiguration)->isChecked());
    EXPECT_EQ(sheet->whyNoStateLabel(), nullptr);
    sheet->okButton()->click();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(document.EndedWithSavedState());
    EXPECT_EQ(kit.alerts.Alerts().size(), 1u) << "no save failed";
    EXPECT_TRUE(KXKeyedUnarchiver(FileBytes(path)).ContainsKey("QNBState"));
    return question;
}

} // namespace

// A machine saved with its state opens as it stood: at any speed it runs on from where it
// stopped, or stays paused when the user had paused it, its screen the one it was saved
// with; and a freeze answers at once. A state saved at maximum speed holds far more
// emulated time than went by on the wall clock, which a machine opened at regular speed
// must not wait for; nor must one opened an hour after its save wait that hour, whatever
// asks for real time while it is restored (the window's frames at high speed, the speaker
// at maximum speed). The speed is the configuration's: a script's choice is not kept.
TEST(QNBDocumentStateSlow, AMachineSavedWithItsStateAtAnySpeedOpensAsItStood)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallIIPlus(rom);
    // The host's time, moved on while the document lies closed.
    struct MovedOnTimer : AIIMonotonicTimer {
        std::atomic<int64_t> offset{0};
        int64_t NowMicroseconds() override { return AIIMonotonicTimer::NowMicroseconds() + offset; }
    } timer;
    AIIMonotonicTimer::SetSystem(&timer);
    struct PutBack {
        ~PutBack() { AIIMonotonicTimer::SetSystem(nullptr); }
    } putBack;
    const char* const counting = "10 I = I + 1: VTAB 10: PRINT I: GOTO 10\r";
    // The same with a click of the speaker each time round, which keeps real time even at
    // maximum speed: it starts at 1000 so as to pass 1100 soon.
    const char* const clicking = "5 I = 1000\r10 I = I + 1: VTAB 10: PRINT I: S = PEEK (-16336): GOTO 10\r";
    const struct {
        const char* name;
        int speed;
        bool fromScript; // the machine's speed only, as a script sets it
        bool paused;
        int reopenedSpeed;
        const char* program;
    } cases[] = {
        {"regular speed", 0, false, false, 0, counting},
        {"high speed", 2, false, false, 2, counting},
        {"maximum speed", 1, false, false, 1, counting},
        {"maximum speed, the speaker clicking", 1, false, false, 1, clicking},
        {"high speed from a script", 2, true, false, 0, counting},
        {"maximum speed from a script", 1, true, false, 0, counting},
        {"paused at high speed", 2, false, true, 2, counting},
        {"paused at maximum speed", 1, false, true, 1, counting},
        {"paused at regular speed", 0, false, true, 0, counting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentTestKit kit;
        std::shared_ptr<QNBDocument> document = kit.OpenDocument();
        ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
        AIIComputer& computer = *document->computer();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        computer.SetSpeedMode(1);
        ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, DocumentTestKit::ShowsPrompt));
        Paste(computer, std::string(c.program) + "RUN\r");
        // Past 1000, so that no number PRINT has half written (1000 over 999 shows 100 on
        // its way) reads as 100 or less.
        ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, CountsBeyond(computer, 1100)));
        if (c.fromScript)
            computer.SetSpeedMode(c.speed);
        else if (c.speed == 0)
            document->OnRegularSpeed();
        else if (c.speed == 2)
            document->OnHighSpeed();
        else
            document->OnMaximumSpeed();
        if (c.paused)
            document->FreezeMachine();
        // Read frozen (and then running again unless the user paused it), as the restored
        // machine's count is.
        if (!c.paused)
            document->FreezeMachine();
        const int counted = Counter(computer);
        if (!c.paused)
            document->UnfreezeMachine();
        const fs::path path = quenby::test::TestTempDir() / "counter.qnb";
        document->setMustSaveState(true);
        ASSERT_TRUE(document->saveToPath(path.string()));
        document->setMustSaveState(false);
        EXPECT_EQ(computer.IsFrozen(), c.paused);
        document->close();
        // The picture for file viewers: the screen as it was saved, as TIFF.
        const std::optional<std::vector<uint8_t>> snap = KXKeyedUnarchiver(FileBytes(path)).DecodeData("QNBScreenSnap");
        ASSERT_TRUE(snap);
        const QImage saved = QImage::fromData(snap->data(), int(snap->size()), "TIFF");
        EXPECT_EQ(saved.size(), QSize(560, 384));

        // The document lies closed for an hour.
        timer.offset += int64_t(3600) * 1000000;
        std::shared_ptr<QNBDocument> reopened = QNBDocument::Create();
        ASSERT_TRUE(reopened->readFromPath(path.string()));
        // The screen as the restored machine starts: a count from where it stopped, not a
        // fresh machine's empty screen or a count from 1.
        int resumedAt = -1;
        const uint64_t token = NotificationCenter::Default().AddObserver(
            QNBDocument::kMachineCreatedNotification, reopened.get(),
            [&](const Notification&) {
                // Read with every thread parked: a running machine's screen changes under the read.
                AIIComputer& opened = *reopened->computer();
                const bool running = !opened.IsFrozen();
                if (running)
                    opened.Freeze(true);
                resumedAt = Counter(opened);
                if (running)
                    opened.Unfreeze(false);
            });
        kit.Show(reopened);
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*reopened)) << "alerts: " << kit.alerts.Alerts().size();
        NotificationCenter::Default().RemoveObserver(token);
        EXPECT_GT(resumedAt, 1000);
        EXPECT_TRUE(reopened->docHasSavedMachineState());
        AIIComputer& restored = *reopened->computer();
        EXPECT_EQ(restored.GetSpeedMode(), c.reopenedSpeed);
        if (c.paused) {
            EXPECT_TRUE(restored.IsFrozen());
            EXPECT_EQ(resumedAt, counted);
            // The window shows the screen the machine was saved with, not a fresh machine's.
            TestApplication::ProcessEventsUntil(
                [&] { return DifferingShare(reopened->appleIIScreenView()->copyScreenBitmap(), saved) < 0.001; },
                2000);
            EXPECT_LT(DifferingShare(reopened->appleIIScreenView()->copyScreenBitmap(), saved), 0.001);
            TestApplication::ProcessEventsUntil([] { return false; }, 300);
            EXPECT_EQ(Counter(restored), counted);
            reopened->UnfreezeMachine();
        }
        // It counts on, and goes on counting: read twice after the open, each within a
        // few seconds, with the window receiving its frames meanwhile.
        const int from = std::max(counted, resumedAt);
        for (const int beyond : {from + 100, from + 200})
            EXPECT_TRUE(DocumentTestKit::WaitForScreen(restored, CountsBeyond(restored, beyond)))
                << Counter(restored) << ", waited for " << beyond;
        const auto asked = std::chrono::steady_clock::now();
        reopened->FreezeMachine();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        EXPECT_TRUE(restored.IsFrozen());
        EXPECT_TRUE(kit.alerts.Alerts().empty());
        reopened->close();
    }
}

// A diskette whose image was moved away while DOS wrote to it has changes no machine state
// can keep: a state names the image, which no longer holds what the state would expect. The
// save question then offers no state, says why beneath the choice, and starts on a choice
// that works: not saving, which writes the file again without the state saved before.
TEST(QNBDocumentStateSlow, ACloseWhileADisketteCannotBeWrittenOffersNoStateButAChoiceThatWorks)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    DocumentTestKit::InstallIIPlusWithDiskII(rom, disk);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(DocumentTestKit::WaitForDOS(computer)) << quenby::test::Joined(computer.GetScreenTextLines());

    // Saved with its state: the file the close must not lose.
    const fs::path path = quenby::test::TestTempDir() / "with-state.qnb";
    document->setMustSaveState(true);
    ASSERT_TRUE(document->saveToPath(path.string()));
    document->setMustSaveState(false);
    const std::vector<uint8_t> saved = FileBytes(path);
    ASSERT_TRUE(KXKeyedUnarchiver(saved).ContainsKey("QNBState"));

    // The image goes away, then DOS writes to the diskette: its changes have nowhere to go.
    struct MovedAway {
        fs::path from;
        fs::path to;
        ~MovedAway() { fs::rename(to, from); }
    } movedAway{disk, quenby::test::TestTempDir() / "elsewhere.dsk"};
    fs::rename(movedAway.from, movedAway.to);
    Paste(computer, "BSAVE SCREEN,A$400,L$400\r");
    // Done once DOS gives the prompt again.
    ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, [](const std::vector<std::string>& lines) {
        for (size_t row = 0; row + 1 < lines.size(); ++row)
            if (lines[row].rfind("]BSAVE", 0) == 0)
                return lines[row + 1].rfind("]", 0) == 0;
        return false;
    })) << quenby::test::Joined(computer.GetScreenTextLines());
    kit.alerts.Clear();

    // The user lets the disk's changes go; the save question follows.
    QMainWindow* window = document->mainWindow();
    kit.alerts.chooseFirstButton = true;
    window->close();
    QNBSaveBeforeCloseController* sheet = window->findChild<QNBSaveBeforeCloseController*>();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* withState =
        sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
    EXPECT_FALSE(withState->isEnabled());
    ASSERT_NE(sheet->whyNoStateLabel(), nullptr);
    const std::string why = sheet->whyNoStateLabel()->text().toStdString();
    EXPECT_EQ(why, Format(LocalizedFormat("SaveStateNotPossibleText"),
                          LocalizedTextForException(
                              KXException("QNBDiskette", QNBDiskette::kImageMoved, disk.c_str()))));
    EXPECT_TRUE(sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kDontSave)->isChecked());
    EXPECT_EQ(sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kDontSave)->text().toStdString(),
              LocalizedText("DontSaveAndDiscard"));
    // A click on the greyed choice does nothing.
    withState->click();
    sheet->okButton()->click();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(KXKeyedUnarchiver(FileBytes(path)).ContainsKey("QNBState"));
    EXPECT_FALSE(document->EndedWithSavedState());
    // Only the question about the disk was shown: no save failed.
    EXPECT_EQ(kit.alerts.Alerts().size(), 1u);
}

namespace {

// The commands of the Disks menu that put a disk into a free drive.
const char* const kDiskCommands[] = {"OnLoadDisk",        "OnLoadRivaDedi",    "OnMountFolderAsDOS",
                                     "OnMountFolderAsProDos", "OnInsertBlankDisk", "OnInsertBlankRivaDedi"};

// Done once DOS gives the prompt again after the command.
bool DoneWith(const std::string& command, const std::vector<std::string>& lines)
{
    for (size_t row = 0; row + 1 < lines.size(); ++row)
        if (lines[row].rfind("]" + command, 0) == 0)
            return lines[row + 1].rfind("]", 0) == 0;
    return false;
}

} // namespace

// A II Plus with the master in drive 1 and an empty host folder mounted as drive 2's DOS 3.3
// diskette, saved with its state after a SAVE to the folder: opened again, the folder is in
// drive 2 with what DOS wrote. When the folder is gone, drive 2 is empty, the user is told
// which folder and why, and the Disks menu offers every command for the free drive.
TEST(QNBDocumentStateSlow, AFolderDisketteComesBackWithTheStateOrItsDriveIsFreeAndTheUserToldWhy)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    DocumentTestKit::InstallIIPlusWithDiskII(rom, disk, [](QNBConfiguration& plus) {
        plus.SetSlotContents(7, AIICardProdosBlockDev);
        plus.SlotDevice(7, 0).SetDeviceType(QNBDeviceHardDisk);
        plus.SlotDevice(7, 1).SetDeviceType(QNBDeviceHardDisk);
    });
    const fs::path folder = quenby::test::TestTempDir() / "dos-folder";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path path = quenby::test::TestTempDir() / "folder-state.qnb";
    DocumentTestKit kit;
    // The drives tell the user as the application does.
    QuenbyApplicationServices services(UserDefaults::Standard());
    ApplicationServices::Install(&services);
    {
        std::shared_ptr<QNBDocument> document = kit.OpenDocument();
        ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
        AIIComputer& computer = *document->computer();
        ASSERT_TRUE(DocumentTestKit::WaitForDOS(computer)) << quenby::test::Joined(computer.GetScreenTextLines());
        ASSERT_TRUE(document->mountMacFolderAsDOS(folder.string(), 6, 1, false));
        Paste(computer, "10 PRINT \"FROM THE FOLDER\"\rSAVE N6,D2\r");
        ASSERT_TRUE(DocumentTestKit::WaitForScreen(
            computer, [](const std::vector<std::string>& lines) { return DoneWith("SAVE N6,D2", lines); }))
            << quenby::test::Joined(computer.GetScreenTextLines());
        document->setMustSaveState(true);
        ASSERT_TRUE(document->saveToPath(path.string()));
        document->setMustSaveState(false);
        document->close();
    }
    ASSERT_TRUE(fs::exists(folder / "N6"));
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the folder gone" : "the folder in its place");
        const fs::path away = quenby::test::TestTempDir() / "dos-folder-moved";
        if (gone)
            fs::rename(folder, away);
        kit.alerts.Clear();
        std::shared_ptr<QNBDocument> reopened = Reopened(kit, path);
        ASSERT_TRUE(reopened);
        AIIComputer& computer = *reopened->computer();
        QApplication::processEvents();
        auto* drive = dynamic_cast<QNBDiskDrive*>(reopened->configuration()->SlotDevice(6, 1).GetImplementer());
        ASSERT_NE(drive, nullptr);
        if (!gone) {
            ASSERT_TRUE(drive->HasDiskette());
            int kind = 0;
            EXPECT_EQ(drive->GetDisketteLocation(kind), folder.string());
            // Both drives hold a diskette: nothing more goes into one.
            EXPECT_FALSE(DocumentTestKit::Offers(*reopened, "OnLoadDisk"));
            EXPECT_TRUE(kit.alerts.Alerts().empty());
            Paste(computer, "CATALOG,D2\rRUN N6\r");
            // The program's line, then the prompt again.
            EXPECT_TRUE(DocumentTestKit::WaitForScreen(computer, [](const std::vector<std::string>& lines) {
                const auto printed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.rfind("FROM THE FOLDER", 0) == 0;
                });
                return printed != lines.end() && std::any_of(printed, lines.end(), [](const std::string& line) {
                           return line.rfind("]", 0) == 0;
                       });
            })) << quenby::test::Joined(computer.GetScreenTextLines());
            const std::string screen = quenby::test::Joined(computer.GetScreenTextLines());
            EXPECT_NE(screen.find(" A 002 N6"), std::string::npos) << screen;
            reopened->close();
            continue;
        }
        EXPECT_FALSE(drive->HasDiskette());
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
        const std::string told = kit.alerts.Alerts()[0].request.text.value_or("");
        EXPECT_NE(told.find(folder.string()), std::string::npos) << told;
        EXPECT_NE(told.find(LocalizedFileErrorText(ENOENT)), std::string::npos) << told;
        for (const char* command : kDiskCommands)
            EXPECT_TRUE(DocumentTestKit::Offers(*reopened, command)) << command;
        reopened->close();
        fs::rename(away, folder);
    }
    ApplicationServices::Install(nullptr);
}

// A diskette whose image the host refuses to write (made immutable while mounted: no new
// file goes over it) keeps DOS's SAVE in its drive. The close's question says a machine state saved now keeps it and
// offers that first; saved so, the image stays as it was, the machine opened again has the
// program on its diskette, and the image takes it once the host allows.
TEST(QNBDocumentStateSlow, AStateSavedWhileTheHostRefusesADisketteKeepsItsChangesUntilTheImageTakesThem)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "refused-master.dsk");
    const std::vector<uint8_t> image = FileBytes(disk);
    DocumentTestKit::InstallIIPlusWithDiskII(rom, disk);
    const fs::path path = quenby::test::TestTempDir() / "refused-with-state.qnb";
    // The program's name as the DOS catalog holds it, bit 7 set.
    const std::vector<uint8_t> catalogued = {0xCB, 0xC5, 0xD0, 0xD4};
    const auto holdsTheProgram = [&](const std::vector<uint8_t>& bytes) {
        return std::search(bytes.begin(), bytes.end(), catalogued.begin(), catalogued.end()) != bytes.end();
    };
    auto immutable =
        std::make_unique<quenby::test::FailingDisk>(quenby::test::DiskFaults{.renameError = EPERM, .renameOnto = disk});
    DocumentTestKit kit;
    {
        std::shared_ptr<QNBDocument> document = kit.OpenDocument();
        ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
        AIIComputer& computer = *document->computer();
        ASSERT_TRUE(DocumentTestKit::WaitForDOS(computer)) << quenby::test::Joined(computer.GetScreenTextLines());
        Paste(computer, "10 PRINT \"KEPT\"\rSAVE KEPT\r");
        ASSERT_TRUE(DocumentTestKit::WaitForScreen(
            computer, [](const std::vector<std::string>& lines) { return DoneWith("SAVE KEPT", lines); }))
            << quenby::test::Joined(computer.GetScreenTextLines());
        // Offered first, and saved.
        const std::optional<AlertRequest> question = CloseSavingTheState(kit, *document, path);
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text,
                  Format(LocalizedFormat("DiskChangesNotSavedHeader"), document->displayName()) + "\n\n" +
                      Format(LocalizedFormat("DiskChangesKeptByStateText"),
                             Format(LocalizedFormat("DiskFileNotSaved"), disk.string(), LocalizedFileErrorText(EPERM))) +
                      "\n\n" + LocalizedText("CloseMachineAnywayQuestion"));
        EXPECT_EQ(question->firstButton, LocalizedText("CloseAnywayButton"));
    }
    ASSERT_TRUE(KXKeyedUnarchiver(FileBytes(path)).ContainsKey("QNBState"));
    EXPECT_TRUE(FileBytes(disk) == image) << "the host took nothing";

    // Opened again, the image still refused: the program is on the diskette.
    kit.alerts.Clear();
    std::shared_ptr<QNBDocument> reopened = Reopened(kit, path);
    ASSERT_TRUE(reopened);
    AIIComputer& computer = *reopened->computer();
    auto* drive = dynamic_cast<QNBDiskDrive*>(reopened->configuration()->SlotDevice(6, 0).GetImplementer());
    ASSERT_TRUE(drive && drive->HasDiskette());
    EXPECT_TRUE(drive->GetDiskette()->IsModified()) << "the image does not hold it yet";
    Paste(computer, "RUN KEPT\r");
    EXPECT_TRUE(DocumentTestKit::WaitForScreen(computer, [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("KEPT", 0) == 0; });
    })) << quenby::test::Joined(computer.GetScreenTextLines());
    EXPECT_FALSE(holdsTheProgram(FileBytes(disk)));
    // The host allows it: the next write-back writes it.
    immutable.reset();
    EXPECT_TRUE(drive->FlushDiskette());
    EXPECT_TRUE(holdsTheProgram(FileBytes(disk)));
    reopened->close();
}

// DOS formats the diskette in drive 2 (INIT), and the close catches a sector of it written
// part-way: saved with the machine's state, which carries the write on, the machine ends
// where the state holds it, and the system log's last line on the diskette says that only
// the state keeps that sector, as the close's question said.
TEST(QNBDocumentStateSlow, AWriteCaughtPartWayBySavingTheStateIsLoggedAsKeptByTheState)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "init-master.dsk");
    const fs::path formatted = quenby::test::TestTempDir() / "init-target.dsk";
    quenby::test::WriteAll(formatted, std::vector<uint8_t>(143360, 0));
    DocumentTestKit::InstallIIPlusWithDiskII(rom, disk, {}, formatted);
    const fs::path path = quenby::test::TestTempDir() / "caught-part-way.qnb";
    DocumentTestKit kit;
    quenby::test::SystemLogLines log;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(DocumentTestKit::WaitForDOS(computer)) << quenby::test::Joined(computer.GetScreenTextLines());
    auto* drive = dynamic_cast<QNBDiskDrive*>(document->configuration()->SlotDevice(6, 1).GetImplementer());
    ASSERT_TRUE(drive && drive->HasDiskette());
    QNBDiskette& diskette = *drive->GetDiskette();
    Paste(computer, "INIT HELLO,D2\r");
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return diskette.IsModified(); }, 15000))
        << "DOS wrote nothing";
    // Stopped now and then until a write-back finds a sector the drive is writing.
    std::string partWay;
    int tries = 0;
    for (; tries < 500 && partWay.empty(); ++tries) {
        TestApplication::ProcessEventsUntil([] { return false; }, 7);
        computer.Freeze(true);
        diskette.Flush(false);
        if (diskette.UnsavedWhileWriting())
            partWay = diskette.UnsavedChangesText().value_or("");
        else
            computer.Unfreeze(false);
    }
    ASSERT_FALSE(partWay.empty()) << "no write caught part-way";

    const std::optional<AlertRequest> question = CloseSavingTheState(kit, *document, path);
    ASSERT_TRUE(question);
    EXPECT_NE(question->text.value_or("").find(partWay), std::string::npos);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Format(LocalizedFormat("DiskChangesGivenUpKeptByStateLine"), partWay))
        << quenby::test::Joined(lines);
}

namespace {

class CountingInhibitor final : public ISleepInhibitor {
public:
    void Take() override { ++taken; }
    void Release() override { ++released; }
    int taken = 0;
    int released = 0;
};

} // namespace

TEST(QNBDocumentStateSlow, ABreakStaysABreakAcrossTheHostsSleep)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallIIPlus(rom);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, DocumentTestKit::ShowsPrompt));
    QNBSleepWatcher watcher(std::make_unique<CountingInhibitor>());

    // A night while running: paused, then running again.
    watcher.prepareForSleep(true);
    EXPECT_TRUE(computer.IsFrozen());
    watcher.prepareForSleep(false);
    EXPECT_FALSE(computer.IsFrozen());

    // A night in a break: the inspector keeps it, and waking resumes nothing.
    QNBInspectorController* inspector = document->inspectorController();
    ASSERT_NE(inspector, nullptr);
    inspector->showInspector();
    inspector->onBreak();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return document->isInBreak(); }));
    watcher.prepareForSleep(true);
    EXPECT_FALSE(computer.IsFrozen());
    watcher.prepareForSleep(false);
    QApplication::processEvents();
    EXPECT_TRUE(document->isInBreak());
    EXPECT_FALSE(computer.IsFrozen());
}

// A II Plus with the master in drive 1 and a copy in drive 2, counting, saved with its
// state. Whatever became of the copy's file since (deleted, cut short, changed), the
// machine opens running on from where it stood: drive 1 holds the master, drive 2 is
// empty and the user is told once, over the machine, which file and why. A copy whose
// change (a program DOS saved there) the host had refused when the state was saved, and
// which was then cut short, is said lost, in the alert and in the system log.
TEST(QNBDocumentStateSlow, ASavedMachineWhoseDisketteFileChangedOpensRunningWithThatDriveEmpty)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "changed-master.dsk");
    const char* const counting = "5 HOME\r10 I = I + 1: VTAB 10: PRINT I: GOTO 10\r";
    // The machine saved counting, its copy refused when the state was written or not.
    struct Saved {
        fs::path document;
        fs::path copy;
        std::vector<uint8_t> copyBytes;
        int counted = 0;
    };
    const auto saveCounting = [&](const std::string& name, bool refused) {
        Saved saved;
        saved.copy = quenby::test::CopyFixture("disks/dos33-system-master.dsk", name + ".dsk");
        saved.document = quenby::test::TestTempDir() / (name + ".qnb");
        DocumentTestKit::InstallIIPlusWithDiskII(rom, disk, {}, saved.copy);
        DocumentTestKit kit;
        std::shared_ptr<QNBDocument> document = kit.OpenDocument();
        EXPECT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
        if (!document->computer())
            return saved;
        AIIComputer& computer = *document->computer();
        EXPECT_TRUE(DocumentTestKit::WaitForDOS(computer)) << quenby::test::Joined(computer.GetScreenTextLines());
        computer.SetSpeedMode(1);
        std::optional<quenby::test::FailingDisk> refusing;
        if (refused) {
            refusing.emplace(quenby::test::DiskFaults{.renameError = EPERM, .renameOnto = saved.copy});
            Paste(computer, "10 PRINT \"KEPT\"\rSAVE KEPT,D2\r");
            EXPECT_TRUE(DocumentTestKit::WaitForScreen(
                computer, [](const std::vector<std::string>& lines) { return DoneWith("SAVE KEPT,D2", lines); }))
                << quenby::test::Joined(computer.GetScreenTextLines());
        }
        Paste(computer, std::string("NEW\r") + counting + "RUN\r");
        EXPECT_TRUE(DocumentTestKit::WaitForScreen(computer, CountsBeyond(computer, 1100)));
        document->FreezeMachine();
        saved.counted = Counter(computer);
        document->UnfreezeMachine();
        document->setMustSaveState(true);
        EXPECT_TRUE(document->saveToPath(saved.document.string()));
        document->setMustSaveState(false);
        document->close();
        saved.copyBytes = FileBytes(saved.copy);
        return saved;
    };
    // The drives tell the user as the application does.
    QuenbyApplicationServices services(UserDefaults::Standard());
    ApplicationServices::Install(&services);
    const Saved asItWas = saveCounting("changed-copy", false);
    const Saved withRefusal = saveCounting("refused-copy", true);
    ASSERT_FALSE(asItWas.copyBytes.empty());
    ASSERT_FALSE(withRefusal.copyBytes.empty());

    const auto writeBytes = [](const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    };
    const struct {
        const char* what;
        const Saved& saved;
        std::function<void(const fs::path&)> meanwhile;
        int code; // of the ("QNBDiskette", code) the user hears of
    } cases[] = {
        {"the copy deleted", asItWas, [](const fs::path& copy) { fs::remove(copy); }, QNBDiskette::kImageFileMissing},
        {"the copy cut short", asItWas, [](const fs::path& copy) { fs::resize_file(copy, 1000); }, 10},
        {"the copy changed", asItWas,
         [&](const fs::path& copy) {
             std::vector<uint8_t> bytes = FileBytes(copy);
             bytes[17 * 4096 + 3 * 256] ^= 0xFF;
             writeBytes(copy, bytes);
         },
         QNBDiskette::kChangedSinceState},
        {"the refused copy cut short", withRefusal, [](const fs::path& copy) { fs::resize_file(copy, 1000); }, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(c.saved.copy, c.saved.copyBytes);
        c.meanwhile(c.saved.copy);
        DocumentTestKit kit;
        quenby::test::SystemLogLines log;
        std::shared_ptr<QNBDocument> reopened = Reopened(kit, c.saved.document);
        ASSERT_TRUE(reopened);
        AIIComputer& computer = *reopened->computer();
        // It counts on from where it stood.
        EXPECT_TRUE(DocumentTestKit::WaitForScreen(computer, CountsBeyond(computer, c.saved.counted + 100)))
            << quenby::test::Joined(computer.GetScreenTextLines());
        EXPECT_FALSE(computer.IsFrozen());
        auto* first = dynamic_cast<QNBDiskDrive*>(reopened->configuration()->SlotDevice(6, 0).GetImplementer());
        auto* second = dynamic_cast<QNBDiskDrive*>(reopened->configuration()->SlotDevice(6, 1).GetImplementer());
        ASSERT_TRUE(first && second);
        int kind = 0;
        EXPECT_EQ(first->GetDisketteLocation(kind), disk.string());
        EXPECT_FALSE(second->HasDiskette());
        // The free drive takes a diskette again.
        EXPECT_TRUE(DocumentTestKit::Offers(*reopened, "OnLoadDisk"));
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        const bool lost = &c.saved == &withRefusal;
        std::string told = Format(LocalizedFormat("DisketteNotBackFromState"),
                                  LocalizedTextForException(KXException("QNBDiskette", c.code, c.saved.copy.c_str())));
        if (lost)
            told += " " + LocalizedText("ChangesKeptByStateLost");
        const auto alerts = kit.alerts.Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].request.text, told);
        EXPECT_EQ(alerts[0].request.window, reopened->mainWindow()) << "over the machine";
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), told), lost ? 1 : 0) << quenby::test::Joined(lines);
        reopened->close();
    }
    ApplicationServices::Install(nullptr);
}

// A machine saved with its state while its cassette recorder played a tape, or recorded
// one, opens running when that tape's file is gone: the recorder is empty, and the user is
// told once, over the machine, which tape and why.
TEST(QNBDocumentStateSlow, ASavedMachineWhoseTapeIsGoneOpensRunningWithTheRecorderEmpty)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(
        rom, [](QNBConfiguration& plus) { plus.FixedDevice(0).SetDeviceType(QNBDeviceCassette); });
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "playing");
        const fs::path tape = quenby::test::TestTempDir() / (recording ? "recorded.cass" : "played.cass");
        const fs::path path = quenby::test::TestTempDir() / "with-tape.qnb";
        fs::remove(tape);
        DocumentTestKit kit;
        int counted = 0;
        {
            std::shared_ptr<QNBDocument> document = kit.OpenDocument();
            ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
            AIIComputer& computer = *document->computer();
            ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, DocumentTestKit::ShowsPrompt));
            computer.SetSpeedMode(1);
            QNBTapeDrive* deck = document->tapeDrive();
            ASSERT_NE(deck, nullptr);
            if (recording) {
                ASSERT_TRUE(deck->RecordCassetteFile(tape.string()));
            } else {
                // A tape of a second's silence, 8 bits at 8000 samples a second.
                namespace aiff = quenby::test::aiff;
                const aiff::Bytes bytes =
                    aiff::Form({aiff::Comm(1, 8000, 8, aiff::k8000), aiff::Ssnd(aiff::Bytes(8000, 0))});
                std::ofstream(tape, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
                ASSERT_TRUE(deck->PlayCassetteFile(tape.string()));
            }
            Paste(computer, "10 I = I + 1: VTAB 10: PRINT I: GOTO 10\rRUN\r");
            ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, CountsBeyond(computer, 1100)));
            document->FreezeMachine();
            counted = Counter(computer);
            document->UnfreezeMachine();
            document->setMustSaveState(true);
            ASSERT_TRUE(document->saveToPath(path.string()));
            document->setMustSaveState(false);
            document->close();
        }
        fs::remove(tape);
        kit.alerts.Clear();
        std::shared_ptr<QNBDocument> reopened = Reopened(kit, path);
        ASSERT_TRUE(reopened);
        AIIComputer& computer = *reopened->computer();
        EXPECT_TRUE(DocumentTestKit::WaitForScreen(computer, CountsBeyond(computer, counted + 100)));
        ASSERT_NE(reopened->tapeDrive(), nullptr);
        EXPECT_FALSE(reopened->tapeDrive()->IsTapeLoaded());
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        const KXException why = recording ? KXException("QNBCassetteOutImplementer", 1, tape.c_str())
                                          : KXException("QNBCassetteInSource", 1, tape.c_str());
        const auto alerts = kit.alerts.Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].request.text,
                  Format(LocalizedFormat("TapeNotBackFromState"), LocalizedTextForException(why)));
        EXPECT_EQ(alerts[0].request.window, reopened->mainWindow()) << "over the machine";
        reopened->close();
    }
}
