// The machine document: its initial configuration, the order in which it builds, switches
// on and destroys a machine (on a fake computer), a failed build, the window's geometry and
// title, the host's sleep, and its languages.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sound/QNBAudioMixer.h"
#include "app/document/QNBDocumentActions.h"
#include "app/document/QNBMainwindowController.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/QNBInspectorVideoController.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBSleepWatcher.h"
#include "core/AIIComputer.h"
#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/TextFormat.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/XScreenSize.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestWindowManager.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace fs = std::filesystem;

namespace {

// The calls of the log that are among the names given, in order.
std::vector<std::string> Only(const std::vector<std::string>& calls, std::initializer_list<std::string_view> names)
{
    std::vector<std::string> kept;
    for (const std::string& call : calls)
        for (std::string_view name : names)
            if (call.rfind(name, 0) == 0)
                kept.push_back(call);
    return kept;
}

// Notifications of the machine's life, recorded into the kit's log.
class LifeRecorder {
public:
    LifeRecorder(DocumentTestKit& kit) : mLog(kit.log)
    {
        for (const char* name :
             {QNBDocument::kMachineCreatedNotification, QNBDocument::kMachineAboutToBeDestroyedNotification})
            mTokens.push_back(NotificationCenter::Default().AddObserver(
                name, nullptr, [this](const Notification& notification) {
                    const auto* document = static_cast<const QNBDocument*>(notification.sender);
                    mLog->Add(notification.name + (document->computer() ? " (machine)" : " (none)"));
                }));
    }
    ~LifeRecorder()
    {
        for (uint64_t token : mTokens)
            NotificationCenter::Default().RemoveObserver(token);
    }

private:
    std::shared_ptr<quenby::test::CallLog> mLog;
    std::vector<uint64_t> mTokens;
};

} // namespace

TEST(QNBDocument, StartupActionChoosesTheNewMachinesModel)
{
    DocumentTestKit kit;
    const struct {
        int64_t action;
        int type;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {-1, 2}};
    for (const auto& c : cases) {
        UserDefaults::Standard().setInteger(kStartupActionKey, c.action);
        EXPECT_EQ(QNBDocument::Create()->configuration()->GetComputerType(), c.type) << "StartupAction " << c.action;
    }
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

TEST(QNBDocument, AMissingStartupActionIsTheIIeAsTheDelegateFillsItIn)
{
    UserDefaults::Standard().removeObjectForKey(kStartupActionKey);
    DocumentTestKit kit;
    EXPECT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 2);
    EXPECT_EQ(QNBDocument::Create()->configuration()->GetComputerType(), 2);
}

TEST(QNBDocument, TheDefaultConfigurationFileAndItsFailures)
{
    DocumentTestKit kit;
    UserDefaults::Standard().setInteger(kStartupActionKey, 3);
    const fs::path file = AppFolders::DefaultConfigPath();
    const std::string fallback = (fs::path(AppFolders::ApplicationFolder()) / "default.qnb").string();

    QNBConfiguration unsupported(1);
    unsupported.SetSlotContents(3, 2); // a card type this version does not have
    const struct {
        const char* what;
        std::function<void()> write;
        const char* alertKey; // null: no alert
        std::string alertPath;
        int type;
    } cases[] = {
        {"the user's II Plus", [&] { DocumentTestKit::WriteConfigurationDocument(file, QNBConfiguration(1)); },
         nullptr, "", 1},
        {"no file at all", [&] { fs::remove(file); }, "NoDefaultFileErr", fallback, 2},
        {"not a document", [&] { std::ofstream(file) << "plain text"; }, "InvalidDefaultFileErr", file.string(), 2},
        {"an unknown card", [&] { DocumentTestKit::WriteConfigurationDocument(file, unsupported); },
         "UnsupportedDefaultFileErr", file.string(), 2},
    };
    for (const auto& c : cases) {
        kit.alerts.Clear();
        c.write();
        EXPECT_EQ(QNBDocument::Create()->configuration()->GetComputerType(), c.type) << c.what;
        const auto alerts = kit.alerts.Alerts();
        if (!c.alertKey) {
            EXPECT_TRUE(alerts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0].request.style, AlertStyle::Informational);
        EXPECT_EQ(alerts[0].request.text, Format(LocalizedFormat(c.alertKey), c.alertPath)) << c.what;
    }

    // While a file is being opened, its own configuration follows: no alert.
    kit.alerts.Clear();
    fs::remove(file);
    QNBDocumentController::shared().mOpeningFile = true;
    EXPECT_EQ(QNBDocument::Create()->configuration()->GetComputerType(), 2);
    QNBDocumentController::shared().mOpeningFile = false;
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

TEST(QNBDocument, BuildsSwitchesOnAndDestroysInOrder)
{
    DocumentTestKit kit;
    UserDefaults::Standard().setInteger(kStartupActionKey, 1);
    LifeRecorder life(kit);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(document->computer());
    // Built, not yet on: the switch-on waits for the event loop.
    EXPECT_EQ(Only(kit.log->Calls(), {"SwitchOn"}).size(), 0u);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));

    FakeComputer& fake = DocumentTestKit::Fake(*document);
    // The speaker's sink is gone before the computer that fed it.
    fake.onDestroy = [] { EXPECT_EQ(QNBAudioMixer::Shared().QueueCount(), 0u); };
    document->destroyVirtualMachine();
    const std::vector<std::string> expected = {
        "SetCharacterSet 2",        // the II Plus's language, upper case only
        "Set80ColumnCharacterSet",  //
        "SetVideo",                 //
        "SetSpeakerAudio",          //
        "SwitchOn",                 //
        "SetSpeedMode 0",           //
        "SetSlowDownWhenIdle 1",    //
        "MachineCreatedNotification (machine)",
        "SwitchOff",
        "DetachAllDevices",
        "MachineAboutToBeDestroyedNotification (machine)",
        "~AIIComputer",
    };
    EXPECT_EQ(Only(kit.log->Calls(), {"SetCharacterSet", "Set80", "SetVideo", "SetSpeaker", "SetSpeedMode",
                                      "SetSlowDown", "Switch", "Detach", "Machine", "~"}),
              expected);
    EXPECT_EQ(document->computer(), nullptr);
    EXPECT_EQ(document->inspectorController(), nullptr);
}

TEST(QNBDocument, DestroyingTwiceOnlyAnnouncesItAgain)
{
    DocumentTestKit kit;
    LifeRecorder life(kit);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    document->destroyVirtualMachine();
    kit.log->Clear();
    document->destroyVirtualMachine();
    EXPECT_EQ(kit.log->Calls(), std::vector<std::string>{"MachineAboutToBeDestroyedNotification (none)"});
}

TEST(QNBDocument, AnUnreadableROMLeavesTheWindowOpenWithoutAMachine)
{
    DocumentTestKit kit;
    LifeRecorder life(kit);
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    document->setComputerFactory([](const QNBConfiguration&, int, const auto&) -> std::unique_ptr<AIIComputer> {
        throw KXException("AIIComputer", 1, "/roms/gone.rom");
    });
    kit.Show(document);
    const auto alerts = kit.alerts.Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.style, AlertStyle::Critical);
    EXPECT_FALSE(alerts[0].request.title);
    EXPECT_EQ(alerts[0].request.text, Format(LocalizedFormat("AIIComputer01"), "/roms/gone.rom"));
    EXPECT_EQ(document->computer(), nullptr);
    EXPECT_TRUE(document->mainWindow()->isVisible());
    EXPECT_EQ(kit.log->Calls(), std::vector<std::string>{"MachineAboutToBeDestroyedNotification (none)"});
    // The window names no machine type.
    EXPECT_EQ(document->mainWindow()->windowTitle().toStdString(), document->displayName());
}

TEST(QNBDocument, TheFirstWindowShowsThePictureAtFactorThree)
{
    DocumentTestKit kit;
    UserDefaults::Standard().removeObjectForKey(QNBDocument::kWindowFrameKey);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QWidget* content = document->mainWindow()->centralWidget();
    EXPECT_EQ(content, document->appleIIScreenView());
    EXPECT_EQ(content->size(), QSize(858, 594));
    EXPECT_EQ(document->screenSizeFactor(), 3);
    EXPECT_EQ(document->appleIIScreenView()->boundsSize(), QSizeF(572, 396));

    document->SetScreenSize(2);
    TestApplication::ProcessEventsUntil([&] { return content->size() == QSize(572, 396); }, 2000);
    EXPECT_EQ(content->size(), QSize(572, 396));
    EXPECT_EQ(document->appleIIScreenView()->boundsSize(), QSizeF(572, 396));
}

TEST(QNBDocument, AWindowSizedByHandTicksNoScreenSizeAndARestartKeepsItsSize)
{
    DocumentTestKit kit;
    UserDefaults::Standard().removeObjectForKey(QNBDocument::kWindowFrameKey);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBDocumentActions actions(*document);
    const auto ticked = [&actions](int factor) {
        QNBActionItem item;
        item.action = "OnScreenSize";
        item.tag = factor;
        actions.validateAction(item);
        return item.state.value_or(false);
    };
    ASSERT_TRUE(ticked(3));
    QMainWindow* window = document->mainWindow();
    // The window passed the sizes it takes on its way to factor 3 and settled.
    TestApplication::ProcessEventsUntil([] { return false; }, 300);

    // The user drags the window's corner.
    const QSize byHand = window->size() + QSize(120, 45);
    window->resize(byHand);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return window->size() == byHand; }));
    for (int factor : {2, 3, 4})
        EXPECT_FALSE(ticked(factor)) << factor;
    document->OnRestart();
    ASSERT_TRUE(document->computer());
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_EQ(window->size(), byHand) << "the restart snapped the window back";

    // A screen size chosen again is ticked again.
    document->OnScreenSize(2);
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(ticked(2));
}

// The inspector's video window draws what the machine shows, in its configured phosphor on
// a monochrome monitor (as a new II Plus has), not a black picture.
TEST(QNBDocumentSlow, TheInspectorsVideoWindowDrawsTheScreenInTheMachinesPhosphor)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallIIPlus(rom);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    ASSERT_TRUE(DocumentTestKit::WaitForScreen(*document->computer(), DocumentTestKit::ShowsPrompt));
    const AIIRGBValue phosphor{0xFF, 0xB5, 0x1F, 0xFF};
    document->configuration()->SetPhosphorColor(phosphor);
    ASSERT_TRUE(document->computer()->IsMonochromeMonitor());

    QNBInspectorController* inspector = document->inspectorController();
    ASSERT_NE(inspector, nullptr);
    document->onShowInspector();
    inspector->onBreak();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return document->isInBreak(); }));
    inspector->onVideo();
    const QImage picture = inspector->videoInspector()->currentImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(560, 384));
    int lit = 0, phosphorLit = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (const QRgb pixel = picture.pixel(x, y); pixel & 0xFFFFFF) {
                ++lit;
                phosphorLit += pixel == qRgb(phosphor.r, phosphor.g, phosphor.b);
            }
    EXPECT_GT(lit, 100) << "the video window is black";
    EXPECT_GT(phosphorLit, lit / 2) << "the text is not drawn in the machine's phosphor";
    inspector->onResume();
}

TEST(QNBDocument, TheTitleNamesTheMachineAndTheMarkFollowsCommandAsOpenApple)
{
    DocumentTestKit kit;
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    UserDefaults::Standard().setBool(kCommandKeyIsOpenAppleKey, false);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    EXPECT_EQ(document->mainWindow()->windowTitle().toStdString(),
              Format(LocalizedFormat("ComputerTypeTitle2"), document->displayName()));
    // A file's long name shows shortened in the middle, here and in the inspector's title.
    const std::string stem = std::string(120, 'a') + std::string(130, 'z');
    document->setFilePath((quenby::test::TestTempDir() / (stem + ".qnb")).string());
    const QString shortened = QString(50, 'a') + QChar(0x2026) + QString(49, 'z');
    EXPECT_EQ(document->mainWindow()->windowTitle(),
              QString::fromStdString(Format(LocalizedFormat("ComputerTypeTitle2"), shortened.toStdString())));
    document->onShowInspector();
    ASSERT_NE(document->inspectorController(), nullptr);
    EXPECT_EQ(document->inspectorController()->window()->windowTitle(),
              QString::fromStdString(LocalizedText("InspectorWindowTitle")) + " - " + shortened);

    QLabel* mark = document->mainWindowController()->commandAsOpenAppleMark();
    EXPECT_TRUE(mark->pixmap().isNull());
    UserDefaults::Standard().setBool(kCommandKeyIsOpenAppleKey, true);
    NotificationCenter::Default().Post(kUseCommandAsOpenAppleChangedNotification, nullptr);
    EXPECT_FALSE(mark->pixmap().isNull());
    UserDefaults::Standard().setBool(kCommandKeyIsOpenAppleKey, false);
    NotificationCenter::Default().Post(kUseCommandAsOpenAppleChangedNotification, nullptr);
    EXPECT_TRUE(mark->pixmap().isNull());
}

TEST(QNBDocument, HostSleepPausesARunningMachineAndWakingResumesIt)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    QNBSleepWatcher watcher;

    const struct {
        bool pausedByUser;
        std::vector<std::string> calls;
    } cases[] = {
        {false, {"Freeze 1", "Unfreeze 0"}},
        {true, {}}, // the user's pause outlasts the night
    };
    for (const auto& c : cases) {
        fake.frozen = c.pausedByUser;
        kit.log->Clear();
        watcher.prepareForSleep(true);
        EXPECT_TRUE(fake.IsFrozen());
        watcher.prepareForSleep(false);
        EXPECT_EQ(Only(kit.log->Calls(), {"Freeze", "Unfreeze"}), c.calls) << c.pausedByUser;
        EXPECT_EQ(fake.IsFrozen(), c.pausedByUser);
        // Sleep shows no paused display.
        EXPECT_FALSE(document->appleIIScreenView()->isPauseIndicatorShown());
    }
}

TEST(QNBDocument, ClosingTheWindowDestroysTheMachineAndLetsTheDocumentGo)
{
    DocumentTestKit kit;
    std::weak_ptr<QNBDocument> weak;
    {
        std::shared_ptr<QNBDocument> document = QNBDocument::Create();
        std::shared_ptr<quenby::test::CallLog> calls = kit.log;
        document->setComputerFactory([calls](const QNBConfiguration& configuration, int, const auto&) {
            return std::make_unique<FakeComputer>(calls, configuration.GetComputerType());
        });
        QNBDocumentController::shared().addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        weak = document;
        // Without the save question, so the close goes through at once.
        UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
        document->mainWindow()->close();
        EXPECT_EQ(document->computer(), nullptr);
    }
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return weak.expired(); }));
    EXPECT_EQ(Only(kit.log->Calls(), {"SwitchOff", "~"}), (std::vector<std::string>{"SwitchOff", "~AIIComputer"}));
}

namespace {

// A custom language in the user's character-set folder: its picture and table.
void InstallCustomLanguage(const std::string& name, int pictureWidth)
{
    const fs::path folder = AppFolders::CharacterSetsFolder();
    fs::create_directories(folder);
    QImage picture(pictureWidth, 64, QImage::Format_Grayscale8);
    picture.fill(0);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / (name + ".png")).string())));
    std::ofstream(folder / "International.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" << name
        << "</key><dict><key>CharacterSet</key><string>" << name
        << ".png</string><key>Icon</key><string>none.png</string></dict></dict></plist>\n";
}

} // namespace

TEST(QNBDocument, ACustomLanguageSwitchesTheMachineAndABadOneFallsBackToTheModels)
{
    InstallCustomLanguage("Runic", 128);
    DocumentTestKit kit;
    UserDefaults::Standard().setInteger(kStartupActionKey, 1);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    QNBConfiguration& configuration = *document->configuration();

    document->OnCharacterSet(1000, "Runic");
    EXPECT_EQ(DocumentTestKit::Fake(*document).characterSet, 1000);
    std::string name;
    EXPECT_EQ(configuration.GetCurrentCharSet(&name), 1000);
    EXPECT_EQ(name, "Runic");
    EXPECT_TRUE(document->isDocumentEdited());
    // The sharing reminder, once a run however often.
    document->OnCharacterSet(1000, "Runic");
    // (The II Plus's printer may say why it is missing: only the reminder counts here.)
    const std::vector<RecordingAlertPresenter::Shown> alerts = kit.alerts.Alerts();
    EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(), [](const auto& alert) { return alert.suppressable; }), 1);

    // A built-in language after it: the old custom name stays known.
    document->OnCharacterSet(1, "");
    EXPECT_EQ(document->GetCurrentCustomLanguageName(name), 1);
    EXPECT_EQ(name, "Runic");
    // Numbers that are no language change nothing.
    document->OnCharacterSet(0, "");
    document->OnCharacterSet(10, "");
    EXPECT_EQ(configuration.GetCurrentCharSet(), 1);

    // A language that is not installed: an alert, then the II Plus's own (2), which the
    // configuration keeps.
    kit.alerts.Clear();
    document->UseLanguage(1000, "Elvish", false);
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text, Format(LocalizedFormat("NoSuchIntlErr"), "Elvish"));
    EXPECT_EQ(configuration.GetCurrentCharSet(), 2);
    EXPECT_EQ(DocumentTestKit::Fake(*document).characterSet, 2);

    // A picture of the wrong width: its check's text, then the fallback.
    InstallCustomLanguage("Narrow", 100);
    QNBAppDelegate::qnbAppDelegate()->mInternational()->refresh();
    kit.alerts.Clear();
    document->OnCharacterSet(1000, "Narrow");
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    const std::string picture = (fs::path(AppFolders::CharacterSetsFolder()) / "Narrow.png").string();
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text, Format(LocalizedFormat("CharacterSet02"), picture));
    EXPECT_EQ(configuration.GetCurrentCharSet(), 2);
}

TEST(QNBDocument, ARememberedWindowFrameIsKeptAndTheDisplayMenuTicksItsSize)
{
    const struct {
        const char* name;
        int factor;        // the first window's screen size, 0 for none
        QSize extraByHand; // then added by hand
        int ticked;        // in the second window
    } cases[] = {
        {"screen size 4", 4, QSize(), 4},
        {"screen size 2", 2, QSize(), 2},
        {"sized by hand", 3, QSize(120, 45), 0},
    };
    for (const auto& c : cases) {
        DocumentTestKit kit;
        UserDefaults::Standard().removeObjectForKey(QNBDocument::kWindowFrameKey);
        std::shared_ptr<QNBDocument> first = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*first));
        QMainWindow* window = first->mainWindow();
        first->SetScreenSize(c.factor);
        const QSize content = QSize(286, 198) * c.factor;
        TestApplication::ProcessEventsUntil([&] { return window->centralWidget()->size() == content; });
        if (!c.extraByHand.isEmpty()) {
            const QSize byHand = window->size() + c.extraByHand;
            TestApplication::ProcessEventsUntil([] { return false; }, 300);
            window->resize(byHand);
            ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return window->size() == byHand; })) << c.name;
        }
        first->mainWindowController()->saveWindowFrame();
        const QSize remembered = window->size();
        const QSize rememberedContent = window->centralWidget()->size();
        first->close();

        std::shared_ptr<QNBDocument> second = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*second)) << c.name;
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        EXPECT_EQ(second->mainWindow()->size(), remembered) << c.name;
        EXPECT_EQ(second->mainWindow()->centralWidget()->size(), rememberedContent) << c.name;
        QNBDocumentActions actions(*second);
        for (int factor : {2, 3, 4}) {
            QNBActionItem item;
            item.action = "OnScreenSize";
            item.tag = factor;
            actions.validateAction(item);
            EXPECT_EQ(item.state.value_or(false), factor == c.ticked) << c.name << ", factor " << factor;
        }
    }
}

namespace {

// The first machine window, with no frame remembered, its picture at screen size 2.
std::shared_ptr<QNBDocument> OpenFirstWindowAtScreenSize2(DocumentTestKit& kit)
{
    UserDefaults::Standard().removeObjectForKey(QNBDocument::kWindowFrameKey);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    document->SetScreenSize(2);
    const QMainWindow* window = document->mainWindow();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil(
        [window] { return window->centralWidget()->size() == QSize(572, 396); }, 10000));
    return document;
}

} // namespace

TEST(QNBDocument, NewWindowsOpenApartFromTheOpenOnesWithTheRememberedSize)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> first = OpenFirstWindowAtScreenSize2(kit);
    QMainWindow* firstWindow = first->mainWindow();
    const QRect free = firstWindow->screen()->availableGeometry();
    const auto remember = [&](QPoint corner) {
        firstWindow->move(corner);
        TestApplication::ProcessEventsUntil([&] { return firstWindow->pos() == corner; });
        first->mainWindowController()->saveWindowFrame();
    };
    const auto open = [&kit] {
        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        TestApplication::ProcessEventsUntil([] { return false; }, 100);
        return document;
    };
    const QPoint start = free.topLeft() + QPoint(40, 30);
    remember(start);
    const QSize size = firstWindow->size();

    // Each new window one step past the last, at the remembered size.
    std::shared_ptr<QNBDocument> second = open();
    std::shared_ptr<QNBDocument> third = open();
    EXPECT_EQ(second->mainWindow()->pos(), start + QPoint(24, 24));
    EXPECT_EQ(third->mainWindow()->pos(), start + QPoint(48, 48));
    EXPECT_EQ(second->mainWindow()->size(), size);
    EXPECT_EQ(third->mainWindow()->size(), size);

    // A place that a closed window left is taken again.
    second->close();
    TestApplication::ProcessEventsUntil([] { return false; }, 100);
    std::shared_ptr<QNBDocument> fourth = open();
    EXPECT_EQ(fourth->mainWindow()->pos(), start + QPoint(24, 24));

    // At the screen's far corner the next one starts again at the top left of its free area.
    third->close();
    fourth->close();
    const QSize frame = firstWindow->frameGeometry().size();
    const QPoint last(free.right() + 1 - frame.width(), free.bottom() + 1 - frame.height());
    remember(last);
    std::shared_ptr<QNBDocument> fifth = open();
    EXPECT_EQ(fifth->mainWindow()->pos(), free.topLeft());
    EXPECT_EQ(fifth->mainWindow()->size(), size);

    // Alone, a window opens where the frame was remembered.
    fifth->close();
    first->close();
    TestApplication::ProcessEventsUntil([] { return false; }, 100);
    std::shared_ptr<QNBDocument> sixth = open();
    EXPECT_EQ(sixth->mainWindow()->pos(), last);
}

// Machine windows on the X server of the ctest entry MachineWindowPlacementSlow.OnAnXServer
// (xvfb-run), under a window manager that decorates them (openbox), one for all the cases.
class MachineWindowPlacementSlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb")
            GTEST_SKIP() << "runs on an X server only, as the test MachineWindowPlacementSlow.OnAnXServer (xvfb-run)";
        for (const char* tool : {"openbox", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/deps/app.txt)";
        if (!windowManager)
            windowManager = std::make_unique<TestWindowManager>();
        ASSERT_TRUE(windowManager->problem.isEmpty()) << windowManager->problem.toStdString();
    }
    static void TearDownTestSuite() { windowManager.reset(); }

    static inline std::unique_ptr<TestWindowManager> windowManager;
};

// On screens of a desktop's size and smaller (the X server's screen resized as a desktop's
// display settings do): a new window's frame, title bar and buttons included, lies within
// the free area. A first window opens at the largest screen size whose frame fits, else
// smaller with the picture's shape; windows that follow at its size cascade within the free
// area, apart from each other, also after the last was put at the far corner.
TEST_F(MachineWindowPlacementSlow, OnASmallerScreenANewWindowFitsAndTheCascadeWrapsWithinIt)
{
    DocumentTestKit kit;
    const auto inside = [](const QRect& area, const QWidget* window) {
        const QRect frame = window->frameGeometry();
        return ::testing::AssertionResult(area.contains(frame))
               << "frame at " << frame.x() << "," << frame.y() << ", " << frame.width() << " x " << frame.height()
               << " on a free area of " << area.width() << " x " << area.height();
    };
    // The window manager answers a window's requests in its own time, and until then the
    // window has what it answered before: a check waits for what it expects (a fault still
    // fails it, after the wait).
    const auto eventually = [](const std::function<bool()>& condition) {
        return TestApplication::ProcessEventsUntil(condition, 10000);
    };
    // Opened and shown on the screen in its frame, where the window learns the frame.
    const auto open = [&kit, &eventually] {
        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        const QWidget* window = document->mainWindow();
        EXPECT_TRUE(eventually([window] {
            return window->isVisible() && window->frameGeometry() != window->geometry() &&
                   window->windowHandle()->isExposed();
        })) << "the window manager does not show the window in a frame";
        return document;
    };

    // The drawer's edge as a first start on that screen chooses it, and once the other one.
    // The first row opens the session's first machine window, whose frame the window manager
    // makes known only as it shows it; the last leaves the screen at a desktop's size.
    constexpr int kBelow = 1, kBeside = 2;
    const struct {
        QSize screen;
        int drawerEdge;
        int factor; // of the first window; 0: smaller than every screen size
    } cases[] = {
        {{800, 600}, kBelow, 0},
        {{1024, 768}, kBeside, 3},
        {{1024, 768}, kBelow, 2},
        {{1600, 1200}, kBelow, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + " x " + std::to_string(c.screen.height()) + ", drawer " +
                     (c.drawerEdge == kBelow ? "below" : "beside"));
        UserDefaults::Standard().setInteger(kDevicesDrawerEdgeKey, c.drawerEdge);
        const std::string refused = SetXScreenSize(c.screen.width(), c.screen.height());
        ASSERT_TRUE(refused.empty()) << refused;
        // Once the window manager has taken the new size for its free area.
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_TRUE(TestApplication::ProcessEventsUntil(
            [&] { return screen->availableGeometry().size() == c.screen; }, 10000));
        const QRect area = screen->availableGeometry();

        UserDefaults::Standard().removeObjectForKey(QNBDocument::kWindowFrameKey);
        std::vector<std::shared_ptr<QNBDocument>> documents{open()};
        const QMainWindow* first = documents[0]->mainWindow();
        const QSize screenSize = QSize(286, 198) * c.factor;
        eventually([&] {
            return area.contains(first->frameGeometry()) &&
                   (c.factor == 0 || first->centralWidget()->size() == screenSize);
        });
        EXPECT_TRUE(inside(area, first)) << "the first window";
        EXPECT_EQ(documents[0]->screenSizeFactor(), c.factor);
        const QSize content = first->centralWidget()->size();
        if (c.factor > 0) {
            EXPECT_EQ(content, screenSize);
        } else {
            EXPECT_LT(content.width(), 572);
            EXPECT_NEAR(double(content.width()) / content.height(), 572.0 / 396.0, 0.01);
            // As large as the free area lets it be: its frame reaches across it or down it.
            const QRect frame = first->frameGeometry();
            EXPECT_TRUE(frame.width() == area.width() || frame.height() == area.height())
                << frame.width() << " x " << frame.height();
        }
        documents[0]->mainWindowController()->saveWindowFrame();

        // Four windows cascade, each a step from the last, within the free area. The next
        // opens once the last has its place, as a person opens them.
        const auto placed = [&](const QWidget* window) {
            return eventually(
                [&] { return area.contains(window->frameGeometry()) && window->size() == first->size(); });
        };
        for (int n = 1; n < 4; ++n) {
            documents.push_back(open());
            placed(documents.back()->mainWindow());
        }
        for (size_t n = 0; n < documents.size(); ++n) {
            const QMainWindow* window = documents[n]->mainWindow();
            EXPECT_TRUE(inside(area, window)) << "window " << n + 1;
            EXPECT_EQ(window->size(), first->size()) << "window " << n + 1;
            for (size_t other = 0; other < n; ++other)
                EXPECT_NE(window->pos(), documents[other]->mainWindow()->pos())
                    << "windows " << other + 1 << " and " << n + 1 << " at the same place";
        }

        // The last one at the far corner, and one more.
        QMainWindow* last = documents.back()->mainWindow();
        const QPoint corner = area.bottomRight() + QPoint(1, 1) - QPoint(last->frameGeometry().width(),
                                                                          last->frameGeometry().height());
        last->move(corner);
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return last->pos() == corner; }))
            << "the window manager left the window at " << last->pos().x() << "," << last->pos().y();
        documents.back()->mainWindowController()->saveWindowFrame();
        documents.push_back(open());
        placed(documents.back()->mainWindow());
        EXPECT_TRUE(inside(area, documents.back()->mainWindow())) << "the window after the one at the corner";
        EXPECT_EQ(documents.back()->mainWindow()->size(), first->size());

        for (const std::shared_ptr<QNBDocument>& document : documents)
            document->close();
        eventually([&] {
            return std::none_of(documents.begin(), documents.end(), [](const auto& document) {
                const QMainWindow* window = document->mainWindow();
                return window && window->isVisible();
            });
        });
    }
}

// New windows apart from the open ones (as in NewWindowsOpenApartFromTheOpenOnesWithThe-
// RememberedSize) on a desktop's screen: a window not yet shown has no frame, yet the new
// one's frame, title bar included, lies within the screen's free area, a step past the frame
// of the window at the remembered place where there is room.
TEST_F(MachineWindowPlacementSlow, ANewWindowsFrameLiesWithinTheScreensFreeArea)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> first = OpenFirstWindowAtScreenSize2(kit);
    QMainWindow* firstWindow = first->mainWindow();
    // The window manager has put its frame around the window and told its size.
    const auto decorated = [](const QWidget* window) {
        return TestApplication::ProcessEventsUntil(
            [window] { return window->isVisible() && window->frameGeometry() != window->geometry(); }, 10000);
    };
    ASSERT_TRUE(decorated(firstWindow)) << "the window manager puts no frame around the window";
    const QRect free = firstWindow->screen()->availableGeometry();
    const QRect frame = firstWindow->frameGeometry();
    const QRect content = firstWindow->geometry();
    const QPoint titleBar = content.topLeft() - frame.topLeft();
    ASSERT_GT(titleBar.y(), 1) << "the window manager gives the window no title bar";

    const struct {
        const char* where;
        QPoint remembered; // the first window's frame, whose place is remembered
        QPoint expected;   // the second one's frame
    } cases[] = {
        {"in the middle", free.topLeft() + QPoint(200, 150), free.topLeft() + QPoint(224, 174)},
        {"at the far corner", free.bottomRight() + QPoint(1, 1) - QPoint(frame.width(), frame.height()),
         free.topLeft()},
        {"with its title bar above the screen", free.topLeft() - titleBar, free.topLeft() + QPoint(24, 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        firstWindow->move(c.remembered);
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return firstWindow->pos() == c.remembered; }))
            << "the window manager left the first window at " << firstWindow->pos().x() << ","
            << firstWindow->pos().y();
        first->mainWindowController()->saveWindowFrame();

        std::shared_ptr<QNBDocument> second = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*second));
        QMainWindow* secondWindow = second->mainWindow();
        ASSERT_TRUE(decorated(secondWindow));
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        const QRect placed = secondWindow->frameGeometry();
        EXPECT_TRUE(free.contains(placed)) << "frame at " << placed.x() << "," << placed.y() << ", " << placed.width()
                                           << " x " << placed.height();
        EXPECT_EQ(placed.topLeft(), c.expected);
        EXPECT_EQ(secondWindow->size(), content.size());
        second->close();
        TestApplication::ProcessEventsUntil([] { return false; }, 100);
    }
}

TEST(QNBDocument, TheROMInUseIsTaggedUnlessItIsTaggedAlready)
{
    constexpr uint32_t kROMType = 0x51526F6D, kOurCreator = 0x516E6279, kOtherCreator = 0x4F746872;
    const struct {
        const char* what;
        bool taggedBefore;
        uint32_t creatorAfter;
    } cases[] = {{"untagged", false, kOurCreator}, {"a ROM of another creator", true, kOtherCreator}};
    DocumentTestKit kit;
    for (const auto& c : cases) {
        const fs::path rom = quenby::test::TestTempDir() / (std::string(c.what) + ".rom");
        std::ofstream(rom) << "rom";
        if (c.taggedBefore)
            PlatformFiles::SetHFSCodes(rom.string(), kROMType, kOtherCreator);
        std::shared_ptr<QNBDocument> document = QNBDocument::Create();
        std::shared_ptr<quenby::test::CallLog> calls = kit.log;
        document->setComputerFactory([calls, rom](const QNBConfiguration& configuration, int, const auto&) {
            auto computer = std::make_unique<FakeComputer>(calls, configuration.GetComputerType());
            computer->romPath = rom.string();
            return computer;
        });
        kit.Show(document);
        uint32_t type = 0, creator = 0;
        ASSERT_TRUE(PlatformFiles::GetHFSCodes(rom.string(), type, creator)) << c.what;
        EXPECT_EQ(type, kROMType) << c.what;
        EXPECT_EQ(creator, c.creatorAfter) << c.what;
        document->close();
    }
}
