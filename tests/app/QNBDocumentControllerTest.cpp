// The document controller: where an opened disk image goes, new machines of a requested
// type, the DOS folder registry and the review at quit.
#include "app/shell/QNBDocumentController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <iterator>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/config/QNBFilePanelChooser.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBSaveBeforeCloseController.h"
#include "app/shell/QNBActions.h"
#include "app/shell/QNBWorkspace.h"
#include "cards/AIICardType.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using quenby::test::MakeSizedFile;
using quenby::test::TestTempDir;

namespace fs = std::filesystem;

namespace {

// New machines come with a fake computer and a Disk II in slot 6 and a hard-disk card in
// slot 7, of the type the controller asks for.
class ControllerTest : public ::testing::Test {
protected:
    // The maker is run later, each time the controller needs a new machine, so it reads `kit`
    // through the captured fixture. The members are built before this body runs, which makes both
    // `controller` and `kit` usable inside it.
    ControllerTest()
    {
        QNBDocumentController::shared().setDocumentMaker([this] {
            std::shared_ptr<QNBDocument> document = QNBDocument::Create();
            QNBConfiguration* configuration = document->configuration();
            configuration->SetSlotContents(7, AIICardProdosBlockDev);
            configuration->SlotDevice(7, 0).SetDeviceType(QNBDeviceHardDisk);
            configuration->SlotDevice(7, 1).SetDeviceType(QNBDeviceHardDisk);
            // The computer factory gets its own share of the log rather than the fixture pointer,
            // so the log lives as long as any factory that writes to it, even if a document
            // outlasts the test body.
            std::shared_ptr<quenby::test::CallLog> calls = kit.log;
            // The fake takes nothing but the computer type from the configuration it is built for;
            // the other two arguments are ignored.
            document->setComputerFactory([calls](const QNBConfiguration& made, int, const auto&) {
                return std::make_unique<FakeComputer>(calls, made.GetComputerType());
            });
            return document;
        });
    }
    // The controller is shared by the whole test program and outlives the fixture, while the maker
    // and the reader hold `this`. Both are cleared here, before the members go, because a later
    // call would otherwise reach a destroyed fixture. Clearing the reader does no harm in tests
    // that did not set one.
    ~ControllerTest() override
    {
        QNBDocumentController::shared().setDocumentMaker(nullptr);
        QNBDocumentController::shared().setDocumentFileReader(nullptr);
    }

    // Machine documents are read onto fake computers; one read and refused is called no
    // machine, or damaged, as the application calls it.
    void ReadDocumentsAsTheApplicationDoes()
    {
        // The reader returns a document on success, or null with `error` filled in. A document
        // that refuses the file is dropped when the function returns, so it does not stay behind
        // half read.
        controller.setDocumentFileReader(
            [this](const std::string& path, std::string& error) -> std::shared_ptr<QNBDocument> {
                std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
                if (document->readFromPath(path))
                    return document;
                // The file's name goes into this text, not its whole path: a refused
                // /x/damaged.qnb is reported as "damaged.qnb". The two texts built below name the
                // whole path instead.
                error = Format(LocalizedFormat("DocumentCannotBeOpened"), fs::path(path).filename().string());
                return nullptr;
            });
    }

    // What a test leaves in this object, such as open documents or a requested machine type, is
    // still there for the next test.
    QNBDocumentController& controller = QNBDocumentController::shared();
    DocumentTestKit kit;
};

// Why a file handed to the application cannot be read: it is not there, or a folder.
std::string DoesNotExistText(const fs::path& path)
{
    return Format(LocalizedFormat("FileDoesntExistErr"), path.string());
}
// The reason is a text of its own, set into the general "cannot be opened" sentence after the
// path.
std::string IsAFolderText(const fs::path& path)
{
    return Format(LocalizedFormat("FileCannotBeOpenedErr"), path.string(), LocalizedText("FileErrorIsAFolder"));
}

} // namespace

// Walks through the three places a diskette can go, in order of preference. `used` tells them
// apart: true when a machine that was already open took the image, false when one was made for it.
TEST_F(ControllerTest, ADisketteGoesToItsHolderThenTheFirstFreeDriveThenANewMachine)
{
    const std::string held = MakeSizedFile("held.dsk", 143360).string();
    const std::string other = MakeSizedFile("OTHER.DSK", 143360).string();
    std::shared_ptr<QNBDocument> first = controller.openUntitledDocumentAndDisplay();
    std::shared_ptr<QNBDocument> second = controller.openUntitledDocumentAndDisplay();
    // Put into the second machine on purpose: the first one is older and has free drives, so a
    // search for a free drive would pick the first. Getting `second` back below proves that the
    // holder is looked for before a free drive.
    second->insertDisketteInDefaultDrive(held);

    bool used = false;
    std::string error;
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(held, true, used, error), second);
    EXPECT_TRUE(used);
    EXPECT_EQ(second->mountedDisks().size(), 1u) << "nothing is inserted twice";
    // Capital letters are an image's too; both machines have free drives: the first opened.
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(other, true, used, error), first);
    EXPECT_TRUE(used);
    EXPECT_TRUE(first->hasInsertedDiskette(other));

    // No free drive anywhere: a new machine, with the diskette inserted.
    for (int n = 0; n < 2; ++n)
        controller.openDocumentWithContentsOfURL(MakeSizedFile("fill" + std::to_string(n) + ".dsk", 143360).string(),
                                                 true, used, error);
    // Two machines with two diskette drives each give four drives; held.dsk, OTHER.DSK and the two
    // fill images take them all. Were one still free, the next image would go there and the new
    // machine would not be tested, so the test stops here in that case.
    ASSERT_FALSE(controller.findEmptyDisketteDrive());
    const std::string last = MakeSizedFile("last.dsk", 143360).string();
    std::shared_ptr<QNBDocument> made = controller.openDocumentWithContentsOfURL(last, true, used, error);
    ASSERT_TRUE(made);
    EXPECT_FALSE(used);
    EXPECT_NE(made, first);
    EXPECT_NE(made, second);
    EXPECT_TRUE(made->hasInsertedDiskette(last));
}

TEST_F(ControllerTest, AHardDiskImageOpensANewMachineThatStartsWithIt)
{
    const std::string hardDisk = MakeSizedFile("boot.HDV", 1600 * 512).string();
    // Starts as true so that the false expected below must have been written by the controller.
    bool used = true;
    std::string error;
    std::shared_ptr<QNBDocument> made = controller.openDocumentWithContentsOfURL(hardDisk, true, used, error);
    ASSERT_TRUE(made);
    EXPECT_FALSE(used);
    // The image waits in this member while the new machine is being built. It must be empty again
    // afterwards, or the next new machine could be given the same hard disk.
    EXPECT_FALSE(controller.mHDToInsertOnCreation);
    // Inserted while the machine was built: before it was switched on.
    EXPECT_TRUE(made->hasInsertedHardDisk(hardDisk));
    const std::vector<std::string> calls = kit.log->Calls();
    // Other tests have to wait for a machine to switch on after it is opened. No such wait has
    // happened here, so the log must hold no "SwitchOn" although the disk is already in its drive.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SwitchOn"), 0);
    // Opened again: the machine that holds it.
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(hardDisk, true, used, error), made);
    EXPECT_TRUE(used);
    EXPECT_EQ(controller.findInsertedHardDisk(hardDisk), made);
}

// An image opened with the application that no open machine can take goes into a new one;
// when that one cannot take it either (no drive of its kind, or each holds a disk of its
// configuration), the image stays out and the user is told why and what to do, once the
// window shows.
TEST_F(ControllerTest, AnImageTheNewMachineCannotTakeStaysOutAndTheUserIsToldWhy)
{
    // 819200 bytes are 1600 blocks of 512, the same size as the .hdv images here. The extension
    // .po alone does not settle the kind; at this size the image needs a hard-disk drive, not a
    // Disk II.
    const std::string po800 = MakeSizedFile("big800.po", 819200).string();
    const std::string diskette = MakeSizedFile("left out.dsk", 143360).string();
    // Both configurations start out alike, with a Disk II card in slot 6 and a hard-disk card in
    // slot 7. The loop then fills the drives of one kind in each and leaves the other kind empty,
    // so a refusal can come from nothing but the kind under test.
    QNBConfiguration fullHardDisks = quenby::test::MachineWithDrives({6}, {7});
    QNBConfiguration fullDiskDrives = quenby::test::MachineWithDrives({6}, {7});
    for (int connection = 0; connection < 2; ++connection) {
        // Connections count from 0 and the file names from 1: connection 0 holds fixed1,
        // connection 1 holds fixed2. Separate files keep the two drives from sharing one image.
        const std::string n = std::to_string(connection + 1);
        fullHardDisks.SlotDevice(7, connection)
            .SetOption("FixededVolume", KXPlistValue(MakeSizedFile("fixed" + n + ".hdv", 1600 * 512).string()));
        fullDiskDrives.SlotDevice(6, connection)
            .SetOption("FixededVolume", KXPlistValue(MakeSizedFile("fixed" + n + ".dsk", 143360).string()));
    }
    const struct {
        const char* what;
        std::string image;
        QNBConfiguration configuration;
        // Otherwise the key of the localized sentence expected in the alert, with the image's path
        // set into it.
        const char* why; // null: inserted
    } cases[] = {
        {"an 800 KB .po, a free hard-disk drive", po800, quenby::test::MachineWithDrives({6}, {7}), nullptr},
        {"an 800 KB .po, no hard-disk card", po800, quenby::test::MachineWithDrives({6}), "NoHardDiskDriveForImageErr"},
        {"an 800 KB .po, both drives full", po800, fullHardDisks, "HardDiskDrivesFullForImageErr"},
        {"a diskette, no Disk II", diskette, quenby::test::MachineWithDrives({}, {7}), "NoDisketteDriveForImageErr"},
        {"a diskette, both drives full", diskette, fullDiskDrives, "DisketteDrivesFullForImageErr"},
    };
    for (const auto& c : cases) {
        // Replaces the fixture's maker, which would build the same machine for every case. `c`
        // refers to an element of `cases`, which lives to the end of the test, and the fixture's
        // destructor clears the last maker.
        controller.setDocumentMaker([this, &c] {
            std::shared_ptr<QNBDocument> document = QNBDocument::Create();
            // Each document gets its own copy, so what a machine changes in its configuration does
            // not reach the table.
            document->setConfiguration(std::make_unique<QNBConfiguration>(c.configuration));
            std::shared_ptr<quenby::test::CallLog> calls = kit.log;
            document->setComputerFactory([calls](const QNBConfiguration& made, int, const auto&) {
                return std::make_unique<FakeComputer>(calls, made.GetComputerType());
            });
            return document;
        });
        kit.alerts.Clear();
        bool used = true;
        std::string error;
        std::shared_ptr<QNBDocument> made = controller.openDocumentWithContentsOfURL(c.image, true, used, error);
        // A machine is returned even when it could not take the image: the machine stays open and
        // the refusal is told by the alert, not by a null result.
        ASSERT_TRUE(made) << c.what;
        EXPECT_FALSE(used) << c.what;
        // Both kinds are asked because the table mixes hard disks and diskettes; an image that
        // landed in a drive of the wrong kind would count as inserted and fail the refusal cases.
        const bool inserted = made->hasInsertedHardDisk(c.image) || made->hasInsertedDiskette(c.image);
        EXPECT_EQ(inserted, c.why == nullptr) << c.what;
        // The alert comes from the event loop after the call has returned, so a refusal is waited
        // for, up to 2000 ms. When no alert is expected there is nothing to wait for; one pass
        // over the pending events gives a wrong alert the chance to appear.
        if (c.why)
            EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }, 2000))
                << c.what;
        else
            QApplication::processEvents();
        std::vector<std::string> texts;
        for (const auto& alert : kit.alerts.Alerts())
            texts.push_back(alert.request.text.value_or(""));
        // The whole list is compared, so a second alert for the same image fails as well as a
        // missing or wrong one.
        EXPECT_EQ(texts, c.why ? std::vector<std::string>{Format(LocalizedFormat(c.why), c.image)}
                               : std::vector<std::string>{})
            << c.what;
        // The next case must start with no machine open. The first case's machine, for instance,
        // holds big800.po; left open, it would be found as the holder in the second case and no
        // new machine would be made.
        made->close();
        ASSERT_TRUE(controller.documents().empty()) << c.what;
    }
}

TEST(QNBDocumentController, DiskImagesAreKnownByExtensionInAnyCaseAndAPoBySize)
{
    // For .po the size decides: 143360 bytes make a diskette, 32u << 20 = 33554432 bytes a hard
    // disk. For the others the extension is enough, so b.Woz and G.2MG are known at 1000 bytes,
    // which is no full image. A machine document and a file without an extension are neither kind.
    const struct {
        std::string name;
        uint64_t size;
        bool diskette;
        bool hardDisk;
    } cases[] = {
        {"a.dsk", 143360, true, false},      {"A.DSK", 143360, true, false},   {"b.Woz", 1000, true, false},
        {"c.nib", 232960, true, false},      {"d.po", 143360, true, false},    {"e.po", 32u << 20, false, true},
        {"f.hdv", 1600 * 512, false, true},  {"G.2MG", 1000, false, true},     {"h.2img", 1000, false, true},
        {"i.qnb", 1000, false, false},       {"noextension", 1000, false, false},
    };
    DocumentTestKit kit;
    for (const auto& c : cases) {
        const std::string path = MakeSizedFile(c.name, c.size).string();
        EXPECT_EQ(QNBDocumentController::isDiskImageFile(path), c.diskette) << c.name;
        EXPECT_EQ(QNBDocumentController::isHardDiskImageFile(path), c.hardDisk) << c.name;
    }
}

TEST_F(ControllerTest, ANewMachineOfARequestedTypeLeavesTheNextToTheDefault)
{
    // With this value the default machine has type 2, which differs from types 1 and 0 requested
    // below, so a request that was ignored would show.
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    std::shared_ptr<QNBDocument> plus = controller.newDocument(QNBDocumentController::kNewAppleIIPlusTag);
    EXPECT_EQ(plus->configuration()->GetComputerType(), 1);
    // The request for type 1 was used up by the machine above; had it stayed in force, this one
    // would be of type 1 too.
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 2);
    EXPECT_EQ(controller.newDocument(QNBDocumentController::kNewAppleIITag)->configuration()->GetComputerType(), 0);
    EXPECT_EQ(controller.newDocument(std::nullopt)->configuration()->GetComputerType(), 2);
    // A scripting request stays until it is taken back.
    controller.prepareNewMachineType(0);
    // Asked twice, since a request used up by the first machine would give the right answer once
    // and type 2 the second time.
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 0);
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 0);
    controller.prepareNewDefaultMachine();
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 2);
}

namespace {

// The machine lock of drives made outside a machine.
class DocumentTestMachineLock final : public IMachineLock {
public:
    void Lock() override { mMutex.lock(); }
    void Unlock() override { mMutex.unlock(); }
    bool IsFrozen() override { return false; }

private:
    // Recursive, so a thread that already holds the lock may take it again; with a plain mutex
    // that would not be allowed.
    std::recursive_mutex mMutex;
};

// The review at quit, as the Quit command starts it: its answer, once it comes.
struct Review {
    // Empty while the review is under way, then true when every machine closed or false when the
    // quit was stopped.
    std::optional<bool> allClosed;
    void Start(QNBDocumentController& controller, bool controlKeyHeld)
    {
        // Cleared before the call, because the review may answer inside it; clearing afterwards
        // would wipe out that answer. The callback keeps `this`, so a `Review` must stay in place
        // until its answer has come.
        allClosed.reset();
        controller.reviewUnsavedDocuments(controlKeyHeld, [this](bool all) { allClosed = all; });
    }
    // Runs the event loop until the answer is there and returns false if the time runs out first,
    // so callers assert it before they read `allClosed`.
    bool Ended() { return TestApplication::ProcessEventsUntil([this] { return allClosed.has_value(); }); }
};

// The save question of a machine once it is up (the review asks in event-loop passes).
QNBSaveBeforeCloseController* WaitForSheet(QNBDocument& document)
{
    QNBSaveBeforeCloseController* sheet = nullptr;
    // The window and the sheet are looked up afresh in each pass, because the events run in
    // between can create or remove either of them. A sheet that exists but is not yet visible
    // keeps the wait going. Without a window or a sheet at the end, the result is null.
    TestApplication::ProcessEventsUntil([&] {
        QMainWindow* window = document.mainWindow();
        sheet = window ? window->findChild<QNBSaveBeforeCloseController*>() : nullptr;
        return sheet && sheet->isVisible();
    });
    return sheet;
}

bool HasSheet(QNBDocument& document)
{
    // Looks once and runs no events, unlike WaitForSheet, so it suits checks that a question is
    // not there. A hidden sheet counts as well.
    QMainWindow* window = document.mainWindow();
    return window && window->findChild<QNBSaveBeforeCloseController*>();
}

void DocumentChoose(QNBSaveBeforeCloseController& sheet, int choice)
{
    // The buttons' ids in the group are the controller's choice constants. Clicking the choice and
    // then OK takes the same path as a user's answer.
    sheet.saveChoiceGroup()->button(choice)->click();
    sheet.okButton()->click();
}

bool IsOpen(QNBDocumentController& controller, const std::shared_ptr<QNBDocument>& document)
{
    const auto& open = controller.documents();
    return std::find(open.begin(), open.end(), document) != open.end();
}

bool DocumentFileHoldsState(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that is missing or cannot be read gives no bytes and so the answer false; the
    // emptiness test comes first, so the unarchiver is not built on empty data.
    return !bytes.empty() && KXKeyedUnarchiver(bytes).ContainsKey("QNBState");
}

// For people to look at: the question as quitting shows it, the whole screen when a window
// system draws one (xvfb), else the window and the sheet.
void SaveQuitPictures(QMainWindow& window, QNBSaveBeforeCloseController& sheet)
{
    const fs::path folder = QUENBY_TEST_PICTURES;
    fs::create_directories(folder);
    // The condition is never met, so this runs events for the full 300 ms and gives the window and
    // the sheet time to be drawn before the pictures are taken.
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    if (QGuiApplication::platformName() == "xcb")
        window.screen()->grabWindow(0).save(QString::fromStdString((folder / "quit-review-screen.png").string()));
    window.grab().save(QString::fromStdString((folder / "quit-review-window.png").string()));
    sheet.grab().save(QString::fromStdString((folder / "quit-review-sheet.png").string()));
}

} // namespace

TEST_F(ControllerTest, TheFileMenusNewMachineItemsMakeTheirTypeOnce)
{
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    std::shared_ptr<QNBDocument> window = controller.openUntitledDocumentAndDisplay();
    // Tag 0 is the plain item, which follows the default and so makes type 2. The other three
    // carry a type of their own.
    const struct {
        int tag;
        int machineType;
    } cases[] = {{QNBDocumentController::kNewAppleIITag, 0},
                 {QNBDocumentController::kNewAppleIIPlusTag, 1},
                 {QNBDocumentController::kNewAppleIIeTag, 2},
                 {0, 2}};
    for (const auto& c : cases) {
        QAction* item = nullptr;
        // A menu bar entry without a submenu contributes an empty list, so the inner loop needs no
        // null check. The item is found by its action and tag rather than its text, which depends
        // on the language.
        for (QAction* top : window->mainWindow()->menuBar()->actions())
            for (QAction* entry : top->menu() ? top->menu()->actions() : QList<QAction*>())
                if (entry->property(kActionProperty).toString() == "newDocument" &&
                    entry->property(kTagProperty).toInt() == c.tag)
                    item = entry;
        ASSERT_NE(item, nullptr) << c.tag;
        item->trigger();
        // The machine just made is the last in the controller's list, so `back()` is the one the
        // item produced.
        EXPECT_EQ(controller.documents().back()->configuration()->GetComputerType(), c.machineType) << c.tag;
        // The next machine made another way follows StartupAction again.
        EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 2) << c.tag;
    }
}

namespace {

// The File menu's open panel as a test answers it.
class OpenPanelAnswer : public QNBFilePanelChooser {
public:
    // Installing itself makes this object answer the application's file panels, and the destructor
    // takes it out again, so no panel request can reach it once it is gone.
    OpenPanelAnswer() { QNBFilePanelChooser::Install(this); }
    ~OpenPanelAnswer() override { QNBFilePanelChooser::Install(nullptr); }
    void BeginOpenSheet(QWidget*, const std::string&, const std::vector<std::string>& offered,
                        Completion completion) override
    {
        // The offered extensions are recorded before the completion runs, and the completion runs
        // inside this call. A menu item's `trigger()` therefore returns with the chosen file
        // already dealt with. An empty `path` answers as if the user had cancelled.
        extensions = offered;
        completion(path.empty() ? kCancel : kOK, path);
    }
    void BeginSaveSheet(QWidget*, const std::string&, const std::string&, Completion completion) override
    {
        completion(kCancel, {});
    }
    std::string path;
    std::vector<std::string> extensions;
};

QMenu* FileSubmenu(QNBDocument& document, const QString& title)
{
    // Searches one level below the menu bar and compares the shown title, so the caller passes the
    // localized text. The result belongs to this document's window and must be looked up again for
    // another one.
    for (QAction* top : document.mainWindow()->menuBar()->actions())
        for (QAction* entry : top->menu() ? top->menu()->actions() : QList<QAction*>())
            if (entry->menu() && entry->text() == title)
                return entry->menu();
    return nullptr;
}

QAction* FileItem(QNBDocument& document, const char* action)
{
    // Returns the first item with this action, whatever its tag; for an action that several items
    // share, the tag has to be compared too.
    for (QAction* top : document.mainWindow()->menuBar()->actions())
        for (QAction* entry : top->menu() ? top->menu()->actions() : QList<QAction*>())
            if (entry->property(kActionProperty).toString() == action)
                return entry;
    return nullptr;
}

// The Open Recent submenu as it shows: its files' names, then the clearing item.
QStringList RecentItems(QMenu& recent)
{
    // Qt sends this signal just before a menu opens. Sending it by hand lets the submenu bring its
    // items up to date without being shown, so every call of this helper can change the list it
    // reads.
    emit recent.aboutToShow();
    QStringList names;
    for (QAction* item : recent.actions())
        if (!item->isSeparator())
            names << item->text() + (item->isEnabled() ? "" : " (disabled)");
    return names;
}

} // namespace

TEST_F(ControllerTest, FileOpenOpensWhatThePanelChoosesAndOpenRecentListsWhatWasOpenedOrSaved)
{
    controller.setDocumentFileReader([this](const std::string& path, std::string& error) -> std::shared_ptr<QNBDocument> {
        std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
        if (document->readFromPath(path))
            return document;
        error = "cannot read " + path;
        return nullptr;
    });
    const std::string image = MakeSizedFile("Opened.dsk", 143360).string();
    const std::string gone = MakeSizedFile("Gone.dsk", 143360).string();
    std::shared_ptr<QNBDocument> window = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*window));
    QMenu* recent = FileSubmenu(*window, QString::fromStdString(LocalizedText("MenuOpenRecent")));
    ASSERT_NE(recent, nullptr);
    const QString clear = QString::fromStdString(LocalizedText("MenuClearRecent"));
    // With no recent files the clearing item stands alone and is disabled; this also shows that
    // the list starts out empty for the checks below.
    EXPECT_EQ(RecentItems(*recent), QStringList{clear + " (disabled)"});

    // File > Open... offers machines and disk images; the image chosen goes into a drive.
    OpenPanelAnswer panel;
    panel.path = image;
    QAction* open = FileItem(*window, "openDocument");
    ASSERT_NE(open, nullptr);
    // The panel answers during this call, so the offered extensions and the inserted diskette can
    // be checked straight afterwards.
    open->trigger();
    for (const char* extension : {"qnb", "dsk", "woz", "hdv", "2mg"})
        EXPECT_NE(std::find(panel.extensions.begin(), panel.extensions.end(), extension), panel.extensions.end())
            << extension;
    EXPECT_TRUE(window->hasInsertedDiskette(image));
    panel.path = gone;
    open->trigger();
    // Deleted after it was opened, so it has had its turn to enter the recent list and can drop
    // out just because it is gone.
    fs::remove(gone);

    // Saving lists the machine too, newest first; a file that is gone is left out.
    const fs::path saved = TestTempDir() / "Saved.qnb";
    ASSERT_TRUE(window->saveToPath(saved.string()));
    // Gone.dsk was opened after Opened.dsk and before the save, so it would stand between the two
    // names if missing files were kept.
    EXPECT_EQ(RecentItems(*recent), (QStringList{"Saved.qnb", "Opened.dsk", clear}));

    // The list outlives the window; a recent machine opens from it.
    window->close();
    TestApplication::ProcessEventsUntil([&] { return controller.documents().empty(); });
    std::shared_ptr<QNBDocument> other = controller.openUntitledDocumentAndDisplay();
    // The submenu found earlier belonged to the window that was closed, so the old pointer must
    // not be used again.
    recent = FileSubmenu(*other, QString::fromStdString(LocalizedText("MenuOpenRecent")));
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(RecentItems(*recent), (QStringList{"Saved.qnb", "Opened.dsk", clear}));
    // The newest file comes first, so this is Saved.qnb, which opens as a second machine beside
    // `other`.
    recent->actions().front()->trigger();
    ASSERT_EQ(controller.documents().size(), 2u);
    EXPECT_EQ(controller.documents().back()->filePath(), saved.string());

    // Clear Menu empties it.
    for (QAction* item : recent->actions())
        if (item->text() == clear)
            item->trigger();
    EXPECT_EQ(RecentItems(*recent), QStringList{clear + " (disabled)"});
    EXPECT_TRUE(kit.alerts.Alerts().empty());
    controller.setDocumentFileReader(nullptr);
}

// A machine document that cannot be read says why: one that is not there does not exist, a
// folder in its place is a folder. Only a file that is there and read is called no machine
// or damaged.
TEST_F(ControllerTest, AMachineDocumentThatCannotBeReadSaysWhy)
{
    ReadDocumentsAsTheApplicationDoes();
    // The folder is missing as well as the file, so the lookup fails above the file's own name and
    // must still be reported as a file that does not exist.
    const fs::path missing = TestTempDir() / "missing" / "gone.qnb";
    const fs::path folder = TestTempDir() / "a machine.qnb";
    fs::create_directories(folder);
    // This one is there and can be read, but its 1000 bytes hold no machine, so the reader's own
    // text is expected. The two cases above must be told before that text could replace the real
    // reason.
    const fs::path damaged = MakeSizedFile("damaged.qnb", 1000);
    const struct {
        const char* what;
        fs::path file;
        std::string why;
    } cases[] = {
        {"not there", missing, DoesNotExistText(missing)},
        {"a folder in its place", folder, IsAFolderText(folder)},
        {"no machine", damaged, Format(LocalizedFormat("DocumentCannotBeOpened"), std::string("damaged.qnb"))},
    };
    for (const auto& c : cases) {
        bool used = true;
        std::string error;
        EXPECT_FALSE(controller.openDocumentWithContentsOfURL(c.file.string(), true, used, error)) << c.what;
        EXPECT_EQ(error, c.why) << c.what;
    }
    EXPECT_TRUE(controller.documents().empty());
}

// A file no machine takes is told by the application (a file a second start handed over),
// or over the window the user acted in (File > Open..., Open Recent), and why in words: one
// that is not there does not exist, a folder in its place is a folder. No machine comes
// forward for it, the one with a free drive included, and none is made.
TEST_F(ControllerTest, AFileNoMachineTakesIsToldWhereTheUserActedAndBringsNoMachineForward)
{
    ReadDocumentsAsTheApplicationDoes();
    // The oldest machine has free drives; another is in front.
    std::shared_ptr<QNBDocument> free = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*free));
    std::shared_ptr<QNBDocument> front = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*front));
    const fs::path missing = TestTempDir() / "missing";
    const fs::path folders = TestTempDir() / "folders";
    for (const char* name : {"a diskette.dsk", "a hard disk.hdv", "a machine.qnb"})
        fs::create_directories(folders / name);
    // Its extension makes it a diskette image, so it gets as far as the free drive; with 1000
    // bytes it is refused there and not before.
    const std::string notADiskette = MakeSizedFile("not a diskette.dsk", 1000).string();
    const struct {
        const char* what;
        fs::path file;
        std::optional<std::string> why; // none: the drive's own words, naming the file
    } cases[] = {
        {"a diskette that does not exist", missing / "gone.dsk", DoesNotExistText(missing / "gone.dsk")},
        {"a hard disk that does not exist", missing / "gone.hdv", DoesNotExistText(missing / "gone.hdv")},
        {"a machine that does not exist", missing / "gone.qnb", DoesNotExistText(missing / "gone.qnb")},
        {"a folder in a diskette's place", folders / "a diskette.dsk", IsAFolderText(folders / "a diskette.dsk")},
        {"a folder in a hard disk's place", folders / "a hard disk.hdv", IsAFolderText(folders / "a hard disk.hdv")},
        {"a folder in a machine's place", folders / "a machine.qnb", IsAFolderText(folders / "a machine.qnb")},
        {"a file the free drive refuses", notADiskette, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each of the seven files is opened both ways, 14 runs in all, since the two ways differ
        // in the window the alert belongs to and in nothing else.
        for (const bool handedOver : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (handedOver ? ", handed over by a second start" : ", from the menu"));
            // Put in front again for every run and waited for; otherwise the check for the active
            // window further down would say nothing about what the refused file did.
            front->mainWindow()->raise();
            front->mainWindow()->activateWindow();
            ASSERT_TRUE(TestApplication::ProcessEventsUntil(
                [&] { return QApplication::activeWindow() == front->mainWindow(); }));
            kit.alerts.Clear();
            // No window means that the application itself shows the alert; a window means that the
            // alert belongs over it.
            QWidget* actedIn = handedOver ? nullptr : front->mainWindow();
            EXPECT_FALSE(controller.openDocumentFromMenu(c.file.string(), actedIn));
            const auto shown = kit.alerts.Alerts();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].request.window, actedIn);
            const std::string text = shown[0].request.text.value_or("");
            // The known reasons must match word for word. The drive's own wording is left open,
            // but it has to contain the file's path.
            if (c.why)
                EXPECT_EQ(text, *c.why);
            else
                EXPECT_NE(text.find(c.file.string()), std::string::npos) << text;
            // Lets events run for 50 ms, because another window coming forward would show after
            // the call and not during it.
            TestApplication::ProcessEventsUntil([] { return false; }, 50);
            EXPECT_EQ(QApplication::activeWindow(), front->mainWindow()) << "another machine came forward";
            EXPECT_EQ(controller.documents().size(), 2u) << "a machine was made for it";
            // The refused image must not remain in the drive that tried it, or the next case would
            // no longer find that drive empty.
            EXPECT_TRUE(free->mountedDisks().empty());
        }
    }

    // Open Recent, of a file that went after the menu showed: over the window it was chosen in.
    const std::string went = MakeSizedFile("Went.dsk", 143360).string();
    controller.noteNewRecentDocument(went);
    QMenu* recent = FileSubmenu(*front, QString::fromStdString(LocalizedText("MenuOpenRecent")));
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(RecentItems(*recent).front(), "Went.dsk");
    // Removed after RecentItems filled the menu. Calling that helper again would drop the missing
    // file from the list, so the item is triggered directly from the menu as it stands.
    fs::remove(went);
    kit.alerts.Clear();
    recent->actions().front()->trigger();
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.window, front->mainWindow());
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text, DoesNotExistText(went));
    EXPECT_TRUE(free->mountedDisks().empty());
}

TEST_F(ControllerTest, QuittingAsksEachMachineInTurnAndACancelKeepsTheRestOpen)
{
    // With this on, closing asks for a save only when Control is held, which lets the test tell a
    // review with Control from a plain close.
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    std::vector<std::shared_ptr<QNBDocument>> machines;
    std::vector<fs::path> files;
    for (int n = 0; n < 3; ++n) {
        machines.push_back(controller.openUntitledDocumentAndDisplay());
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*machines.back()));
        files.push_back(TestTempDir() / ("machine" + std::to_string(n) + ".qnb"));
        // Each machine gets a file of its own that does not exist yet, so whether it exists later
        // tells whether that machine was saved.
        machines.back()->setFilePath(files.back().string());
    }
    // These names refer to the elements of `machines`, so the vector must not change from here on.
    // It also keeps the documents alive after they close, which the later checks on them need.
    const auto [saved, cancelled, unasked] = std::tie(machines[0], machines[1], machines[2]);

    // Control held: every machine asks, even with "RequireCtrlToSaveState"; one at a time.
    Review review;
    review.Start(controller, true);
    QNBSaveBeforeCloseController* sheet = WaitForSheet(*saved);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(HasSheet(*cancelled));
    EXPECT_FALSE(HasSheet(*unasked));
    SaveQuitPictures(*saved->mainWindow(), *sheet);
    // Quit again meanwhile: the review under way decides.
    std::optional<bool> second;
    controller.reviewUnsavedDocuments(true, [&second](bool all) { second = all; });
    // The second request gets its answer at once, inside the call, and it is false: that quit does
    // not go ahead. The sheet already up stays and is answered next.
    EXPECT_EQ(second, false);
    DocumentChoose(*sheet, QNBSaveBeforeCloseController::kSaveStateAndConfiguration);

    sheet = WaitForSheet(*cancelled);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(IsOpen(controller, saved)) << "closed once it was saved";
    EXPECT_TRUE(DocumentFileHoldsState(files[0]));
    // The emulated computer is held still while its question is up; the cancel below has to let it
    // run again.
    EXPECT_TRUE(DocumentTestKit::Fake(*cancelled).IsFrozen());
    sheet->cancelButton()->click();
    ASSERT_TRUE(review.Ended());
    EXPECT_EQ(review.allClosed, false);
    EXPECT_TRUE(IsOpen(controller, cancelled));
    EXPECT_TRUE(IsOpen(controller, unasked));
    EXPECT_FALSE(HasSheet(*unasked)) << "never asked";
    EXPECT_FALSE(DocumentTestKit::Fake(*cancelled).IsFrozen());
    EXPECT_FALSE(DocumentTestKit::Fake(*unasked).IsFrozen());
    EXPECT_FALSE(fs::exists(files[1]));

    // The machine the review did not reach follows its own rule again: without Control its
    // close asks nothing.
    std::optional<bool> closes;
    unasked->canCloseDocument([&closes](bool shouldClose) { closes = shouldClose; });
    // The answer comes without an event-loop pass. If the review's Control key were still in force
    // for this machine, a sheet would be up instead and `closes` would be empty.
    EXPECT_EQ(closes, true);
    EXPECT_FALSE(HasSheet(*unasked));
    unasked->close();
    EXPECT_FALSE(IsOpen(controller, unasked));

    // Quitting again: not saving closes the last one, and the review says all closed.
    review.Start(controller, true);
    // Just this machine is left: the first was saved and closed in the first review, the third was
    // closed directly.
    sheet = WaitForSheet(*cancelled);
    ASSERT_NE(sheet, nullptr);
    DocumentChoose(*sheet, QNBSaveBeforeCloseController::kDontSave);
    ASSERT_TRUE(review.Ended());
    EXPECT_EQ(review.allClosed, true);
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_FALSE(fs::exists(files[1])) << "not saved";
    EXPECT_TRUE(kit.alerts.Alerts().empty());
    // The setting belongs to the whole test program and would otherwise carry over into the tests
    // that follow.
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
}

TEST_F(ControllerTest, QuittingWithoutTheQuestionStillWritesEveryDisketteBackOrAsks)
{
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    static DocumentTestMachineLock lock; // outlives the machines' drives, whatever the test ends with
    std::shared_ptr<QNBDocument> first = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*first));
    std::shared_ptr<QNBDocument> second = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*second));
    // The second machine wrote to a nibble image, which was then moved away.
    const fs::path image = TestTempDir() / "work.nib";
    const fs::path movedAway = TestTempDir() / "elsewhere.nib";
    // Filled with 0xFF throughout, so a 0xD5 found in the file later can come from nothing but the
    // machine's write. The temporary stream closes at the end of this statement, so the file is
    // complete before a diskette is made from it.
    std::ofstream(image, std::ios::binary) << std::string(232960, char(0xFF));
    // Taking the implementer out of the configuration hands its ownership to the caller, so it is
    // deleted here. The configuration then owns the new drive, and `drive` stays as a plain
    // pointer for use while the drive is in place.
    delete second->configuration()->TakeSlotDeviceImplementer(6, 0);
    auto* drive = new QNBDiskDrive(lock, second, 1);
    second->configuration()->SetSlotDeviceImplementer(6, 0, drive);
    std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, second, image.string());
    drive->InsertDiskette(diskette, true);
    // The motor is started at time 1000 and the nibble written at 2000; the drive has to be
    // running before a write can reach the diskette.
    drive->MotorOn(1000);
    drive->WriteNibble(0xD5, 2000);
    // Moved while the diskette holds a change that is not yet in the file, so writing it back at
    // quit finds no image at its path.
    fs::rename(image, movedAway);

    // Keeping the machine stops the quit: the first machine has closed, the second runs on.
    kit.alerts.chooseFirstButton = false;
    Review review;
    review.Start(controller, false);
    ASSERT_TRUE(review.Ended());
    EXPECT_EQ(review.allClosed, false);
    // The first machine had nothing to write back and closed before the second one was reached;
    // stopping the quit does not bring it back.
    EXPECT_FALSE(IsOpen(controller, first));
    EXPECT_TRUE(IsOpen(controller, second));
    EXPECT_FALSE(HasSheet(*second)) << "no save question without Control";
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_NE(kit.alerts.Alerts()[0].request.text->find("work"), std::string::npos);
    EXPECT_FALSE(DocumentTestKit::Fake(*second).IsFrozen());

    // With the image back in its place, quitting writes the change and ends.
    fs::rename(movedAway, image);
    kit.alerts.Clear();
    // The change was kept in memory when the first attempt failed, so this review has it to write.
    // The answer set for alerts still stands, but no alert may come now.
    review.Start(controller, false);
    ASSERT_TRUE(review.Ended());
    EXPECT_EQ(review.allClosed, true);
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_TRUE(kit.alerts.Alerts().empty());
    std::ifstream written(image, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    EXPECT_NE(bytes.find(char(0xD5)), std::string::npos) << "the nibble the machine wrote";
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
}

TEST_F(ControllerTest, AMachineClosedWhileItsQuestionIsUpLetsTheReviewGoOn)
{
    std::shared_ptr<QNBDocument> first = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*first));
    std::shared_ptr<QNBDocument> second = controller.openUntitledDocumentAndDisplay();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*second));
    Review review;
    // Control is not held and yet a question is expected, so this test counts on
    // "RequireCtrlToSaveState" being off. The tests that turn it on set it to false at their end.
    review.Start(controller, false);
    ASSERT_NE(WaitForSheet(*first), nullptr);
    // A script closes the machine that is being asked.
    first->close();
    QNBSaveBeforeCloseController* sheet = WaitForSheet(*second);
    ASSERT_NE(sheet, nullptr);
    DocumentChoose(*sheet, QNBSaveBeforeCloseController::kDontSave);
    ASSERT_TRUE(review.Ended());
    // A machine closed from outside counts as closed, not as a cancel: the review moves on to the
    // second machine and still ends with true.
    EXPECT_EQ(review.allClosed, true);
    EXPECT_TRUE(controller.documents().empty());
}

TEST(QNBDocumentController, AFolderIsRegisteredOnceWhateverItsSpelling)
{
    DocumentTestKit kit;
    QNBDocumentController& controller = QNBDocumentController::shared();
    const fs::path folder = TestTempDir() / "dos";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, TestTempDir() / "link");
    controller.registerMountedDOSFolder(folder.string());
    // The link leads to the folder registered just before, so this must add nothing. The single
    // deregistration below shows it: a second entry, or a count of two, would leave the folder
    // registered.
    controller.registerMountedDOSFolder((TestTempDir() / "link").string());
    EXPECT_TRUE(controller.isDOSFolderRegistered((TestTempDir() / "." / "dos").string()));
    controller.deregisterMountedDOSFolder(folder.string());
    EXPECT_FALSE(controller.isDOSFolderRegistered((TestTempDir() / "link").string()));
}

TEST(QNBDocumentController, TheApplicationsCommandsSeeTheFoldersTheOpenMachinesMount)
{
    DocumentTestKit kit;
    QNBDocumentController& controller = QNBDocumentController::shared();
    IMountedFolders& folders = QNBDocumentController::mountedFolders();
    std::shared_ptr<QNBDocument> document = quenby::test::OpenFakeWith(kit, quenby::test::MachineWithDrives({6}, {7}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    // This document was opened by the kit and not by the controller, so it has to be added by hand
    // before the folder lookups, which go through the controller's machines, can find it.
    controller.addDocument(document);
    const fs::path dos = TestTempDir() / "dos";
    const fs::path prodos = TestTempDir() / "prodos";
    fs::create_directories(dos);
    fs::create_directories(prodos);
    fs::create_directory_symlink(dos, TestTempDir() / "dos link");
    // Checked before anything is mounted, so that the hits below come from the mounts and not from
    // an earlier registration.
    EXPECT_EQ(folders.disketteForMountedDOSFolder(dos.string()), nullptr);
    EXPECT_FALSE(folders.findMountedProDosFolder(prodos.string()));

    ASSERT_TRUE(document->mountMacFolderAsDOS(dos.string(), 6, 1, false));
    ASSERT_TRUE(document->mountMacFolderAsProDos(prodos.string(), 7, 0, false));
    // The cast gives null if another kind of device sits in the drive, and the assertion stops the
    // test before the pointer is used.
    auto* drive = dynamic_cast<QNBDiskDrive*>(document->configuration()->SlotDevice(6, 1).GetImplementer());
    ASSERT_NE(drive, nullptr);
    // Under any spelling of the folder's path.
    std::shared_ptr<QNBDiskette> diskette = folders.disketteForMountedDOSFolder((TestTempDir() / "dos link").string());
    EXPECT_EQ(diskette.get(), drive->GetDiskette());
    // Needed beside the comparison above, which would also hold if the lookup and the drive both
    // had no diskette.
    EXPECT_NE(diskette, nullptr);
    EXPECT_EQ(controller.disketteForMountedDOSFolder(dos.string()), drive->GetDiskette());
    EXPECT_TRUE(folders.findMountedProDosFolder(prodos.string()));
    // Gives up the test's own share, so that nothing here keeps the diskette alive once it is
    // removed from the drive.
    diskette.reset();

    // The number is the slot times ten plus the drive counted from 1. The DOS folder is in slot 6,
    // connection 1: 60 + 2 = 62. The ProDOS folder is in slot 7, connection 0: 70 + 1 = 71.
    document->OnRemoveDisk(62);
    document->OnRemoveDisk(71);
    EXPECT_EQ(folders.disketteForMountedDOSFolder(dos.string()), nullptr);
    EXPECT_FALSE(folders.findMountedProDosFolder(prodos.string()));
}
