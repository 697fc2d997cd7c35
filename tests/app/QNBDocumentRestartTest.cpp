// A machine takes a new configuration (rebuilt, or applied to the running machine), restarts
// keeping the user's disks, writes its drives' changes back before it ends, and becomes the
// default configuration for new machines.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/config/QNBFilePanelChooser.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/cassette/QNBTapeDrive.h"
#include "app/document/IDevicesViewState.h"
#include "app/document/QNBDocumentActions.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/scripting/QNBDocumentScripting.h"
#include "app/scripting/QNBScriptCommand.h"
#include "app/shell/QNBPreferencesController.h"
#include "app/shell/QNBWorkspace.h"
#include "app/shell/QNBAppDelegate.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using quenby::test::MachineWithDrives;
using quenby::test::MakeSizedFile;
using quenby::test::OpenFakeWith;
using quenby::test::PrinterInSlot1;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kNibbleImage = 232960;

// Looks the drive up through the configuration every time, because a rebuilt machine has new
// drives and a pointer kept from before would be stale. The result is null when the place has no
// device object or one that is not a disk drive.
QNBDiskDrive* DocumentRestartDrive(QNBDocument& document, int slot, int connection)
{
    return dynamic_cast<QNBDiskDrive*>(document.configuration()->SlotDevice(slot, connection).GetImplementer());
}

// An empty drive answers with an empty string and a missing one with "(no drive)", so a test that
// expects no diskette does not pass merely because the drive has gone.
std::string DocumentRestartWhere(QNBDocument& document, int slot, int connection)
{
    int kind = 0;
    QNBDiskDrive* drive = DocumentRestartDrive(document, slot, connection);
    return drive ? drive->GetDisketteLocation(kind) : "(no drive)";
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> DocumentRestartBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Serves to see whether a written nibble has reached the file. This works because a fresh image
// does not contain 0xD5, which the first restart test checks before it restarts.
bool Holds(const std::vector<uint8_t>& bytes, uint8_t value)
{
    return std::find(bytes.begin(), bytes.end(), value) != bytes.end();
}

// Counts exact matches in the fake computer's log. The tests clear the log just before the step
// they examine, so that "~AIIComputer" counts the machines destroyed by that step alone.
size_t Count(const std::vector<std::string>& calls, const std::string& call)
{
    return size_t(std::count(calls.begin(), calls.end(), call));
}

// The drive writes a nibble where its head is, as the Disk II card has it write.
void WriteANibble(QNBDiskDrive& drive)
{
    drive.MotorOn(1000);
    drive.WriteNibble(0xD5, 2000);
}

} // namespace

TEST(QNBDocumentRestart, ARestartWritesTheDrivesBackFirstAndPutsTheUsersDiskBackInItsDrive)
{
    DocumentTestKit kit;
    const fs::path image = MakeSizedFile("user.nib", kNibbleImage);
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    document->insertDisketteInDefaultDrive(image.string());
    ASSERT_EQ(DocumentRestartWhere(*document, 6, 0), image.string());
    WriteANibble(*DocumentRestartDrive(*document, 6, 0));
    ASSERT_FALSE(Holds(DocumentRestartBytes(image), 0xD5)) << "the change waits in the drive";
    const AIIComputer* before = document->computer();
    // Noted instead of assumed, since inserting the diskette may already have marked the document
    // as edited; the restart must leave the mark as it was.
    const bool editedBefore = document->isDocumentReallyEdited();
    kit.log->Clear();

    document->OnRestart();
    const std::vector<std::string> calls = kit.log->Calls();
    // One machine destroyed and one switched on: the restart replaces the machine and does not
    // build a second one beside it.
    EXPECT_EQ(Count(calls, "~AIIComputer"), 1u);
    EXPECT_EQ(Count(calls, "SwitchOn"), 1u);
    ASSERT_TRUE(document->computer());
    EXPECT_NE(document->computer(), before);
    EXPECT_TRUE(Holds(DocumentRestartBytes(image), 0xD5)) << "the write reached the image file";
    EXPECT_EQ(DocumentRestartWhere(*document, 6, 0), image.string()) << "the user's diskette is back in its drive";
    EXPECT_EQ(document->isDocumentReallyEdited(), editedBefore) << "a restart changes nothing of the document";
    EXPECT_TRUE(kit.alerts.Alerts().empty());

    // A frozen machine does not restart.
    DocumentTestKit::Fake(*document).frozen = true;
    // Uses the same log again, so the earlier destruction has to be cleared before counting that a
    // frozen machine is left alone.
    kit.log->Clear();
    document->OnRestart();
    EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 0u);
}

TEST(QNBDocumentRestart, AChangeThatCannotBeWrittenBackStopsTheRestartUnlessTheUserLetsItGo)
{
    DocumentTestKit kit;
    const fs::path image = MakeSizedFile("kept.nib", kNibbleImage);
    const fs::path movedAway = quenby::test::TestTempDir() / "moved.nib";
    const QNBConfiguration drives = MachineWithDrives({6});
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, drives);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    document->insertDisketteInDefaultDrive(image.string());
    WriteANibble(*DocumentRestartDrive(*document, 6, 0));
    // The image was moved while the machine wrote: the change has nowhere to go.
    fs::rename(image, movedAway);

    // Both the restart and a new configuration that needs a new machine ask first.
    QNBConfiguration twoMegahertz = drives;
    twoMegahertz.Set6502MHz(2);
    // Two ways of ending the same machine that must behave alike. They run in turn on one
    // document, which works only because declining the alert leaves the machine, its diskette and
    // the unwritten change in place.
    const std::function<void()> ends[] = {[&] { document->OnRestart(); },
                                          [&] { document->newConfiguration(twoMegahertz, true); }};
    for (const auto& end : ends) {
        kit.alerts.Clear();
        kit.log->Clear();
        kit.alerts.chooseFirstButton = false;
        end();
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        // The alert has to name the diskette that would lose its change. The text is read straight
        // from the optional, so the alert must have one.
        EXPECT_NE(kit.alerts.Alerts()[0].request.text->find("kept"), std::string::npos);
        EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 0u) << "the machine stays";
        EXPECT_FALSE(DocumentTestKit::Fake(*document).IsFrozen()) << "and runs on";
        // The declined configuration asked for 2 MHz. Still reading 1 shows that the document did
        // not take the new settings before it asked.
        EXPECT_EQ(document->configuration()->Get6502MHz(), 1);
        EXPECT_TRUE(DocumentRestartDrive(*document, 6, 0)->HasDiskette());
    }
    // Letting it go restarts.
    kit.alerts.Clear();
    kit.alerts.chooseFirstButton = true;
    document->OnRestart();
    // The loop cleared the log before its last round, and that round destroyed no machine, so the
    // one counted here belongs to this restart.
    EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 1u);
    ASSERT_TRUE(document->computer());
    fs::rename(movedAway, image);
}

TEST(QNBDocumentRestart, ANewConfigurationThatNeedsANewMachineRebuildsItWithoutTheUsersDisks)
{
    DocumentTestKit kit;
    const fs::path image = MakeSizedFile("inserted.nib", kNibbleImage);
    QNBConfiguration configuration = MachineWithDrives({6});
    configuration.FixedDevice(0).SetDeviceType(QNBDeviceCassette);
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    ASSERT_TRUE(document->configuration()->FixedDevice(0).GetHost()) << "the tape deck";
    document->insertDisketteInDefaultDrive(image.string());
    WriteANibble(*DocumentRestartDrive(*document, 6, 0));
    kit.log->Clear();

    // The sheet kept the cassette recorder, but at 2 MHz there is none.
    QNBConfiguration faster = *document->configuration();
    faster.Set6502MHz(2);
    document->newConfiguration(faster, true);
    EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 1u);
    ASSERT_TRUE(document->computer());
    EXPECT_EQ(document->configuration()->Get6502MHz(), 2);
    EXPECT_EQ(document->configuration()->FixedDevice(0).GetDeviceType(), QNBDeviceNone);
    EXPECT_FALSE(document->configuration()->FixedDevice(0).GetHost());
    EXPECT_TRUE(Holds(DocumentRestartBytes(image), 0xD5)) << "the write reached the image file";
    // The drive is there but empty, unlike after OnRestart, which puts the diskette back. The
    // written nibble is still saved first, as the check above shows.
    EXPECT_EQ(DocumentRestartWhere(*document, 6, 0), "") << "a new configuration does not keep the user's disks";
    EXPECT_TRUE(document->isDocumentReallyEdited());
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

namespace {

// The file panels of a session: a movie, a tape to record and the same tape to play.
class SessionPanels final : public QNBFilePanelChooser {
public:
    SessionPanels() { Install(this); }
    ~SessionPanels() override { Install(nullptr); }
    // Opening always gives the tape, the same path that saving gives for any extension but "mov".
    // OnPlayCassette therefore loads what OnRecordCassette has just recorded.
    void BeginOpenSheet(QWidget*, const std::string&, const std::vector<std::string>&, Completion completion) override
    {
        completion(kOK, tape.string());
    }
    void BeginSaveSheet(QWidget*, const std::string&, const std::string& extension, Completion completion) override
    {
        completion(kOK, (extension == "mov" ? movie : tape).string());
    }
    fs::path movie = quenby::test::TestTempDir() / "session.mov";
    fs::path tape = quenby::test::TestTempDir() / "session.cass";
};

// The desktop, which would open the finished movie.
class SessionWorkspace final : public QNBWorkspace {
public:
    SessionWorkspace() { Install(this); }
    ~SessionWorkspace() override { Install(nullptr); }
    // Says the movie was opened without starting any player.
    bool openURL(const QUrl&) override { return true; }
    bool launchHelper(const std::string&) override { return false; }
    bool startDiskIndexer(std::function<void(bool)>) override { return false; }
    std::optional<std::string> chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
};

} // namespace

// What a user did before a crash: the machine, reopened with its state, records a movie,
// records and plays a cassette, copies and pastes, exports its picture, shows the
// preferences and the performance drawer, and is then rebuilt by the configuration sheet
// with the tape still in the recorder. Nothing may call the old machine after it went (the
// sanitizers watch).
TEST(QNBDocumentRestartSlow, AWholeSessionThenTheSheetsRestartLeavesNothingCallingTheOldMachine)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallIIPlus(rom);
    DocumentTestKit kit;
    SessionPanels panels;
    SessionWorkspace workspace;
    const fs::path saved = quenby::test::TestTempDir() / "session.qnb";
    {
        std::shared_ptr<QNBDocument> first = kit.OpenDocument();
        ASSERT_TRUE(first->computer());
        // Waits for the prompt before saving, so that the state in the file is that of a machine
        // that has finished starting and can take typed commands after it is reopened.
        ASSERT_TRUE(DocumentTestKit::WaitForScreen(*first->computer(), DocumentTestKit::ShowsPrompt));
        first->setMustSaveState(true);
        ASSERT_TRUE(first->saveToPath(saved.string()));
        first->close();
    }
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    ASSERT_TRUE(document->readFromPath(saved.string()));
    kit.Show(document);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    ASSERT_TRUE(document->tapeDrive()) << "the II Plus has its cassette recorder";
    AppleIIScreenView* view = document->appleIIScreenView();

    document->onMakeMovie();
    ASSERT_TRUE(document->isRecordingMovie());
    // A second of running events gives the recorder time to take frames before it is stopped. The
    // wait after the stop lets the movie finish, so the cassette steps do not overlap with it.
    TestApplication::ProcessEventsUntil([] { return false; }, 1000);
    document->onStopMovieRecording();
    TestApplication::ProcessEventsUntil([&] { return !document->isRecordingMovie(); }, 15000);

    document->OnRecordCassette();
    ASSERT_TRUE(document->tapeDrive()->IsTapeLoaded());
    // Applesoft's SAVE starts with its leader tone.
    const std::u16string save = u"SAVE\r";
    // The keyboard feed takes UTF-16 units and their number, here 5: four letters and the carriage
    // return that enters the command.
    document->computer()->GetKeyboardFeed()->PasteText(reinterpret_cast<const uint16_t*>(save.data()),
                                                       long(save.size()));
    ASSERT_TRUE(TestApplication::ProcessEventsUntil(
        [&] {
            std::error_code ignored;
            return fs::file_size(panels.tape, ignored) > 4096;
        },
        10000));
    document->OnRemoveCassette();
    document->OnPlayCassette();
    ASSERT_TRUE(document->tapeDrive()->IsTapeLoaded());

    // The copy has to come first. The text set on the clipboard afterwards replaces whatever the
    // copy put there, and the paste then types a known BASIC line.
    view->copy();
    QGuiApplication::clipboard()->setText("PRINT 1\n");
    view->paste();
    const fs::path picture = quenby::test::TestTempDir() / "session.tiff";
    // Registered before the export, because the file dialog is modal and the call below may not
    // return until it has been answered.
    TestApplication::WhenModalWindowShows([&picture](QWidget* window) {
        if (auto* panel = qobject_cast<QFileDialog*>(window)) {
            panel->selectFile(QString::fromStdString(picture.string()));
            // QFileDialog makes accept protected, while QDialog has it public. The cast only gets
            // at the name; the call is virtual and still runs the file dialog's own version.
            static_cast<QDialog*>(panel)->accept();
        }
    });
    view->onExportScreenPicture();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return fs::exists(picture); }));
    QNBPreferencesController::PreferencesController().showWindow();
    document->OnShowPerformance();
    TestApplication::ProcessEventsUntil([] { return false; }, 1200);

    // The sheet's Restart: slot 1 gets another printer. The sheet edits a copy without the
    // machine's devices.
    QNBConfiguration changed = *document->configuration();
    changed.ClearDeviceImplementers();
    // Picks whichever of the two printers is not in the slot now, so the configuration differs
    // from the running one whatever the saved machine had.
    changed.SlotDevice(1, 0).SetDeviceType(changed.SlotDevice(1, 0).GetDeviceType() == QNBDeviceEpsonFX80
                                               ? QNBDeviceImageWriterII
                                               : QNBDeviceEpsonFX80);
    document->newConfiguration(changed, true);
    ASSERT_TRUE(document->computer());
    EXPECT_TRUE(DocumentTestKit::WaitForScreen(*document->computer(), DocumentTestKit::ShowsPrompt));
    ASSERT_TRUE(document->tapeDrive());
    EXPECT_FALSE(document->tapeDrive()->IsTapeLoaded()) << "a rebuilt machine starts with an empty recorder";
    // Lets timers and queued calls left from the old machine come due while the document is still
    // open. One that still held the old machine would run here, under the sanitizers.
    TestApplication::ProcessEventsUntil([] { return false; }, 1000);
    // The preferences window does not belong to this document, so the test closes it itself.
    if (QNBPreferencesController* preferences = QNBPreferencesController::existing())
        preferences->window()->close();
}

TEST(QNBDocumentRestart, ARebuildThatFailsLeavesTheWindowWithoutAMachineAndWithTheNewConfiguration)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    // Replaced only after the first machine is up, so that the rebuild alone fails. The return
    // type is written out because a lambda that only throws would otherwise be deduced to return
    // void.
    document->setComputerFactory([](const QNBConfiguration&, int, const auto&) -> std::unique_ptr<AIIComputer> {
        throw KXException("AIIComputerPart", 1);
    });
    QNBConfiguration other = *document->configuration();
    other.SetRamSize(48);
    document->newConfiguration(other, true);
    EXPECT_FALSE(document->computer());
    // The new memory size is kept although no machine was built from it, so the user can go on
    // editing from there.
    EXPECT_EQ(document->configuration()->GetRamSize(), 48);
    EXPECT_EQ(kit.alerts.Alerts().size(), 1u) << "the build said why";
    EXPECT_TRUE(document->mainWindow()->isVisible());
}

// A real printer keeps its paper when the computer restarts: every restart does so where
// the same printer stays in its place, the menu's, a script's and the sheet's alike.
TEST(QNBDocumentRestart, ARestartKeepsThePaperOfAPrinterThatStays)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, quenby::test::MachineWithAnEpsonFX80());
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBConfiguration lessMemory = *document->configuration();
    // A configuration as the sheet hands it over, without device objects. The printer's type and
    // place stay the same, which is what lets the paper carry over.
    lessMemory.ClearDeviceImplementers();
    lessMemory.SetRamSize(48);
    const fs::path pdf = quenby::test::TestTempDir() / "kept.pdf";
    const struct {
        const char* what;
        std::function<void()> restart;
    } cases[] = {
        {"Machine > Restart", [&] { QNBDocumentActions::Perform(*document, "OnRestart"); }},
        {"a script's restart",
         [&] {
             QNBScriptCommand command;
             QNBDocumentScripting::restartAS(*document, command);
         }},
        {"the sheet's Restart after another change", [&] { document->newConfiguration(lessMemory, true); }},
    };
    // The cases run one after another on the same document, and the one that changes the memory
    // comes last. The final check of 48 KB thus shows that a change was really applied while the
    // paper was kept.
    for (const auto& c : cases) {
        QNBMatrixPrinter* printer = PrinterInSlot1(*document);
        ASSERT_TRUE(printer) << c.what;
        // Starts every round with no print, so that HasPrint after the restart can only come from
        // the line printed in this round.
        printer->TearOffPaper();
        quenby::test::Print(*printer, "UNSAVED BEFORE RESTART\r\n");
        kit.log->Clear();
        kit.alerts.Clear();
        c.restart();
        EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 1u) << c.what;
        // Unsaved print raises no question here, because the printer stays. The question belongs
        // to a printer that is taken away.
        EXPECT_TRUE(kit.alerts.Alerts().empty()) << c.what;
        // Looked up again after the restart and not taken from the pointer above, which may belong
        // to the machine that has gone.
        QNBMatrixPrinter* after = PrinterInSlot1(*document);
        ASSERT_TRUE(after) << c.what;
        EXPECT_TRUE(after->HasPrint()) << c.what;
        // The new machine prints on the same paper, and the tear-off saves it all.
        quenby::test::Print(*after, "AFTER\r\n");
        fs::remove(pdf);
        std::string error;
        EXPECT_TRUE(after->SavePaperAs(pdf.string(), error)) << c.what << ": " << error;
        // Saving leaves nothing unsaved, so a printer that still reported print would ask about it
        // again later.
        EXPECT_FALSE(after->HasPrint()) << c.what;
    }
    EXPECT_EQ(document->configuration()->GetRamSize(), 48);
}

// A new configuration that takes a printer away (another printer, or none, in its place)
// asks about its print first, as the close does, and a cancelled question changes nothing.
TEST(QNBDocumentRestart, ANewConfigurationThatTakesAPrinterAwayAsksAboutItsPrintFirst)
{
    DocumentTestKit kit;
    const fs::path pdf = quenby::test::TestTempDir() / "taken-away.pdf";
    enum Panel { kNoPanel, kPanelSaves };
    const struct {
        const char* what;
        // answer is the button pressed in the question, panel says whether a save panel follows
        // it, and restarts whether the machine is replaced. Only Cancel keeps the old one.
        AlertButton answer;
        Panel panel;
        bool restarts;
    } cases[] = {
        {"Cancel", AlertButton::Second, kNoPanel, false},
        {"Restart and Lose Printout", AlertButton::Third, kNoPanel, true},
        {"Save as PDF", AlertButton::First, kPanelSaves, true},
    };
    for (const auto& c : cases) {
        std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, quenby::test::MachineWithAnEpsonFX80());
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document)) << c.what;
        QNBMatrixPrinter* printer = PrinterInSlot1(*document);
        ASSERT_TRUE(printer) << c.what;
        quenby::test::Print(*printer, "HELLO\r\n");
        QNBConfiguration withoutPrinter = *document->configuration();
        withoutPrinter.ClearDeviceImplementers();
        // Empties the slot and also resets its device entry, so that neither the card nor the
        // printer remains in the new configuration.
        withoutPrinter.SetSlotContents(1, AIICardEmpty);
        withoutPrinter.SetSlotDevice(1, 0, QNBSlotDeviceConfig());
        fs::remove(pdf);
        // The answer to the panel is prepared only for the saving case, and before
        // newConfiguration, which brings the modal panel up before it returns.
        if (c.panel == kPanelSaves)
            TestApplication::WhenModalWindowShows([&](QWidget* window) {
                if (auto* panel = qobject_cast<QFileDialog*>(window)) {
                    panel->selectFile(QString::fromStdString(pdf.string()));
                    static_cast<QDialog*>(panel)->accept();
                }
            });
        kit.log->Clear();
        kit.alerts.Clear();
        kit.alerts.chooseButton = int(c.answer);
        document->newConfiguration(withoutPrinter, true);
        // Put back as soon as the change is done, so that the chosen button does not answer alerts
        // that come later, such as during the close at the end of the round.
        kit.alerts.chooseButton = -1;
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u) << c.what;
        const AlertRequest question = kit.alerts.Alerts()[0].request;
        EXPECT_EQ(question.text, Format(LocalizedFormat("PrintoutTakenAwayQuestion"), document->displayName(),
                                        "Epson FX-80 in slot 1"))
            << c.what;
        EXPECT_EQ(question.firstButton, LocalizedText("SavePrintoutButton")) << c.what;
        EXPECT_EQ(question.secondButton, LocalizedText("CancelButtonText")) << c.what;
        EXPECT_EQ(question.thirdButton, LocalizedText("RestartDiscardingPrintoutButton")) << c.what;
        EXPECT_EQ(question.window, document->mainWindow()) << c.what;
        // A cancelled question destroys no machine, leaves the printer in its slot and keeps its
        // print. The other two answers destroy one and leave slot 1 without a printer. Either way
        // a machine must be there and running.
        EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), c.restarts ? 1u : 0u) << c.what;
        ASSERT_TRUE(document->computer()) << c.what;
        EXPECT_FALSE(document->computer()->IsFrozen()) << c.what;
        EXPECT_EQ(PrinterInSlot1(*document) != nullptr, !c.restarts) << c.what;
        if (!c.restarts) {
            EXPECT_TRUE(PrinterInSlot1(*document)->HasPrint()) << c.what;
        }
        // The file was removed at the start of the round, so it exists only if this round's answer
        // saved it.
        EXPECT_EQ(fs::exists(pdf), c.panel == kPanelSaves) << c.what;
        document->close();
    }
}

// A restart whose new machine cannot be built keeps the printers for the next one: the
// window's close still asks about their print. So does a reset the machine cannot take,
// which leaves the window without a machine too.
TEST(QNBDocumentRestart, PrintKeptThroughARestartThatBuiltNoMachineIsAskedAboutAtTheClose)
{
    for (const bool byReset : {false, true}) {
        SCOPED_TRACE(byReset ? "a reset that failed" : "a restart that built no machine");
        DocumentTestKit kit;
        std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, quenby::test::MachineWithAnEpsonFX80());
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        quenby::test::Print(*PrinterInSlot1(*document), "HELLO\r\n");
        if (byReset) {
            // Makes the fake's keyboard throw during the reset, the second way in which the window
            // can lose its machine while its printer has unsaved print.
            DocumentTestKit::Fake(*document).Keyboard().resetFails = KXException("AIIComputerPart", 1);
            document->OnReset();
        } else {
            document->setComputerFactory(
                [](const QNBConfiguration&, int, const auto&) -> std::unique_ptr<AIIComputer> {
                    throw KXException("AIIComputerPart", 1);
                });
            document->OnRestart();
        }
        ASSERT_FALSE(document->computer());
        // The printer is still found through the document's configuration although there is no
        // computer any more; that is how its print can outlive the machine.
        ASSERT_TRUE(PrinterInSlot1(*document));
        EXPECT_TRUE(PrinterInSlot1(*document)->HasPrint());
        // Cancel comes first and must answer false. canCloseDocument only asks and does not close,
        // so the same window can be asked again, and the third button then answers true.
        for (AlertButton answer : {AlertButton::Second, AlertButton::Third}) {
            kit.alerts.Clear();
            kit.alerts.chooseButton = int(answer);
            // Collects the answers in a list instead of a single flag, so that a callback called
            // twice or not at all fails the comparison as well.
            std::vector<bool> answers;
            document->canCloseDocument([&answers](bool shouldClose) { answers.push_back(shouldClose); });
            ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
            EXPECT_EQ(kit.alerts.Alerts()[0].request.text, Format(LocalizedFormat("PrintoutNotSavedQuestion"),
                                                                  document->displayName(), "Epson FX-80 in slot 1"));
            EXPECT_EQ(answers, std::vector<bool>{answer == AlertButton::Third});
        }
        kit.alerts.chooseButton = -1;
    }
}

TEST(QNBDocumentRestart, AnInPlaceChangeKeepsTheMachineAndItsDevicesAndTakesTheSettings)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    // Both the fake and the drive are kept across the change on purpose: an in-place change must
    // leave these very objects in use, and the checks below compare their addresses.
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    QNBDiskDrive* drive = DocumentRestartDrive(*document, 6, 0);
    ASSERT_TRUE(drive);
    kit.log->Clear();

    QNBConfiguration scanlines = *document->configuration();
    // Set to the opposite of what the machine has now, so that the change shows whatever the
    // default is.
    scanlines.SetShowScanlines(!fake.showScanlines);
    scanlines.SetSpeakerVolume(0.25f);
    // The second argument is false for a change applied to the running machine; the tests that
    // expect a rebuild pass true.
    document->newConfiguration(scanlines, false);
    EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 0u);
    EXPECT_EQ(document->computer(), &fake);
    EXPECT_EQ(fake.showScanlines, scanlines.GetShowScanlines());
    EXPECT_FLOAT_EQ(fake.speakerVolume, 0.25f);
    EXPECT_EQ(DocumentRestartDrive(*document, 6, 0), drive) << "the drive goes on";
    EXPECT_TRUE(document->isDocumentReallyEdited());
}

TEST(QNBDocumentRestart, TheSheetsCopyNamesNoDevicesSoAMachineRebuiltMeanwhileKeepsItsOwn)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    document->OnEditConfiguration();
    auto* sheet = document->mainWindow()->findChild<QNBConfigurationPanelController*>();
    ASSERT_TRUE(sheet);
    // The copy must not carry pointers to the machine's drives. The restart below replaces those
    // drives while the sheet is open, and confirming a copy that named them would put the old ones
    // back into the document.
    EXPECT_FALSE(sheet->editConfiguration().SlotDevice(6, 0).GetImplementer());
    EXPECT_EQ(sheet->documentName(), document->displayName()) << "what the serial editor names its folder after";
    // A script restarts the machine while the sheet is up; the drives are new ones.
    document->OnRestart();
    QNBDiskDrive* drive = DocumentRestartDrive(*document, 6, 0);
    ASSERT_TRUE(drive);
    // Nothing was changed in the sheet, so its OK applies in place. The drive made by the restart
    // stays, yet the document counts as edited.
    sheet->okButton()->click();
    EXPECT_EQ(DocumentRestartDrive(*document, 6, 0), drive);
    EXPECT_TRUE(document->isDocumentReallyEdited());
    // Deletes the objects waiting for deleteLater now, so that findChild below cannot return the
    // sheet that has just been closed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A sheet that counted a change needing a new machine rebuilds it.
    document->OnEditConfiguration();
    sheet = document->mainWindow()->findChild<QNBConfigurationPanelController*>();
    ASSERT_TRUE(sheet);
    // Stands for an edit that cannot be applied in place. From then on the sheet's OK asks for a
    // new machine, which the one destroyed computer shows.
    sheet->incrementRestartNeeded();
    kit.log->Clear();
    sheet->okButton()->click();
    EXPECT_EQ(Count(kit.log->Calls(), "~AIIComputer"), 1u);
    EXPECT_TRUE(document->computer());
}

TEST(QNBDocumentRestart, TheDefaultConfigurationFileIsWrittenWithoutTheStateAndNewMachinesStartFromIt)
{
    DocumentTestKit kit;
    QNBConfiguration plus(1);
    plus.SetRamSize(32);
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, plus);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    // Starts from a value other than the one expected, so that the 3 below can only have come from
    // the command. The failing attempt later must leave the 2 alone.
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    document->onMakeDefaultConfiguration();
    EXPECT_TRUE(kit.alerts.Alerts().empty());
    EXPECT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 3);
    const fs::path path = AppFolders::DefaultConfigPath();
    EXPECT_EQ(path.filename(), "DefaultConfig.qnb");
    // Looks at the archive's keys directly: the file holds the configuration but no machine state,
    // so a new machine starts from it instead of resuming this one.
    const KXKeyedUnarchiver archive(DocumentRestartBytes(path));
    EXPECT_TRUE(archive.ContainsKey("QNBConfig"));
    EXPECT_FALSE(archive.ContainsKey("QNBState"));
    const QNBConfiguration written(path.string(), {});
    EXPECT_EQ(written.GetComputerType(), 1);
    EXPECT_EQ(written.GetRamSize(), 32);

    // DocumentRestartWhere the file cannot be made: the alert, and new machines start as before.
    fs::remove(path);
    // A folder takes the file's place, which gives the EISDIR message. The folder inside it keeps
    // it from being empty, so it cannot simply be removed or replaced by a rename.
    fs::create_directories(path / "in-the-way");
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    document->onMakeDefaultConfiguration();
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text,
              Format(LocalizedFormat("CantCreateDefaultConfigErr"), path.string(), LocalizedFileErrorText(EISDIR)));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.style, AlertStyle::Critical);
    EXPECT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 2);
    // The path is the application's default configuration, so the folder must not be left behind;
    // remove_all is needed because it is not empty.
    fs::remove_all(path);
}

namespace {

// Alerts as a test answers them, noting whether the machine lock was free as each one ran:
// another thread tries to take it meanwhile.
class LockWatchingPresenter final : public IAlertPresenter {
public:
    // Takes over from the presenter in use and gives it back on destruction. The computer is held
    // by reference, so this object must go before the machine does.
    LockWatchingPresenter(AIIComputer& computer, IAlertPresenter& previous) : mComputer(computer), mPrevious(previous)
    {
        AlertPresenters::Install(this);
    }
    ~LockWatchingPresenter() override
    {
        AlertPresenters::Install(&mPrevious);
        // A taker that had to wait is still blocked on the machine lock. The destructor waits for
        // each of them, so none is left using the computer; it would hang if the lock were held
        // here.
        for (std::future<void>& taker : mTakers)
            taker.wait();
    }
    bool RunAlert(const AlertRequest& request) override
    {
        texts.push_back(request.text.value_or(""));
        lockFree.push_back(LockIsFree());
        return true;
    }
    bool RunSuppressableAlert(const std::string& message) override
    {
        texts.push_back(message);
        lockFree.push_back(LockIsFree());
        return false;
    }
    std::vector<std::string> texts;
    std::vector<bool> lockFree;

private:
    // The question is whether the thread showing the alert still holds the lock, so a second
    // thread has to try it. If that one does not have it within two seconds, the lock counts as
    // held; a free lock answers almost at once.
    bool LockIsFree()
    {
        // A local reference, so that the lambda captures the computer and not this presenter.
        AIIComputer& computer = mComputer;
        // The future is stored because the destructor of one made by std::async waits for its
        // thread; a temporary would hang here whenever the lock is held. launch::async matters
        // too, since a deferred task would not run until asked and wait_for would never report it
        // ready.
        mTakers.push_back(std::async(std::launch::async, [&computer] {
            computer.Lock();
            computer.Unlock();
        }));
        return mTakers.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }
    AIIComputer& mComputer;
    IAlertPresenter& mPrevious;
    std::vector<std::future<void>> mTakers;
};

} // namespace

TEST(QNBDocumentRestart, AnInPlaceChangeShowsItsAlertsOnlyAfterItLetsGoOfTheMachineLock)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBConfiguration unknownLanguage = *document->configuration();
    // A language name that does not exist makes the in-place change raise an alert without needing
    // a damaged file or a rebuild.
    unknownLanguage.SetCurrentCharSet(QNBConfiguration::kCustomLanguage, "No Such Language");
    {
        LockWatchingPresenter presenter(*document->computer(), kit.alerts);
        document->newConfiguration(unknownLanguage, false);
        ASSERT_EQ(presenter.texts.size(), 1u);
        EXPECT_NE(presenter.texts[0].find("No Such Language"), std::string::npos) << presenter.texts[0];
        EXPECT_TRUE(presenter.lockFree[0]) << "the alert ran while the machine lock was held";
    }
    EXPECT_NE(document->configuration()->GetCurrentCharSet(), QNBConfiguration::kCustomLanguage)
        << "the machine fell back to the model's language";
}

namespace {

// The machine window's own configuration sheet, opened by Edit Configuration.
QNBConfigurationPanelController* OpenTheSheet(QNBDocument& document)
{
    QNBDocumentActions::Perform(document, "OnEditConfiguration");
    // value(0) gives null when there is no sheet, where indexing an empty list would be an error;
    // the callers check for it.
    return document.mainWindow()->findChildren<QNBConfigurationPanelController*>().value(0);
}

// The editor's controls, once the sheet shows it.
QWidget* ShowEditor(QNBConfigurationPanelController& sheet, const std::string& editor, int slot = -1)
{
    // Selecting the item is what makes the sheet show its editor, so the controls can be looked up
    // only after that. The slot tells apart editors of the same kind, such as two slots; the ROM
    // editor is asked for without one.
    QNBConfigurableItem* item = ConfigSheet::FindEditorIn(sheet, editor, slot);
    EXPECT_TRUE(item) << editor;
    sheet.selectItem(item);
    return sheet.currentEditor() ? sheet.currentEditor()->contentView() : nullptr;
}

// Reads the configuration from the file and not from the document, so the tests see what a save
// really wrote. The file must contain the configuration entry.
QNBConfiguration SavedConfiguration(const fs::path& path)
{
    const KXKeyedUnarchiver archive(DocumentRestartBytes(path));
    return QNBConfiguration(*archive.DecodeData("QNBConfig"), {});
}

} // namespace

// A II Plus whose ROM was chosen as a file, saved; the file then went elsewhere, or was cut
// to a size no Apple II ROM has, before the document was opened again or before a Restart.
// The machine cannot start: the window says why and to change its configuration and start
// it again, and its menus and toolbar let the user do just that.
TEST(QNBDocumentRestart, AMachineWhoseROMFileWentAwayOrIsNoROMIsMendedThroughTheSheetAndSavedWithTheNewChoice)
{
    // Both files have the same name in different folders, so a check that passes has compared the
    // whole path and not just the file name.
    const fs::path rom = quenby::test::TestTempDir() / "roms" / "plus.rom";
    const fs::path good = quenby::test::TestTempDir() / "elsewhere" / "plus.rom";
    // The message names the file, its actual size of 631 bytes and the sizes that are accepted.
    const std::string cutAlert = Format(LocalizedFormat("AIIComputer02"), rom.string(), 631,
                                        "12288 bytes (Apple II, Apple II Plus) or 16384 bytes (Apple IIe)");
    const struct {
        const char* what;
        bool restart; // the machine runs on until a Restart, instead of a reopened document
        bool cut;     // cut to 631 bytes, instead of moved away
        std::string alert;
    } cases[] = {
        {"moved, reopened", false, false, Format(LocalizedFormat("AIIComputer01"), rom.string())},
        {"cut, reopened", false, true, cutAlert},
        {"cut, restarted", true, true, cutAlert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentTestKit kit;
        StandInFileChooser chooser;
        // The environment keeps a plain pointer to this local object, which is why the end of the
        // round sets it back to null.
        QNBConfigEnvironment::Current().fileChooser = &chooser;
        // Each round moves or cuts the ROM, so both folders are emptied and built again to start
        // from a whole file in its first place.
        fs::remove_all(rom.parent_path());
        fs::remove_all(good.parent_path());
        fs::create_directories(rom.parent_path());
        fs::create_directories(good.parent_path());
        fs::copy_file(DefaultROMPath(), rom);
        const fs::path file = quenby::test::TestTempDir() / "plus.qnb";
        std::shared_ptr<QNBDocument> document = QNBDocument::Create();
        {
            QNBConfiguration plus(1);
            plus.SetUseSpecificROM(true);
            plus.SetROMPath(rom.string());
            document->setConfiguration(std::make_unique<QNBConfiguration>(plus));
            kit.Show(document);
            ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
            ASSERT_TRUE(document->saveToPath(file.string()));
        }
        // The good copy has to be made before the file is cut, because resizing destroys the only
        // other one. When the file is moved, the rename does both jobs at once.
        if (c.cut) {
            fs::copy_file(rom, good);
            fs::resize_file(rom, 631);
        } else {
            fs::rename(rom, good);
        }
        if (c.restart) {
            document->OnRestart();
        } else {
            document->close();
            document = QNBDocument::Create();
            ASSERT_TRUE(document->readFromPath(file.string()));
            kit.Show(document);
        }
        // The kit is new in each round, so this one alert is the failed start's. The count is
        // checked again after the mending to show that the new machine started without another.
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.text, c.alert);
        ASSERT_EQ(document->computer(), nullptr);
        // Without a machine the commands that can bring one back are offered, while Reset, which
        // needs a running machine, is not.
        EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnEditConfiguration"));
        EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnRestart"));
        EXPECT_FALSE(DocumentTestKit::Offers(*document, "OnReset"));
        EXPECT_FALSE(DocumentTestKit::Offers(*document, "saveDocument")) << "nothing changed yet";

        // Edit Configuration: the sheet says from the start that its OK starts the machine;
        // the ROM chosen anew, and OK.
        QNBConfigurationPanelController* sheet = OpenTheSheet(*document);
        ASSERT_TRUE(sheet);
        // Nothing has been edited yet, but with no machine to apply a change to, confirming can
        // only mean building one.
        EXPECT_EQ(sheet->okButton()->text().toStdString(), LocalizedText("RestartButtonText"));
        QWidget* romEditor = ShowEditor(*sheet, "QNBConfigROMController");
        ASSERT_TRUE(romEditor);
        // The answer has to be waiting before the click, since the button asks the chooser for the
        // file.
        chooser.answers = {good.string()};
        romEditor->findChild<QPushButton*>("mSelectButton")->click();
        sheet->okButton()->click();
        ASSERT_TRUE(document->computer()) << "the machine is built from the new configuration";
        EXPECT_TRUE(DocumentTestKit::Runs(*document->computer()));
        EXPECT_EQ(document->computer()->GetROMPath(), good.string());
        EXPECT_EQ(kit.alerts.Alerts().size(), 1u) << "no new alert";
        EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnReset"));

        // Save keeps the new choice.
        ASSERT_TRUE(DocumentTestKit::Offers(*document, "saveDocument"));
        ASSERT_TRUE(QNBDocumentActions::Perform(*document, "saveDocument"));
        EXPECT_FALSE(document->isDocumentReallyEdited());
        const QNBConfiguration saved = SavedConfiguration(file);
        EXPECT_TRUE(saved.GetUseSpecificROM());
        EXPECT_EQ(saved.GetROMPathString(), good.string());
        document->close();
        QNBConfigEnvironment::Current().fileChooser = nullptr;
    }
}

namespace {

// Alerts as a window manager meets them: while the alert is up the machine window is
// resized (placed, tiled, or the user drags it).
class ResizingPresenter final : public IAlertPresenter {
public:
    ResizingPresenter(RecordingAlertPresenter& recorder, QNBDocument& document)
        : mRecorder(recorder), mDocument(document)
    {
        AlertPresenters::Install(this);
    }
    ~ResizingPresenter() override { AlertPresenters::Install(&mRecorder); }
    bool RunAlert(const AlertRequest& request) override
    {
        if (QMainWindow* window = mDocument.mainWindow()) {
            // The resize is followed by processEvents so that the window and its screen view
            // handle it while the alert is still up. That is the moment at which a paused mark
            // could be drawn again and left behind when the machine goes.
            window->resize(window->size() + QSize(40, 30));
            QApplication::processEvents();
        }
        // The alert still goes to the kit's recorder, so the test can read it there as usual.
        return mRecorder.RunAlert(request);
    }
    bool RunSuppressableAlert(const std::string& message) override { return mRecorder.RunSuppressableAlert(message); }

private:
    RecordingAlertPresenter& mRecorder;
    QNBDocument& mDocument;
};

} // namespace

// A saved state whose devices block is damaged: the machine cannot take it and goes, no
// paused mark stays over the switched-off screen's text, and the machine is mended by
// taking a card out through the sheet.
TEST(QNBDocumentRestart, AMachineWhoseSavedDevicesBlockIsDamagedGoesWithoutAPausedMarkAndIsMendedThroughTheSheet)
{
    DocumentTestKit kit;
    const fs::path file = quenby::test::TestTempDir() / "damaged.qnb";
    std::vector<uint8_t> block;
    {
        std::shared_ptr<QNBDocument> source = OpenFakeWith(kit, MachineWithDrives({5, 6}));
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*source));
        source->setMustSaveState(true);
        ASSERT_TRUE(source->saveToPath(file.string()));
        // The devices block closes the state: as many bytes as the view writes.
        AIIStream devices;
        // Writes the devices block a second time into a stream of its own, only to learn its exact
        // bytes and find them in the saved file. The document must not change between the save and
        // this call, or the two would differ.
        ASSERT_TRUE(dynamic_cast<IDevicesViewState&>(*source->devicesView()).SerializeStateToStream(devices));
        block = devices.GetContents();
        source->close();
    }
    std::vector<uint8_t> bytes = DocumentRestartBytes(file);
    // Searches for the last match, as the block closes the state and the same bytes might occur
    // earlier. The assertion below is needed before the byte is changed, because without a match
    // the iterator points past the end.
    const auto at = std::find_end(bytes.begin(), bytes.end(), block.begin(), block.end());
    ASSERT_NE(at, bytes.end());
    // Flips a single bit, so a value of 1 would become 0x41. The file keeps its length and the
    // rest of it stays readable, which means that only the devices block is refused.
    at[3] ^= 0x40; // the block's version
    // The stream is a temporary that is closed at the end of this statement, so the whole file is
    // written before it is read again below.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));

    std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
    ASSERT_TRUE(document->readFromPath(file.string()));
    // Has to be installed before the document is shown, since showing it starts the machine and
    // can bring the alert up.
    ResizingPresenter resizing(kit.alerts, *document);
    kit.Show(document);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text, LocalizedText("AIIStream04"));
    // Waited for separately, because the alert is recorded before the machine has gone.
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !document->computer(); }));
    EXPECT_FALSE(document->appleIIScreenView()->isPauseIndicatorShown()) << "nothing over the switched-off text";
    EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnEditConfiguration"));
    EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnRestart"));

    // The Disk II card of slot 5 taken out.
    QNBConfigurationPanelController* sheet = OpenTheSheet(*document);
    ASSERT_TRUE(sheet);
    QWidget* slot = ShowEditor(*sheet, "QNBConfigSlotController", 5);
    ASSERT_TRUE(slot);
    // The first entry of the card list leaves the slot empty, as the check of slot 5 below
    // confirms; slot 6 must keep its Disk II card.
    ConfigSheet::Choose(slot->findChild<QComboBox*>("mCardChoice"), 0);
    sheet->okButton()->click();
    ASSERT_TRUE(document->computer());
    EXPECT_EQ(document->configuration()->GetSlotContents(5), AIICardEmpty);
    EXPECT_EQ(document->configuration()->GetSlotContents(6), AIICardDiskII);
    EXPECT_FALSE(document->appleIIScreenView()->isPauseIndicatorShown());
    ASSERT_TRUE(QNBDocumentActions::Perform(*document, "saveDocument"));
    EXPECT_EQ(SavedConfiguration(file).GetSlotContents(5), AIICardEmpty);
}
