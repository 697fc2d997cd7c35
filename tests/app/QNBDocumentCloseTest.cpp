// Closing a machine window: when the question is asked, the sheet's choices, saving before
// the close, and what a close that does not happen leaves behind.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <atomic>
#include <thread>

#include "app/document/QNBSaveBeforeCloseController.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/document/ITapeDeckState.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/QNBHardDisk.h"
#include "platform/ComputerLock.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingHostServices.h"
#include "platform/TextFormat.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/DisketteTracks.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace fs = std::filesystem;

namespace {

QNBSaveBeforeCloseController* Sheet(QNBDocument& document)
{
    QMainWindow* window = document.mainWindow();
    return window ? window->findChild<QNBSaveBeforeCloseController*>() : nullptr;
}

bool DocumentCloseFileHoldsState(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return KXKeyedUnarchiver(bytes).ContainsKey("QNBState");
}

// Chooses in the sheet as the user would, and presses OK.
void DocumentCloseChoose(QNBSaveBeforeCloseController& sheet, int choice)
{
    sheet.saveChoiceGroup()->button(choice)->click();
    sheet.okButton()->click();
}

// The answers the document gave to close requests.
struct Replies {
    std::vector<bool> answers;
    QNBDocument::CloseReply Reply()
    {
        return [this](bool shouldClose) { answers.push_back(shouldClose); };
    }
};

// The question about the disks' changes as the user reads it: the machine it names, each
// group of changes under what the choices do with them (a text of the string table with
// its lines), and the question at its end.
std::string DisksQuestion(QNBDocument& document, const std::vector<std::pair<const char*, std::string>>& groups,
                          const char* question = "CloseMachineAnywayQuestion")
{
    std::string text = Format(LocalizedFormat("DiskChangesNotSavedHeader"), document.displayName());
    for (const auto& [key, lines] : groups)
        text += "\n\n" + Format(LocalizedFormat(key), lines);
    return text + "\n\n" + LocalizedText(question);
}

// The question that lets the disks' unsaved changes go, naming them in lines, over the
// machine's window: the window stays unless the user lets them go. The same question when
// the application quits, which asks each machine so, also without the save question.
void ExpectTheQuestionThatLetsChangesGo(DocumentTestKit& kit, QNBDocument& document, const std::string& lines)
{
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    for (bool letGo : {false, true}) {
        kit.alerts.Clear();
        kit.alerts.chooseFirstButton = letGo;
        Replies replies;
        document.canCloseDocument(replies.Reply());
        EXPECT_EQ(replies.answers, std::vector<bool>{letGo});
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        const AlertRequest question = kit.alerts.Alerts()[0].request;
        EXPECT_EQ(question.text, DisksQuestion(document, {{"DiskChangesLostText", lines}}));
        EXPECT_EQ(question.firstButton, LocalizedText("DiscardChangesButton"));
        EXPECT_EQ(question.window, document.mainWindow());
    }
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
}

// Ctrl held down on the machine window, as the window system reports it.
class ControlHeld {
public:
    explicit ControlHeld(QMainWindow& window) : mWindow(window.windowHandle())
    {
        QTest::keyPress(mWindow, Qt::Key_Control, Qt::ControlModifier);
    }
    ~ControlHeld() { QTest::keyRelease(mWindow, Qt::Key_Control, Qt::NoModifier); }

private:
    QWindow* mWindow;
};

// The machine lock of drives made outside a machine.
class DocumentCloseTestMachineLock final : public IMachineLock {
public:
    void Lock() override { mMutex.lock(); }
    void Unlock() override { mMutex.unlock(); }
    bool IsFrozen() override { return false; }

private:
    std::recursive_mutex mMutex;
};

// In slot 6's first drive, made again on the lock, a diskette of a new image at the path
// that the machine writes to; then the image is moved away while the machine wrote: its
// changes have nowhere to go.
void InsertADisketteWhoseImageMovesAway(QNBDocument& document, IMachineLock& lock, const fs::path& image,
                                        const fs::path& movedAway)
{
    std::ofstream(image, std::ios::binary) << std::string(143360, '\0');
    QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(document, lock);
    std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, document.shared_from_this(), image.string());
    drive->InsertDiskette(diskette, true);
    drive->MotorOn(1000);
    drive->WriteNibble(0xD5, 2000);
    fs::rename(image, movedAway);
}

} // namespace

TEST(QNBDocumentClose, TheQuestionIsAskedUnlessCtrlIsRequiredAndNotHeld)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    const struct {
        const char* name;
        bool requireControl;
        bool reviewAtQuit; // setDocIsNotAllowedToSkipSaveQuestion before the close
        bool controlHeld;
        bool asks;
    } cases[] = {
        {"ordinary close", false, false, false, true},
        {"Ctrl required, not held", true, false, false, false},
        {"Ctrl required and held", true, false, true, true},
        {"Ctrl required, quitting", true, true, false, true},
        {"Ctrl required, after quitting asked once", true, false, false, false},
    };
    for (const auto& c : cases) {
        UserDefaults::Standard().setBool("RequireCtrlToSaveState", c.requireControl);
        if (c.reviewAtQuit)
            document->setDocIsNotAllowedToSkipSaveQuestion();
        Replies replies;
        {
            std::optional<ControlHeld> control;
            if (c.controlHeld) {
                control.emplace(*document->mainWindow());
                ASSERT_TRUE(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
            }
            document->canCloseDocument(replies.Reply());
        }
        QNBSaveBeforeCloseController* sheet = Sheet(*document);
        EXPECT_EQ(sheet != nullptr, c.asks) << c.name;
        if (sheet) {
            EXPECT_TRUE(replies.answers.empty()) << c.name;
            // The sheet holds the machine still: a game pad's resume does not break that.
            EXPECT_TRUE(fake.IsFrozen()) << c.name;
            // A second asker (the review at quit) is refused while the sheet is up.
            Replies second;
            document->canCloseDocument(second.Reply());
            EXPECT_EQ(second.answers, std::vector<bool>{false}) << c.name;
            document->onPauseResume(1.0);
            EXPECT_TRUE(fake.IsFrozen()) << c.name;
            sheet->cancelButton()->click();
            TestApplication::ProcessEventsUntil([&] { return !Sheet(*document); });
            EXPECT_EQ(replies.answers, std::vector<bool>{false}) << c.name;
            EXPECT_FALSE(fake.IsFrozen()) << c.name;
        } else {
            EXPECT_EQ(replies.answers, std::vector<bool>{true}) << c.name;
        }
        fake.frozen = false;
    }
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
}

TEST(QNBDocumentClose, TheSheetOffersToDropAStateThatNoLongerMatchesTheDisks)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> source = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*source));
    const fs::path path = quenby::test::TestTempDir() / "kept.qnb";
    source->setMustSaveState(true);
    ASSERT_TRUE(source->saveToPath(path.string()));
    source->setMustSaveState(false);
    source->close();

    const struct {
        const char* name;
        bool diskWritten; // by an emulation thread, while the machine ran
        const char* dontSaveTitle;
        bool stateKept;
    } cases[] = {
        {"untouched disks", false, "DontSaveAndKeep", true},
        {"a disk was written", true, "DontSaveAndDiscard", false},
    };
    for (const auto& c : cases) {
        std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
        ASSERT_TRUE(document->readFromPath(path.string()));
        kit.Show(document);
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document)) << c.name;
        if (c.diskWritten)
            std::thread([&document] { document->invalidateSavedMachineState(); }).join();
        const fs::file_time_type written = fs::last_write_time(path);

        QMainWindow* window = document->mainWindow();
        window->close();
        ASSERT_TRUE(window->isVisible()) << c.name;
        QNBSaveBeforeCloseController* sheet = Sheet(*document);
        ASSERT_NE(sheet, nullptr) << c.name;
        QAbstractButton* dontSave = sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kDontSave);
        EXPECT_EQ(dontSave->text().toStdString(), LocalizedText(c.dontSaveTitle)) << c.name;
        // Never saved since it was opened, nothing changed: configuration only is not offered.
        EXPECT_FALSE(
            sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kSaveConfigurationOnly)->isEnabled());
        // For people to look at: the sheet as it asks.
        TestApplication::ProcessEventsUntil([&] { return sheet->isVisible(); });
        fs::create_directories(QUENBY_TEST_PICTURES);
        sheet->grab().save(QString::fromStdString(
            (fs::path(QUENBY_TEST_PICTURES) / ("save-before-close-" + std::string(c.dontSaveTitle) + ".png")).string()));
        DocumentCloseChoose(*sheet, QNBSaveBeforeCloseController::kDontSave);
        EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); })) << c.name;
        EXPECT_EQ(document->EndedWithSavedState(), c.stateKept) << c.name;
        EXPECT_EQ(DocumentCloseFileHoldsState(path), c.stateKept) << c.name;
        if (c.stateKept) {
            EXPECT_EQ(fs::last_write_time(path), written) << c.name;
        }
    }
}

TEST(QNBDocumentClose, EachQuestionNamesTheMachineItIsAbout)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> named = kit.OpenFakeDocument();
    named->setFilePath((quenby::test::TestTempDir() / "Ultima IV.qnb").string());
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*named));
    std::shared_ptr<QNBDocument> untitled = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*untitled));
    // Quitting asks every window at once: the sheets stand side by side.
    for (const std::shared_ptr<QNBDocument>& document : {named, untitled})
        document->mainWindow()->close();
    for (const std::shared_ptr<QNBDocument>& document : {named, untitled}) {
        QNBSaveBeforeCloseController* sheet = Sheet(*document);
        ASSERT_NE(sheet, nullptr) << document->displayName();
        const std::string explanation = sheet->findChild<QLabel*>()->text().toStdString();
        EXPECT_NE(explanation.find("“" + document->displayName() + "”"), std::string::npos) << explanation;
        EXPECT_EQ(sheet->windowTitle(), document->mainWindow()->windowTitle());
        sheet->cancelButton()->click();
    }
    EXPECT_EQ(named->displayName(), "Ultima IV");
}

TEST(QNBDocumentClose, AFailedSaveKeepsTheWindowAndTheMachineRunsAgain)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    // A file in a folder that is not there cannot be written.
    document->setFilePath((quenby::test::TestTempDir() / "gone" / "machine.qnb").string());
    QMainWindow* window = document->mainWindow();
    window->close();
    QNBSaveBeforeCloseController* sheet = Sheet(*document);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(fake.IsFrozen());
    DocumentCloseChoose(*sheet, QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(fake.IsFrozen());
    EXPECT_FALSE(document->EndedWithSavedState());
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_NE(kit.alerts.Alerts()[0].request.text->find(document->displayName()), std::string::npos);

    // The next close asks again; this time into a folder that exists.
    fs::create_directories(fs::path(document->filePath()).parent_path());
    window->close();
    sheet = Sheet(*document);
    ASSERT_NE(sheet, nullptr);
    DocumentCloseChoose(*sheet, QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(document->EndedWithSavedState());
    EXPECT_TRUE(DocumentCloseFileHoldsState(document->filePath()));
}

TEST(QNBDocumentClose, AnUntitledMachineIsSavedThroughThePanelAndACancelledPanelKeepsIt)
{
    DocumentTestKit kit;
    const fs::path chosen = quenby::test::TestTempDir() / "chosen.qnb";
    std::optional<std::string> answer;
    int asked = 0;
    QNBDocumentBase::setSavePanel([&](QWidget*, const std::string&, auto done) {
        ++asked;
        done(answer);
    });
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    QMainWindow* window = document->mainWindow();

    // Paused by the user before the close: still paused after the close did not happen.
    fake.frozen = true;
    window->close();
    ASSERT_NE(Sheet(*document), nullptr);
    DocumentCloseChoose(*Sheet(*document), QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
    QApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(fake.IsFrozen());
    EXPECT_TRUE(kit.alerts.Alerts().empty()); // a cancel is no failure

    fake.frozen = false;
    answer = chosen.string();
    window->close();
    DocumentCloseChoose(*Sheet(*document), QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(document->filePath(), chosen.string());
    EXPECT_TRUE(DocumentCloseFileHoldsState(chosen));
    EXPECT_TRUE(document->EndedWithSavedState());
    QNBDocumentBase::setSavePanel(nullptr);
}

TEST(QNBDocumentClose, AMachineOnTheFallbackROMOrWithoutMachineClosesWithoutTheQuestion)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> broken = QNBDocument::Create();
    broken->setComputerFactory([](const QNBConfiguration&, int, const auto&) -> std::unique_ptr<AIIComputer> {
        throw KXException("AIIComputer", 2);
    });
    kit.Show(broken);
    ASSERT_EQ(broken->computer(), nullptr);
    Replies replies;
    broken->canCloseDocument(replies.Reply());
    EXPECT_EQ(replies.answers, std::vector<bool>{true});
    EXPECT_EQ(Sheet(*broken), nullptr);
    EXPECT_FALSE(broken->isDocumentEdited());
}

TEST(QNBDocumentClose, AChangeADriveCannotSaveKeepsTheWindowUnlessTheUserLetsItGo)
{
    DocumentCloseTestMachineLock lock; // outlives the machine's drives
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    const fs::path image = quenby::test::TestTempDir() / "work.dsk";
    const fs::path movedAway = quenby::test::TestTempDir() / "elsewhere.dsk";
    InsertADisketteWhoseImageMovesAway(*document, lock, image, movedAway);

    // Also on the road that closes without asking.
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    const struct {
        bool letChangesGo;
        bool closes;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        kit.alerts.Clear();
        kit.alerts.chooseFirstButton = c.letChangesGo;
        Replies replies;
        document->canCloseDocument(replies.Reply());
        EXPECT_EQ(replies.answers, std::vector<bool>{c.closes}) << c.letChangesGo;
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_NE(kit.alerts.Alerts()[0].request.text->find("work"), std::string::npos)
            << *kit.alerts.Alerts()[0].request.text;
        // Kept open: the machine runs on, its change still waiting in the drive.
        if (!c.closes) {
            EXPECT_FALSE(fake.IsFrozen());
        }
    }
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
    fs::rename(movedAway, image);
}

TEST(QNBDocumentClose, PrintNotSavedIsSavedFirstOrLetGoOnPurpose)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = quenby::test::OpenFakeWith(kit, quenby::test::MachineWithAnEpsonFX80());
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBMatrixPrinter* printer = quenby::test::PrinterInSlot1(*document);
    ASSERT_TRUE(printer);
    const fs::path pdf = quenby::test::TestTempDir() / "printout.pdf";

    // Also on the road that closes without the save question: the paper is in no saved
    // machine.
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    enum Panel { kNoPanel, kPanelCancelled, kPanelSaves };
    const struct {
        const char* what;
        const char* printed;
        std::optional<AlertButton> answer; // none: no question
        Panel panel;
        bool closes;
        bool paperStays;
    } cases[] = {
        {"paper only fed: no question", "\r\n\f", std::nullopt, kNoPanel, true, true},
        {"Cancel", "HELLO\r\n", AlertButton::Second, kNoPanel, false, true},
        {"Close and Lose Printout", "HELLO\r\n", AlertButton::Third, kNoPanel, true, true},
        {"Save as PDF, the panel cancelled", "HELLO\r\n", AlertButton::First, kPanelCancelled, false, true},
        {"Save as PDF", "HELLO\r\n", AlertButton::First, kPanelSaves, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        printer->TearOffPaper();
        quenby::test::Print(*printer, c.printed);
        fs::remove(pdf);
        kit.alerts.Clear();
        kit.alerts.chooseButton = int(c.answer.value_or(AlertButton::Second));
        std::string panelTitle;
        if (c.panel != kNoPanel)
            TestApplication::WhenModalWindowShows([&](QWidget* window) {
                auto* panel = qobject_cast<QFileDialog*>(window);
                if (!panel)
                    return;
                panelTitle = panel->windowTitle().toStdString();
                if (c.panel == kPanelSaves) {
                    panel->selectFile(QString::fromStdString(pdf.string()));
                    static_cast<QDialog*>(panel)->accept();
                } else {
                    panel->reject();
                }
            });
        Replies replies;
        document->canCloseDocument(replies.Reply());
        EXPECT_EQ(replies.answers, std::vector<bool>{c.closes});
        if (!c.answer) {
            EXPECT_TRUE(kit.alerts.Alerts().empty());
        } else {
            ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
            const AlertRequest question = kit.alerts.Alerts()[0].request;
            EXPECT_EQ(question.text, Format(LocalizedFormat("PrintoutNotSavedQuestion"), document->displayName(),
                                            "Epson FX-80 in slot 1"));
            EXPECT_EQ(question.window, document->mainWindow());
            EXPECT_EQ(question.firstButton, LocalizedText("SavePrintoutButton"));
            EXPECT_EQ(question.secondButton, LocalizedText("CancelButtonText"));
            EXPECT_EQ(question.thirdButton, LocalizedText("DiscardPrintoutButton"));
        }
        if (c.panel != kNoPanel) {
            EXPECT_EQ(panelTitle, Format(LocalizedFormat("PrintoutSavePanelTitle"), "Epson FX-80 in slot 1"));
        }
        EXPECT_EQ(printer->HasPrint(), c.paperStays && c.answer.has_value());
        EXPECT_EQ(fs::exists(pdf), c.panel == kPanelSaves);
        if (c.panel == kPanelSaves) {
            std::ifstream file(pdf, std::ios::binary);
            std::string start(5, '\0');
            file.read(start.data(), 5);
            EXPECT_EQ(start, "%PDF-");
        }
    }
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
}

namespace {

// In drive 1 of slot 6, a drive of the test's own: a diskette of a zeroed image whose
// track 0 the machine rewrote with sectors of $5A, then changed by the test.
QNBDiskette* InsertRewrittenDiskette(const std::shared_ptr<QNBDocument>& document, IMachineLock& lock,
                                     const fs::path& image, const std::function<void(QNBDiskette&)>& change)
{
    QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(*document, lock);
    std::ofstream(image, std::ios::binary) << std::string(143360, '\0');
    std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, document, image.string());
    quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0x5A));
    change(*diskette);
    QNBDiskette* inserted = diskette.get();
    drive->InsertDiskette(diskette, true);
    return inserted;
}

} // namespace

TEST(QNBDocumentClose, TheQuestionSaysWhenADisketteImageIsLeftDamaged)
{
    DocumentCloseTestMachineLock lock; // outlives the machine's drives
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const fs::path image = quenby::test::TestTempDir() / "rewritten.dsk";
    InsertRewrittenDiskette(document, lock, image, [](QNBDiskette&) {});
    // In place, as a folder that refuses new files has it, on a disk that dies part-way.
    quenby::test::FailingDisk disk({.createError = EACCES, .dyingAfter = 1024});
    const std::string damaged =
        LocalizedTextForException(KXException("QNBDiskette", QNBDiskette::kImageDamaged, image.c_str()));
    ExpectTheQuestionThatLetsChangesGo(kit, *document, damaged);
}

// A diskette with a track of a program's own format: the close (and so the quit) names
// the image, the track and why in its question, says that a saved state keeps it, and the
// flush timer, ticking while the user reads it, adds no dialog of its own.
TEST(QNBDocumentClose, TheQuestionNamesTheDisketteImageAndTheTrackItCannotTake)
{
    DocumentCloseTestMachineLock lock; // outlives the machine's drives
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const fs::path image = quenby::test::TestTempDir() / "own-format.dsk";
    QNBDiskette* inserted = InsertRewrittenDiskette(document, lock, image, [&](QNBDiskette& diskette) {
        quenby::test::WriteOwnFormatTrack1(lock, diskette, quenby::test::DriveAfterwards::Turning);
    });
    RecordingApplication application;
    ApplicationServices::Install(&application);
    kit.alerts.whileShown = [&](const AlertRequest&) { inserted->OnFlushTimer(); };
    // It was written last: the track may be on its way, and the question says that too.
    const std::string unread =
        Format(LocalizedFormat("DisketteUnreadSectors"), image.string(), Format(LocalizedFormat("DisketteTrackUnread"), 1)) +
        " " + LocalizedText("DisketteUnreadWhileWriting");
    ExpectTheQuestionThatLetsChangesGo(kit, *document, unread);
    // With the save question next: a state saved with the machine carries the diskette's
    // tracks, and so keeps what the image could not take.
    kit.alerts.Clear();
    kit.alerts.chooseFirstButton = false;
    Replies replies;
    document->canCloseDocument(replies.Reply());
    EXPECT_EQ(replies.answers, std::vector<bool>{false});
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text, DisksQuestion(*document, {{"DiskChangesKeptByStateText", unread}}));
    kit.alerts.whileShown = nullptr;
    EXPECT_EQ(application.Events(), std::vector<std::string>());
    // Everything else was written.
    EXPECT_EQ(quenby::test::ReadAll(image)[0], 0x5A);
    ApplicationServices::Install(nullptr);
}

// A close (and so a quit) names each hard disk whose changes cannot be saved, with the
// file and the reason: a folder volume's file whose held write the host refuses, the
// folder's sync, an image's sync.
TEST(QNBDocumentClose, TheQuestionNamesWhatAHardDiskCouldNotSaveAndWhy)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = quenby::test::OpenFakeWith(kit, quenby::test::MachineWithDrives({}, {7}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const fs::path folder = quenby::test::TestTempDir() / "CLOSING";
    fs::create_directories(folder);
    quenby::test::WriteAll(folder / "B1.BIN", std::vector<uint8_t>(100, 'o'));
    ASSERT_TRUE(document->mountMacFolderAsProDos(folder.string(), 7, 0, false));
    const fs::path image = quenby::test::MakeSizedFile("closing.hdv", 1600 * 512);
    document->insertHardDiskInDefaultDrive(image.string());
    auto* hardDisk = dynamic_cast<QNBHardDisk*>(document->configuration()->SlotDevice(7, 0).GetImplementer());
    ASSERT_TRUE(hardDisk);
    quenby::test::HoldAWrite(*hardDisk, 'n');
    quenby::test::FailingDisk disk({.spaceLeft = 0, .syncError = EIO});
    const std::string lines = QNBHardDisk::FailureText({(folder / "B1.BIN").string(), ENOSPC}) + "\n" +
                              QNBHardDisk::FailureText({folder.string(), EIO}) + "\n" +
                              QNBHardDisk::FailureText({image.string(), EIO});
    ExpectTheQuestionThatLetsChangesGo(kit, *document, lines);
}

// A change a machine's end cannot save is listed under what each choice does with it.
// What ProDOS wrote to a folder volume and the host refused waits in the volume, and a
// state saved with the machine keeps it until the host takes it; a diskette's sector that
// does not read back stays in the state's tracks, but reaches the image only once a
// program writes it again; a file another program changed keeps that change whichever
// way. Without the save question (or at a restart), or while a diskette's changes cannot
// be written (no state can be saved then), all the rest is lost, and the question says so.
TEST(QNBDocumentClose, TheQuestionSaysWhatEachChoiceDoesWithEachChange)
{
    DocumentCloseTestMachineLock lock; // outlives the machine's drives
    DocumentTestKit kit;
    enum class End { Close, CloseWithSaveQuestion, Restart };
    enum class Diskette { None, MovedAway, UnreadSector };
    const struct {
        const char* what;
        End end;
        quenby::test::DiskFaults faults;
        bool otherProgram; // another program changes the held file while the folder is mounted
        Diskette diskette;
        // The groups of the question, in their order: kept (K), kept in tracks (T), lost (L),
        // the other program's (O).
        const char* groups;
        const char* firstButton;
    } cases[] = {
        {"a held write, the save question next", End::CloseWithSaveQuestion, {.spaceLeft = 0}, false,
         Diskette::None, "K", "CloseAnywayButton"},
        {"a held write, no save question", End::Close, {.spaceLeft = 0}, false, Diskette::None, "L",
         "DiscardChangesButton"},
        {"a held write, a restart", End::Restart, {.spaceLeft = 0}, false, Diskette::None, "L",
         "RestartDiscardingChangesButton"},
        {"a held write and refused syncs", End::CloseWithSaveQuestion, {.spaceLeft = 0, .syncError = EIO}, false,
         Diskette::None, "KL", "CloseAnywayButton"},
        {"a held write and a diskette still to write", End::CloseWithSaveQuestion, {.spaceLeft = 0}, false,
         Diskette::MovedAway, "L", "DiscardChangesButton"},
        {"a held write and a track no sector of which reads back", End::CloseWithSaveQuestion, {.spaceLeft = 0},
         false, Diskette::UnreadSector, "KT", "CloseAnywayButton"},
        {"a file another program changed", End::CloseWithSaveQuestion, {}, true, Diskette::None, "O",
         "DiscardChangesButton"},
        {"a file another program changed and a track no sector of which reads back", End::CloseWithSaveQuestion, {},
         true, Diskette::UnreadSector, "TO", "CloseAnywayButton"},
    };
    int number = 0;
    for (const auto& c : cases) {
        std::shared_ptr<QNBDocument> document =
            quenby::test::OpenFakeWith(kit, quenby::test::MachineWithDrives({6}, {7}));
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document)) << c.what;
        const std::string tag = std::to_string(++number);
        const fs::path folder = quenby::test::TestTempDir() / ("KEPT" + tag);
        fs::create_directories(folder);
        const fs::path file = folder / "B1.BIN";
        quenby::test::WriteAll(file, std::vector<uint8_t>(100, 'o'));
        // The other program's descriptor, opened before the mount.
        const int other = open(file.c_str(), O_RDWR);
        ASSERT_GE(other, 0) << c.what;
        ASSERT_TRUE(document->mountMacFolderAsProDos(folder.string(), 7, 0, false)) << c.what;
        const fs::path image = quenby::test::MakeSizedFile("kept" + tag + ".hdv", 1600 * 512);
        document->insertHardDiskInDefaultDrive(image.string());
        auto* hardDisk = dynamic_cast<QNBHardDisk*>(document->configuration()->SlotDevice(7, 0).GetImplementer());
        ASSERT_TRUE(hardDisk) << c.what;
        quenby::test::HoldAWrite(*hardDisk, 'n');
        if (c.otherProgram) {
            ASSERT_EQ(ftruncate(other, 40), 0) << c.what;
        }
        close(other);
        const fs::path diskette = quenby::test::TestTempDir() / ("kept" + tag + ".dsk");
        const fs::path movedAway = quenby::test::TestTempDir() / ("away" + tag + ".dsk");
        std::string disketteLine;
        if (c.diskette == Diskette::MovedAway) {
            InsertADisketteWhoseImageMovesAway(*document, lock, diskette, movedAway);
            disketteLine = LocalizedTextForException(
                KXException("QNBDiskette", QNBDiskette::kImageMoved, diskette.c_str()));
        } else if (c.diskette == Diskette::UnreadSector) {
            // Track 1 in a program's own format, the drive at rest, written back (but for
            // that track) before the host refuses anything.
            QNBDiskette* rewritten = InsertRewrittenDiskette(document, lock, diskette, [&](QNBDiskette& inserted) {
                quenby::test::WriteOwnFormatTrack1(lock, inserted, quenby::test::DriveAfterwards::AtRest);
            });
            rewritten->Flush(false);
            disketteLine = Format(LocalizedFormat("DisketteUnreadSectors"), diskette.string(),
                                  Format(LocalizedFormat("DisketteTrackUnread"), 1));
        }
        UserDefaults::Standard().setBool("RequireCtrlToSaveState", c.end != End::CloseWithSaveQuestion);
        kit.alerts.Clear();
        kit.alerts.chooseFirstButton = false;
        {
            quenby::test::FailingDisk disk(c.faults);
            if (c.end == End::Restart) {
                document->OnRestart();
            } else {
                Replies replies;
                document->canCloseDocument(replies.Reply());
                EXPECT_EQ(replies.answers, std::vector<bool>{false}) << c.what;
            }
        }
        UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u) << c.what;
        const AlertRequest question = kit.alerts.Alerts()[0].request;
        const std::string held =
            QNBHardDisk::FailureText({file.string(), c.otherProgram ? ESTALE : ENOSPC});
        const std::string syncs = QNBHardDisk::FailureText({folder.string(), EIO}) + "\n" +
                                  QNBHardDisk::FailureText({image.string(), EIO});
        const bool stateOffered = std::string(c.groups).find_first_of("KT") != std::string::npos;
        std::vector<std::pair<const char*, std::string>> groups;
        for (const char group : std::string(c.groups)) {
            switch (group) {
            case 'K': groups.emplace_back("DiskChangesKeptByStateText", held); break;
            case 'T': groups.emplace_back("DiskChangesKeptInTracksText", disketteLine); break;
            case 'O': groups.emplace_back("DiskChangesOtherProgramText", held); break;
            case 'L': {
                // Drive by drive: slot 6's diskette, then slot 7's folder and image.
                std::string lost;
                for (const std::string& line : {c.diskette == Diskette::MovedAway ? disketteLine : std::string(),
                                                stateOffered || c.otherProgram ? std::string() : held,
                                                c.faults.syncError ? syncs : std::string()})
                    if (!line.empty())
                        lost += (lost.empty() ? "" : "\n") + line;
                groups.emplace_back(c.end == End::Restart ? "DiskChangesLostAtRestartText"
                                    : stateOffered       ? "DiskChangesLostAnywayText"
                                                         : "DiskChangesLostText",
                                    lost);
                break;
            }
            }
        }
        EXPECT_EQ(question.text, DisksQuestion(*document, groups,
                                               c.end == End::Restart ? "RestartMachineAnywayQuestion"
                                                                     : "CloseMachineAnywayQuestion"))
            << c.what;
        EXPECT_EQ(question.firstButton, LocalizedText(c.firstButton)) << c.what;
        EXPECT_EQ(question.window, document->mainWindow()) << c.what;
        if (c.diskette == Diskette::MovedAway)
            fs::rename(movedAway, diskette);
        document->close();
    }
}

TEST(QNBDocumentClose, ASampleMachineInTheInstalledDataFolderIsNeverEditedAndClosesWithoutTheQuestion)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const std::string data = AppFolders::ResourceFolder();
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {data + "/Samples/IIe.qnb", true},
        {data + "/../" + fs::path(data).filename().string() + "/Samples/IIe.qnb", true},
        {data + "-samples/IIe.qnb", false},
        {(quenby::test::TestTempDir() / "IIe.qnb").string(), false},
    };
    for (const auto& c : cases) {
        document->setFilePath(c.path);
        EXPECT_EQ(document->currentDocIsInBundle(), c.inside) << c.path;
        EXPECT_EQ(document->isDocumentEdited(), !c.inside) << c.path;
        Replies replies;
        document->canCloseDocument(replies.Reply());
        EXPECT_EQ(Sheet(*document) != nullptr, !c.inside) << c.path;
        if (QNBSaveBeforeCloseController* sheet = Sheet(*document)) {
            sheet->cancelButton()->click();
            TestApplication::ProcessEventsUntil([&] { return !Sheet(*document); });
        }
        EXPECT_EQ(replies.answers, std::vector<bool>{c.inside}) << c.path;
    }
}

namespace {

// A tape deck that cannot write its part of the state.
class FailingTapeDeck final : public QNBFixedDeviceHost, public ITapeDeckState {
public:
    bool SerializeStateToStream(AIIStream&) override { return false; }
    bool DeserializeStateFromStream(AIIStream&) override { return false; }
};

} // namespace

TEST(QNBDocumentClose, AStateThatCannotBeWrittenKeepsTheWindowOfACloseThatAskedForIt)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    document->configuration()->SetFixedDeviceHost(0, std::make_shared<FailingTapeDeck>());
    const fs::path path = quenby::test::TestTempDir() / "stateless.qnb";
    document->setFilePath(path.string());
    QMainWindow* window = document->mainWindow();
    window->close();
    ASSERT_NE(Sheet(*document), nullptr);
    DocumentCloseChoose(*Sheet(*document), QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(fake.IsFrozen());
    EXPECT_FALSE(document->EndedWithSavedState());
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text,
              Format(LocalizedFormat("SaveDocumentFailed"), document->displayName(), LocalizedText("AIIStream03")));
    // Nothing was written: a file without the state asked for is no save of it.
    EXPECT_FALSE(fs::exists(path));

    // Without the state the same close goes through (a change makes the choice available).
    document->updateChangeCount(QNBDocumentBase::ChangeDone);
    window->close();
    DocumentCloseChoose(*Sheet(*document), QNBSaveBeforeCloseController::kSaveConfigurationOnly);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(document->EndedWithSavedState());
}

TEST(QNBDocumentCloseThreads, ADiskWriteOnAnotherThreadDuringTheCloseDecisionIsSeenByTheNextQuestion)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> source = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*source));
    const fs::path path = quenby::test::TestTempDir() / "raced.qnb";
    source->setMustSaveState(true);
    ASSERT_TRUE(source->saveToPath(path.string()));
    source->close();
    std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
    ASSERT_TRUE(document->readFromPath(path.string()));
    kit.Show(document);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));

    // The media's writers clear the flag on their own threads while the window asks.
    std::atomic<bool> written = false;
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            document->invalidateSavedMachineState();
        written = true;
    });
    bool sawDiscard = false;
    while (!sawDiscard) {
        const bool last = written;
        Replies replies;
        document->canCloseDocument(replies.Reply());
        QNBSaveBeforeCloseController* sheet = Sheet(*document);
        ASSERT_NE(sheet, nullptr);
        const std::string title =
            sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kDontSave)->text().toStdString();
        sawDiscard = title == LocalizedText("DontSaveAndDiscard");
        sheet->cancelButton()->click();
        TestApplication::ProcessEventsUntil([&] { return !Sheet(*document); });
        // Once the writer is done, the very next question knows.
        ASSERT_TRUE(sawDiscard || !last);
    }
    writer.join();
}

// Every question before a machine ends or a disk goes says, line by line, what each choice
// does with the changes a drive could not save, in words that agree with the heading they
// stand under: a line tells what failed and why, never what becomes of the changes. What
// the choices then do is what was said: letting the changes go loses them (the file keeps
// what it held, or another program's change), Cancel keeps them in the drive with the
// machine running on, and a change a saved state keeps is offered first by the save
// question.
TEST(QNBDocumentClose, EachLineOfAQuestionAgreesWithItsHeadingAndTheChoiceDoesWhatItSays)
{
    DocumentTestKit kit;
    enum class Change { Refused, UndecodableSector, CaughtMidWrite, OtherProgram };
    enum class End { CloseAskingToSave, Close, Restart, Eject };
    const struct {
        const char* what;
        Change change;
        // The heading of the close that asks to save next, and its first button.
        const char* savedBy;
        const char* closeAnyway;
    } changes[] = {
        {"a refused write-back", Change::Refused, "DiskChangesKeptByStateText", "CloseAnywayButton"},
        {"a sector that does not decode", Change::UndecodableSector, "DiskChangesKeptInTracksText",
         "CloseAnywayButton"},
        {"a sector caught mid-write", Change::CaughtMidWrite, "DiskChangesKeptByStateText", "CloseAnywayButton"},
        {"another program's change", Change::OtherProgram, "DiskChangesOtherProgramText", "DiscardChangesButton"},
    };
    int number = 0;
    for (const auto& c : changes) {
        for (const End end : {End::CloseAskingToSave, End::Close, End::Restart, End::Eject}) {
            for (const bool goAhead : {false, true}) {
                const std::string label = std::string(c.what) + ", end " + std::to_string(int(end)) +
                                          (goAhead ? ", changes let go" : ", cancelled");
                SCOPED_TRACE(label);
                std::shared_ptr<QNBDocument> document =
                    quenby::test::OpenFakeWith(kit, quenby::test::MachineWithDrives({6}, {7}));
                ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
                const std::string tag = "agree" + std::to_string(++number);
                // A diskette image in slot 6 whose track 0 DOS rewrote with sectors of $5A,
                // or a ProDOS folder in slot 7 with a write held for its file.
                const fs::path image = quenby::test::TestTempDir() / (tag + ".dsk");
                const fs::path folder = quenby::test::TestTempDir() / (tag + "-folder");
                const fs::path file = folder / "B1.BIN";
                const std::vector<uint8_t> zeros(143360, 0);
                QNBDiskDrive* drive = nullptr;
                QNBHardDisk* hardDisk = nullptr;
                // The words the user reads, from the string table's parts.
                std::string line;
                quenby::test::DiskFaults faults;
                if (c.change == Change::OtherProgram) {
                    fs::create_directories(folder);
                    quenby::test::WriteAll(file, std::vector<uint8_t>(100, 'o'));
                    // The other program's descriptor, opened before the mount.
                    const int other = open(file.c_str(), O_RDWR);
                    ASSERT_GE(other, 0);
                    ASSERT_TRUE(document->mountMacFolderAsProDos(folder.string(), 7, 0, false));
                    hardDisk = dynamic_cast<QNBHardDisk*>(document->configuration()->SlotDevice(7, 0).GetImplementer());
                    ASSERT_TRUE(hardDisk);
                    quenby::test::HoldAWrite(*hardDisk, 'n');
                    ASSERT_EQ(ftruncate(other, 40), 0);
                    close(other);
                    line = QNBHardDisk::FailureText({file.string(), ESTALE});
                } else {
                    quenby::test::WriteAll(image, zeros);
                    document->insertDisketteInDefaultDrive(image.string());
                    drive = dynamic_cast<QNBDiskDrive*>(document->configuration()->SlotDevice(6, 0).GetImplementer());
                    ASSERT_TRUE(drive && drive->HasDiskette());
                    ComputerLock lock(*document->computer());
                    quenby::test::RewriteTrack(lock, *drive->GetDiskette(), 0, std::vector<uint8_t>(4096, 0x5A));
                    if (c.change == Change::Refused) {
                        // The image made immutable: no new file takes its place.
                        faults.renameError = EPERM;
                        line = quenby::test::RefusedWriteBackLine(image.string(), EPERM);
                    } else {
                        quenby::test::WriteOwnFormatTrack1(lock, *drive->GetDiskette(),
                                                           c.change == Change::CaughtMidWrite
                                                               ? quenby::test::DriveAfterwards::Turning
                                                               : quenby::test::DriveAfterwards::AtRest);
                        line = Format(LocalizedFormat("DisketteUnreadSectors"), image.string(),
                                      Format(LocalizedFormat("DisketteTrackUnread"), 1));
                        if (c.change == Change::CaughtMidWrite)
                            line += " " + LocalizedText("DisketteUnreadWhileWriting");
                    }
                }
                quenby::test::FailingDisk disk(faults);
                quenby::test::SystemLogLines log;
                UserDefaults::Standard().setBool("RequireCtrlToSaveState", end == End::Close);
                kit.alerts.Clear();
                kit.alerts.chooseFirstButton = goAhead;
                Replies replies;
                std::string expected;
                const char* firstButton = nullptr;
                const char* lostHeading = c.change == Change::OtherProgram ? "DiskChangesOtherProgramText"
                                          : end == End::Restart            ? "DiskChangesLostAtRestartText"
                                                                           : "DiskChangesLostText";
                switch (end) {
                case End::CloseAskingToSave:
                    document->canCloseDocument(replies.Reply());
                    expected = DisksQuestion(*document, {{c.savedBy, line}});
                    firstButton = c.closeAnyway;
                    break;
                case End::Close:
                    document->canCloseDocument(replies.Reply());
                    expected = DisksQuestion(*document, {{lostHeading, line}});
                    firstButton = "DiscardChangesButton";
                    break;
                case End::Restart:
                    document->OnRestart();
                    expected = DisksQuestion(*document, {{lostHeading, line}}, "RestartMachineAnywayQuestion");
                    firstButton = "RestartDiscardingChangesButton";
                    break;
                case End::Eject:
                    document->OnRemoveDisk(hardDisk ? 71 : 61);
                    expected = line + "\n\n" +
                               LocalizedText(hardDisk                     ? "ConfirmDiscardVolumeChanges"
                                             : c.change == Change::Refused ? "ConfirmDiscardDiskChanges"
                                                                           : "ConfirmDiscardUnsavedPartDiskChanges");
                    firstButton = "EjectDiscardingButton";
                    break;
                }
                UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
                ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
                const AlertRequest question = kit.alerts.Alerts()[0].request;
                EXPECT_EQ(question.text, expected);
                EXPECT_EQ(question.firstButton, LocalizedText(firstButton));
                EXPECT_EQ(question.window, document->mainWindow());
                // The diskette's failure in the log once, as it began, whatever number of
                // questions meet it; once let go, one line more that says so.
                const std::vector<std::string> logged =
                    hardDisk ? log.Lines()
                    : goAhead
                        ? std::vector<std::string>{line, Format(LocalizedFormat("DiskChangesGivenUpLine"), line)}
                        : std::vector<std::string>{line};
                if (!goAhead) {
                    if (end == End::Eject)
                        document->OnRemoveDisk(hardDisk ? 71 : 61);
                    else if (end == End::Restart)
                        document->OnRestart();
                    else
                        document->canCloseDocument(replies.Reply());
                    EXPECT_EQ(kit.alerts.Alerts().size(), 2u) << "asked again";
                    // Kept in the drive, the machine running on.
                    EXPECT_TRUE(std::none_of(replies.answers.begin(), replies.answers.end(), [](bool yes) { return yes; }));
                    EXPECT_FALSE(DocumentTestKit::Fake(*document).IsFrozen());
                    if (hardDisk) {
                        EXPECT_EQ(hardDisk->WriteBackVolume().size(), 1u);
                    } else if (c.change == Change::Refused) {
                        ASSERT_TRUE(drive->HasDiskette());
                        EXPECT_TRUE(drive->GetDiskette()->IsModified());
                    } else {
                        ASSERT_TRUE(drive->HasDiskette());
                        EXPECT_EQ(drive->GetDiskette()->UnsavedChangesText(), line);
                    }
                    EXPECT_EQ(log.Lines(), logged);
                    document->close();
                    continue;
                }
                if (end == End::CloseAskingToSave) {
                    QNBSaveBeforeCloseController* sheet = Sheet(*document);
                    ASSERT_NE(sheet, nullptr);
                    if (std::string(c.savedBy).find("Kept") != std::string::npos) {
                        // "Which the next question offers first".
                        QAbstractButton* withState =
                            sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
                        EXPECT_TRUE(withState->isEnabled());
                        EXPECT_TRUE(withState->isChecked());
                    }
                    // Closed without its state: lost, as each heading says.
                    DocumentCloseChoose(*sheet, QNBSaveBeforeCloseController::kDontSave);
                }
                const bool closes = end == End::CloseAskingToSave || end == End::Close;
                if (closes) {
                    EXPECT_EQ(replies.answers, std::vector<bool>{true});
                    document->close();
                } else if (end == End::Eject) {
                    EXPECT_FALSE(hardDisk ? hardDisk->HasVolume() : drive->HasDiskette());
                } else if (!hardDisk) {
                    // The new machine's drive holds the image as its file has it.
                    auto* rebuilt =
                        dynamic_cast<QNBDiskDrive*>(document->configuration()->SlotDevice(6, 0).GetImplementer());
                    ASSERT_TRUE(rebuilt && rebuilt->HasDiskette());
                    EXPECT_FALSE(rebuilt->GetDiskette()->IsModified());
                }
                if (hardDisk) {
                    // The file keeps the other program's change.
                    EXPECT_EQ(quenby::test::ReadAll(file), std::vector<uint8_t>(40, 'o'));
                } else {
                    // Lost: the image keeps what it held where the changes could not go.
                    const std::vector<uint8_t> after = quenby::test::ReadAll(image);
                    ASSERT_EQ(after.size(), zeros.size());
                    EXPECT_EQ(after[0], c.change == Change::Refused ? 0 : 0x5A);
                    EXPECT_TRUE(std::all_of(after.begin() + 4096, after.begin() + 8192, [](uint8_t b) { return b == 0; }));
                }
                if (!closes)
                    document->close();
                EXPECT_EQ(log.Lines(), logged);
            }
        }
    }
}

// A diskette whose changes no machine state can keep (its image moved away while the
// machine wrote) leaves the save question without the state's choice: greyed, with the
// reason beneath it, and the choice first selected is one that can be made, the
// configuration alone when it changed. Made, it closes the window with no alert.
TEST(QNBDocumentClose, ASaveOfTheStateThatCannotBeMadeIsGreyedWithItsReason)
{
    DocumentCloseTestMachineLock lock; // outlives the machine's drives
    DocumentTestKit kit;
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "configuration changed" : "nothing changed");
        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        const fs::path saved = quenby::test::TestTempDir() / (edited ? "greyed-edited.qnb" : "greyed.qnb");
        document->setFilePath(saved.string());
        if (edited)
            document->updateChangeCount(QNBDocumentBase::ChangeDone);
        const fs::path image = quenby::test::TestTempDir() / "greyed.dsk";
        const fs::path movedAway = quenby::test::TestTempDir() / "greyed-away.dsk";
        InsertADisketteWhoseImageMovesAway(*document, lock, image, movedAway);
        kit.alerts.Clear();
        kit.alerts.chooseFirstButton = true;
        QMainWindow* window = document->mainWindow();
        window->close();
        QNBSaveBeforeCloseController* sheet = Sheet(*document);
        ASSERT_NE(sheet, nullptr);
        QAbstractButton* withState =
            sheet->saveChoiceGroup()->button(QNBSaveBeforeCloseController::kSaveStateAndConfiguration);
        EXPECT_FALSE(withState->isEnabled());
        const std::string why = Format(LocalizedFormat("SaveStateNotPossibleText"),
                                       LocalizedTextForException(
                                           KXException("QNBDiskette", QNBDiskette::kImageMoved, image.c_str())));
        ASSERT_NE(sheet->whyNoStateLabel(), nullptr);
        EXPECT_EQ(sheet->whyNoStateLabel()->text().toStdString(), why);
        EXPECT_EQ(withState->toolTip().toStdString(), why);
        const int first = edited ? QNBSaveBeforeCloseController::kSaveConfigurationOnly
                                 : QNBSaveBeforeCloseController::kDontSave;
        EXPECT_EQ(sheet->saveChoiceGroup()->checkedId(), first);
        // For people to look at: the sheet as it asks.
        TestApplication::ProcessEventsUntil([&] { return sheet->isVisible(); });
        fs::create_directories(QUENBY_TEST_PICTURES);
        sheet->grab().save(QString::fromStdString(
            (fs::path(QUENBY_TEST_PICTURES) / (std::string("save-before-close-no-state") + (edited ? "-edited" : "") +
                                               ".png"))
                .string()));
        sheet->okButton()->click();
        EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window->isVisible(); }));
        EXPECT_EQ(kit.alerts.Alerts().size(), 1u) << "the question about the disk, and no failed save";
        EXPECT_EQ(fs::exists(saved), edited);
        if (edited) {
            EXPECT_FALSE(DocumentCloseFileHoldsState(saved));
        }
        fs::rename(movedAway, image);
        fs::remove(image);
    }
}
