// The window's commands by name: each built command answers, is enabled only when it can
// act, ticks and titles its item as the machine stands, and reaches the document's or the
// screen view's own function.
#include "app/document/QNBDocumentActions.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/cassette/QNBTapeDrive.h"
#include "app/config/QNBFilePanelChooser.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBActions.h"
#include "app/shell/QNBMainMenu.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/AIFFBuilder.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace {

// Leaves enabling, state, title and value as a new item has them, so whatever a test finds there
// afterwards was put there by validation.
QNBActionItem DocumentActionsItem(const char* action, int tag = 0)
{
    QNBActionItem item;
    item.action = action;
    item.tag = tag;
    return item;
}

// Reports as many devices as the test asks for and counts the requests for the controller window
// instead of opening one.
class DocumentActionsGameDevices : public IGameControlManager {
public:
    explicit DocumentActionsGameDevices(int count) : mCount(count) {}
    int numConnectedGameDevices() const override { return mCount; }
    void saveUserDefaults() override {}
    void configureGameControllers(QWidget*) override { ++configured; }
    int configured = 0;

private:
    int mCount;
};

TEST(DocumentActions, BuiltCommandsAnswerAndAreEnabledOnlyWhenTheyCanAct)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    // Commands are validated against the machine, so the test waits until it is on.
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBDocumentActions actions(*document);
    // The IIe's Disk II has two empty drives and the machine no hard disk.
    const struct {
        // The disabled rows lack what they act on: there is no hard disk for the RivaDedi and
        // ProDOS commands, no movie to stop and no speech to stop.
        const char* action;
        bool enabled;
    } rows[] = {
        {"OnFreeze", true},           {"onShowInspector", true},        {"onMakeMovie", true},
        {"onStopMovieRecording", false}, {"OnLoadDisk", true},          {"OnLoadRivaDedi", false},
        {"OnMountFolderAsDOS", true}, {"OnMountFolderAsProDos", false}, {"OnInsertBlankDisk", true},
        {"OnInsertBlankRivaDedi", false}, {"onStopSpeakScreenText", false},
    };
    for (const auto& row : rows) {
        // Answering and enabling are separate questions. A disabled command must still answer, and
        // an unknown name, checked after the loop, must not.
        EXPECT_TRUE(actions.respondsToAction(row.action)) << row.action;
        QNBActionItem item = DocumentActionsItem(row.action);
        EXPECT_EQ(actions.validateAction(item), row.enabled) << row.action;
    }
    EXPECT_FALSE(actions.respondsToAction("OnNoSuchCommand"));
}

// One command works in both directions: the first call freezes and the second resumes. Perform is
// given the document and a name, without a menu item.
TEST(DocumentActions, TheFreezeCommandTogglesTheMachine)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    EXPECT_FALSE(document->computer()->IsFrozen());
    EXPECT_TRUE(QNBDocumentActions::Perform(*document, "OnFreeze"));
    EXPECT_TRUE(document->computer()->IsFrozen());
    EXPECT_TRUE(QNBDocumentActions::Perform(*document, "OnFreeze"));
    EXPECT_FALSE(document->computer()->IsFrozen());
}

// The cassette panels: which the command asked for, on which window; answered with OK
// and the test's path.
class TapePanels final : public QNBFilePanelChooser {
public:
    // Installs itself for as long as the object lives, so a test declares it before it triggers a
    // command that would open a panel.
    TapePanels() { Install(this); }
    ~TapePanels() override { Install(nullptr); }
    void BeginOpenSheet(QWidget* window, const std::string&, const std::vector<std::string>&,
                        Completion completion) override
    {
        asked.push_back("open");
        on = window;
        // The completion runs before this call returns. The deck has therefore already changed
        // when trigger() comes back, and a test can check it without processing events. It also
        // means that path has to be set beforehand.
        completion(kOK, path);
    }
    void BeginSaveSheet(QWidget* window, const std::string&, const std::string&, Completion completion) override
    {
        asked.push_back("save");
        on = window;
        completion(kOK, path);
    }
    std::vector<std::string> asked;
    QWidget* on = nullptr;
    std::string path;
};

// The window's menu item of that command, validated as its menu is when it opens.
QAction* MenuItem(QNBDocument& document, const char* action)
{
    // Both parts are null when no menu has the command, and the caller then gets null.
    const auto [menu, item] = DocumentTestKit::MenuItemOf(*document.mainWindow(), action);
    if (menu)
        ValidateMenu(*menu, &document);
    return item;
}

// Takes one tape through the recorder by way of the menu: record, refuse a second tape, remove,
// then play another file and remove that too.
TEST(DocumentActions, TheCassetteCommandsRecordPlayAndRemoveTheRecordersTapeFromTheDisksMenu)
{
    DocumentTestKit kit;
    TapePanels panels;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBTapeDrive* deck = document->tapeDrive();
    ASSERT_NE(deck, nullptr);
    QMainWindow& window = *document->mainWindow();
    QNBDocumentActions actions(*document);
    // Builds a fresh item for each question, so no answer is left over from an earlier state of
    // the deck.
    auto enabled = [&actions](const char* action) {
        QNBActionItem item = DocumentActionsItem(action);
        return actions.validateAction(item);
    };
    const char* commands[] = {"OnPlayCassette", "OnRecordCassette", "OnRemoveCassette"};
    // Each command has to be present in a menu of the window and be answered by the document's
    // actions.
    for (const char* command : commands) {
        ASSERT_NE(MenuItem(*document, command), nullptr) << command;
        EXPECT_TRUE(actions.respondsToAction(command)) << command;
    }
    // An empty recorder: a tape can go in, none can come out.
    EXPECT_TRUE(enabled("OnPlayCassette"));
    EXPECT_TRUE(enabled("OnRecordCassette"));
    EXPECT_FALSE(enabled("OnRemoveCassette"));

    panels.path = (quenby::test::TestTempDir() / "recorded.aif").string();
    // MenuItem validates the menu again before each trigger. This matters because triggering a
    // disabled QAction does nothing.
    MenuItem(*document, "OnRecordCassette")->trigger();
    EXPECT_EQ(panels.asked, std::vector<std::string>{"save"});
    EXPECT_EQ(panels.on, &window) << "a sheet on the machine's window";
    EXPECT_TRUE(deck->IsRecording());
    // Recording counts as a tape in the deck: both ways of putting one in go off, and removing
    // comes on.
    EXPECT_FALSE(enabled("OnPlayCassette"));
    EXPECT_FALSE(enabled("OnRecordCassette"));
    EXPECT_TRUE(enabled("OnRemoveCassette"));
    // A tape in the deck: the command asks for no second one.
    MenuItem(*document, "OnPlayCassette")->trigger();
    // Still the one save panel from before, so the play command did not get as far as asking for a
    // file.
    EXPECT_EQ(panels.asked.size(), 1u);

    MenuItem(*document, "OnRemoveCassette")->trigger();
    EXPECT_FALSE(deck->IsTapeLoaded());
    // Taking the tape out empties the deck but leaves the recorded file on disk.
    EXPECT_TRUE(std::filesystem::exists(panels.path));
    EXPECT_TRUE(enabled("OnPlayCassette"));
    using namespace quenby::test::aiff;
    // A minimal AIFF file: one channel with eight frames of eight bits, which matches the eight
    // sample bytes that follow.
    panels.path = quenby::test::WriteFile("song.aif", Form({Comm(1, 8, 8, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8})}))
                      .string();
    MenuItem(*document, "OnPlayCassette")->trigger();
    EXPECT_EQ(panels.asked, (std::vector<std::string>{"save", "open"}));
    EXPECT_TRUE(deck->IsPlaying());
    // Goes by name and not through the menu this time; the deck has to end up empty either way.
    QNBDocumentActions::Perform(*document, "OnRemoveCassette");
    EXPECT_FALSE(deck->IsTapeLoaded());
}

TEST(DocumentActions, AMachineWithoutRecorderOffersNoCassetteCommand)
{
    DocumentTestKit kit;
    TapePanels panels;
    std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
    // The device is taken out of the configuration before the document is shown, so the machine
    // starts without a recorder. The null tape drive below confirms that this slot was the
    // recorder's.
    document->configuration()->FixedDevice(0).SetDeviceType(QNBDeviceNone);
    kit.Show(document);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    EXPECT_EQ(document->tapeDrive(), nullptr);
    QNBDocumentActions actions(*document);
    for (const char* command : {"OnPlayCassette", "OnRecordCassette", "OnRemoveCassette"}) {
        QNBActionItem item = DocumentActionsItem(command);
        EXPECT_FALSE(actions.validateAction(item)) << command;
        // Performed although it is disabled: the command must also hold back by itself, since a
        // caller by name may not have validated it. No panel may have been asked for.
        QNBDocumentActions::Perform(*document, command);
    }
    EXPECT_TRUE(panels.asked.empty());
}

// How the machine and its window stand for one group of cases.
using Arrange = std::function<void(QNBDocument&)>;

// The document, its window and its configuration remain; the machine alone goes.
void NoMachine(QNBDocument& document) { document.destroyVirtualMachine(); }
// Leaves the document as it opens, which is the base that the other arrangements vary.
void Running(QNBDocument&) {}
void Frozen(QNBDocument& document) { DocumentTestKit::Fake(document).frozen = true; }
void Monochrome(QNBDocument& document) { DocumentTestKit::Fake(document).monochromeMonitor = true; }
// The flag runs against the tick: OnCanEnterLowercase is ticked when lower case is not possible,
// so false here means a tick in the table.
void CapsLock(QNBDocument& document) { DocumentTestKit::Fake(document).canEnterLowercase = false; }
void ScanLines(QNBDocument& document) { DocumentTestKit::Fake(document).showScanlines = true; }
void EightyColumns(QNBDocument& document)
{
    DocumentTestKit::Fake(document).has80ColumnCard = true;
    DocumentTestKit::Fake(document).showing80Column = true;
}
// The card is there but the built-in video is showing, so the command is enabled without a tick.
void CardNotShowing(QNBDocument& document) { DocumentTestKit::Fake(document).has80ColumnCard = true; }
void RelativeMouse(QNBDocument& document)
{
    DocumentTestKit::Fake(document).hasMouseCard = true;
    DocumentTestKit::Fake(document).relativeMouseMode = true;
}
// Machine and configuration are set to the same mode. Mode 2 is high and mode 1 maximum speed, and
// the regular speed of a running machine is neither.
void HighSpeed(QNBDocument& document)
{
    DocumentTestKit::Fake(document).speedMode = 2;
    document.configuration()->SetTopSpeedMode(2);
}
// Also turns off slowing down when idle, so the table sees that item enabled but unticked; under
// HighSpeed it is enabled and ticked.
void MaximumSpeed(QNBDocument& document)
{
    DocumentTestKit::Fake(document).speedMode = 1;
    document.configuration()->SetTopSpeedMode(1);
    document.configuration()->SetSlowDownWhenIdle(false);
}
// The speed is set in the configuration and the volume in the machine. The slider must show the
// machine's 0.5 even though it is disabled at this speed.
void TwoMHz(QNBDocument& document)
{
    document.configuration()->Set6502MHz(2);
    DocumentTestKit::Fake(document).speakerVolume = 0.5f;
}
// The configuration keeps its 0.25 after the machine is gone, and that is where the slider then
// has to read from.
void ConfiguredVolume(QNBDocument& document)
{
    document.configuration()->SetSpeakerVolume(0.25f);
    document.destroyVirtualMachine();
}
void ArrowKeys(QNBDocument& document) { document.configuration()->SetUseArrowKeysForGameControl(true); }
void ArrowKeysInverted(QNBDocument& document)
{
    document.configuration()->SetUseArrowKeysForGameControl(true);
    document.configuration()->SetInvertVerticalArrows(true);
}
// The arrow key settings belong to the configuration, so their items are expected to stay enabled
// and ticked without a machine.
void ArrowKeysWithoutMachine(QNBDocument& document)
{
    ArrowKeysInverted(document);
    document.destroyVirtualMachine();
}
// Both arrow settings are switched on first. The table still expects no tick and no enabling,
// which shows that a connected pad outweighs them.
void GamePad(QNBDocument& document)
{
    ArrowKeysInverted(document);
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::make_unique<DocumentActionsGameDevices>(1));
}
// The drawer is added but, unlike in DrawersOpen, not shown, so the menu item has to offer to show
// it.
void FullScreen(QNBDocument& document)
{
    document.mainWindow()->setWindowState(Qt::WindowFullScreen);
    auto* drawer = new QDockWidget(document.mainWindow());
    document.mainWindow()->addDockWidget(Qt::LeftDockWidgetArea, drawer);
    document.setDevicesDrawer(drawer);
}
// Goes through the two setters by member pointer, so both drawers are made, docked and shown in
// the same way. The window owns them as their parent.
void DrawersOpen(QNBDocument& document)
{
    for (auto setter : {&QNBDocument::setDevicesDrawer, &QNBDocument::setPerformanceDrawer}) {
        auto* drawer = new QDockWidget(document.mainWindow());
        document.mainWindow()->addDockWidget(Qt::LeftDockWidgetArea, drawer);
        drawer->show();
        (document.*setter)(drawer);
    }
}
// Drawers that exist but are hidden, which is a different state from a window that has none.
void DrawersClosed(QNBDocument& document)
{
    DrawersOpen(document);
    document.devicesDrawer()->hide();
    document.performanceDrawer()->hide();
}
void DrawersClosedWithoutMachine(QNBDocument& document)
{
    DrawersClosed(document);
    document.destroyVirtualMachine();
}

// One row of the table: how to arrange the document, which item to validate, and what validation
// must leave in it.
struct Case {
    const char* state;
    Arrange arrange;
    const char* action;
    int tag;
    bool enabled;
    // The item's check mark after validation; nullopt: left as it was (unset).
    std::optional<bool> checked;
    // A row without a title does not check the title at all; it does not claim that there is none.
    std::optional<std::string> title = std::nullopt;
};

// Every row gets its own document, is arranged, and has one item validated. The rows for one state
// stand together, and states after "running" list just the items that the change affects.
TEST(DocumentActions, TheValidationTableOverTheMachinesStates)
{
    // Empty, so rows that use it expect a state that validation did not touch. That is stricter
    // than false, which expects an explicit "not ticked".
    const std::optional<bool> kept;
    // The number after the action is the item's tag. It tells items with the same action apart: on
    // a running machine OnScreenSize is enabled for both 3 and 2, but just 3 is ticked. After it
    // come the enabling, the tick and, where it matters, the title. The first row thus reads:
    // without a machine, OnReset with tag 0 is disabled and its tick is left alone.
    const Case cases[] = {
        // Without a machine (a build that failed) only the configuration's items act: the
        // configuration can be changed and the machine started again.
        {"no machine", NoMachine, "OnReset", 0, false, kept},
        {"no machine", NoMachine, "OnRestart", 0, true, kept},
        {"no machine", NoMachine, "OnFreeze", 0, false, kept, LocalizedText("FreezeMenuText")},
        {"no machine", NoMachine, "OnEditConfiguration", 0, true, kept},
        {"no machine", NoMachine, "OnColorMonitor", 0, false, false},
        {"no machine", NoMachine, "OnChangeMonochromeColor", 0, false, kept},
        {"no machine", NoMachine, "OnShowScanlines", 0, false, false},
        {"no machine", NoMachine, "OnCanEnterLowercase", 0, false, false},
        {"no machine", NoMachine, "OnRegularSpeed", 0, false, false},
        {"no machine", NoMachine, "OnShowBuiltInVideo", 0, false, kept},
        {"no machine", NoMachine, "OnShow80ColumnVideo", 0, false, kept},
        {"no machine", NoMachine, "OnRelativeMouseMode", 0, false, kept},
        {"no machine", NoMachine, "OnScreenSize", 3, false, false},
        {"no machine", NoMachine, "OnSpeakerVolume", 0, false, kept},
        {"no machine", NoMachine, "onMakeDefaultConfiguration", 0, false, kept},
        {"no machine", NoMachine, "onShowInspector", 0, false, kept},
        {"no machine", NoMachine, "onMakeMovie", 0, false, kept},
        {"no machine", NoMachine, "onStopMovieRecording", 0, false, kept},
        {"no machine", NoMachine, "OnLoadDisk", 0, false, kept},
        {"no machine", NoMachine, "OnRemoveDisk", 61, false, kept},
        {"no machine", NoMachine, "toggleSlowDownWhenIdle", 0, false, true},
        {"no machine", NoMachine, "onUseArrowsAsJoystick", 0, true, false},
        {"no machine", NoMachine, "onInverseUpDownForArrowsAsJoystick", 0, false, false},
        {"no machine", NoMachine, "onPrintToClipboard", 0, false, false},
        {"no machine", NoMachine, "saveDocument", 0, false, kept},
        {"no machine", NoMachine, "saveDocumentAs", 0, false, kept},
        {"no machine", NoMachine, "OnPlayCassette", 0, false, kept},
        // The devices drawer opened with the machine and stays when the machine goes.
        {"no machine", NoMachine, "OnShowDevices", 0, false, kept, LocalizedText("MenuTextHideDevices")},
        {"no machine", NoMachine, "OnShowPerformance", 0, false, kept, LocalizedText("MenuTextShowPerformance")},

        // A running IIe in colour at regular speed, lower case on, no 80-column or mouse card.
        {"running", Running, "OnReset", 0, true, kept},
        {"running", Running, "OnRestart", 0, true, kept},
        {"running", Running, "OnFreeze", 0, true, kept, LocalizedText("FreezeMenuText")},
        {"running", Running, "OnEditConfiguration", 0, true, kept},
        {"running", Running, "OnColorMonitor", 0, true, true},
        {"running", Running, "OnChangeMonochromeColor", 1, false, kept},
        {"running", Running, "OnShowScanlines", 0, true, false},
        {"running", Running, "OnCanEnterLowercase", 0, true, false},
        {"running", Running, "OnRegularSpeed", 0, true, true},
        {"running", Running, "OnHighSpeed", 0, true, false},
        {"running", Running, "OnMaximumSpeed", 0, true, false},
        {"running", Running, "toggleSlowDownWhenIdle", 0, false, true},
        {"running", Running, "OnShowBuiltInVideo", 0, true, true},
        {"running", Running, "OnShow80ColumnVideo", 0, false, false},
        {"running", Running, "OnRelativeMouseMode", 0, false, false},
        {"running", Running, "OnScreenSize", 3, true, true},
        {"running", Running, "OnScreenSize", 2, true, false},
        {"running", Running, "OnSpeakerVolume", 0, true, kept},
        {"running", Running, "onMakeDefaultConfiguration", 0, true, kept},
        {"running", Running, "onShowInspector", 0, true, kept},
        // No movie maker: a movie can start, none can stop.
        {"running", Running, "onMakeMovie", 0, true, kept},
        {"running", Running, "onStopMovieRecording", 0, false, kept},
        {"running", Running, "OnRemoveDisk", 61, false, kept},
        {"running", Running, "OnRemoveDisk", 0, false, kept},
        {"running", Running, "saveDocument", 0, true, kept},
        {"running", Running, "saveDocumentAs", 0, true, kept},
        {"running", Running, "OnPlayCassette", 0, true, kept},
        {"running", Running, "OnRecordCassette", 0, true, kept},
        {"running", Running, "onUseArrowsAsJoystick", 0, true, false},
        {"running", Running, "onInverseUpDownForArrowsAsJoystick", 0, false, false},
        // A window without drawers has nothing to show.
        {"running", Running, "OnShowDevices", 0, true, kept, LocalizedText("MenuTextHideDevices")},
        // The performance drawer is made when first shown.
        {"running", Running, "OnShowPerformance", 0, true, kept, LocalizedText("MenuTextShowPerformance")},

        {"frozen", Frozen, "OnReset", 0, false, kept},
        {"frozen", Frozen, "OnRestart", 0, false, kept},
        {"frozen", Frozen, "OnFreeze", 0, true, kept, LocalizedText("UnfreezeMenuText")},
        {"frozen", Frozen, "OnEditConfiguration", 0, true, kept},
        {"monochrome", Monochrome, "OnColorMonitor", 0, true, false},
        {"monochrome", Monochrome, "OnChangeMonochromeColor", 1, true, kept},
        {"caps lock", CapsLock, "OnCanEnterLowercase", 0, true, true},
        {"scan lines", ScanLines, "OnShowScanlines", 0, true, true},
        {"80 columns", EightyColumns, "OnShow80ColumnVideo", 0, true, true},
        {"80 columns", EightyColumns, "OnShowBuiltInVideo", 0, true, false},
        {"80-column card", CardNotShowing, "OnShow80ColumnVideo", 0, true, false},
        {"relative mouse", RelativeMouse, "OnRelativeMouseMode", 0, true, true},
        {"high speed", HighSpeed, "OnHighSpeed", 0, true, true},
        {"high speed", HighSpeed, "OnRegularSpeed", 0, true, false},
        {"high speed", HighSpeed, "toggleSlowDownWhenIdle", 0, true, true},
        {"maximum speed", MaximumSpeed, "OnMaximumSpeed", 0, true, true},
        {"maximum speed", MaximumSpeed, "toggleSlowDownWhenIdle", 0, true, false},
        {"2 MHz", TwoMHz, "OnSpeakerVolume", 0, false, kept},
        {"arrow keys", ArrowKeys, "onUseArrowsAsJoystick", 0, true, true},
        {"arrow keys", ArrowKeys, "onInverseUpDownForArrowsAsJoystick", 0, true, false},
        {"arrow keys inverted", ArrowKeysInverted, "onInverseUpDownForArrowsAsJoystick", 0, true, true},
        {"arrow keys, no machine", ArrowKeysWithoutMachine, "onInverseUpDownForArrowsAsJoystick", 0, true, true},
        // A connected game pad is the joystick, whatever the configuration says.
        {"game pad", GamePad, "onUseArrowsAsJoystick", 0, false, false},
        {"game pad", GamePad, "onInverseUpDownForArrowsAsJoystick", 0, false, false},
        {"full screen", FullScreen, "OnScreenSize", 3, false, false},
        // The menus can be reached in full screen, and so can the drawer.
        {"full screen", FullScreen, "OnShowDevices", 0, true, kept, LocalizedText("MenuTextShowDevices")},
        {"drawers open", DrawersOpen, "OnShowDevices", 0, true, kept, LocalizedText("MenuTextHideDevices")},
        {"drawers open", DrawersOpen, "OnShowPerformance", 0, true, kept, LocalizedText("MenuTextHidePerformance")},
        {"drawers closed", DrawersClosed, "OnShowDevices", 0, true, kept, LocalizedText("MenuTextShowDevices")},
        {"drawers closed", DrawersClosed, "OnShowPerformance", 0, true, kept, LocalizedText("MenuTextShowPerformance")},
        {"drawers, no machine", DrawersClosedWithoutMachine, "OnShowDevices", 0, false, kept,
         LocalizedText("MenuTextShowDevices")},
    };
    for (const Case& c : cases) {
        // Names state, action and tag in any failure of the iteration, since all rows share the
        // same checks.
        SCOPED_TRACE(std::string(c.state) + ": " + c.action + " " + std::to_string(c.tag));
        // A new kit and document for each row keep an arrangement such as a destroyed machine from
        // reaching the next one.
        DocumentTestKit kit;
        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        // Runs after the machine is on, so it changes a working machine and is not overwritten by
        // the start.
        c.arrange(*document);
        QNBDocumentActions actions(*document);
        // Holds for the disabled rows too: a command goes on answering when it cannot act.
        ASSERT_TRUE(actions.respondsToAction(c.action));
        QNBActionItem item = DocumentActionsItem(c.action, c.tag);
        EXPECT_EQ(actions.validateAction(item), c.enabled);
        // The result and the item's own flag have to agree, because menus and toolbar may read
        // either.
        EXPECT_EQ(item.enabled, c.enabled);
        // Compares optionals, so a row with kept fails if validation sets any state, even false.
        EXPECT_EQ(item.state, c.checked);
        if (c.title) {
            // An item without a title is compared as "(none)", which gives a readable failure
            // instead of reading an empty optional.
            EXPECT_EQ(item.title ? item.title->toStdString() : std::string("(none)"), *c.title);
        }
    }
}

// Validation also fills in the item's value, which is where a slider gets its position. The cases
// show that enabling and value are independent: both disabled rows still carry a value.
TEST(DocumentActions, TheVolumeSliderReadsTheMachinesVolumeElseTheConfigurations)
{
    // The three expected values differ, so reading from the wrong source shows up. The 1.0 is the
    // fake machine's untouched volume.
    const struct {
        const char* state;
        Arrange arrange;
        bool enabled;
        double value;
    } cases[] = {
        {"running at 1 MHz", Running, true, 1.0},
        {"2 MHz", TwoMHz, false, 0.5},
        {"no machine", ConfiguredVolume, false, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        DocumentTestKit kit;
        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        c.arrange(*document);
        QNBActionItem item = DocumentActionsItem("OnSpeakerVolume");
        EXPECT_EQ(QNBDocumentActions(*document).validateAction(item), c.enabled);
        // 1.0, 0.5 and 0.25 are exact in float as well as in double, so the conversion adds no
        // rounding error.
        EXPECT_DOUBLE_EQ(item.value, c.value);
    }
}

} // namespace

// Uses a real machine with a ROM in place of the fake, because the break has to come from the
// inspector stopping a running program.
TEST(DocumentActionsSlow, InABreakTheMachineCanNeitherFreezeNorResetNorBeReconfigured)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallIIPlus(rom);
    DocumentTestKit kit;
    auto control = std::make_unique<DocumentActionsGameDevices>(1);
    // The reference is taken before the move below. The object stays where it is, so its counter
    // can still be read after the ownership has passed on.
    DocumentActionsGameDevices& devices = *control;
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::move(control));
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    // The prompt on the screen shows that the machine has finished starting, so the break meets it
    // in a settled state.
    ASSERT_TRUE(DocumentTestKit::WaitForScreen(*document->computer(), DocumentTestKit::ShowsPrompt));
    QNBInspectorController* inspector = document->inspectorController();
    ASSERT_NE(inspector, nullptr);
    inspector->showInspector();
    inspector->onBreak();
    // The break takes effect while events are processed, so the test waits for the document to
    // report it before validating anything.
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return document->isInBreak(); }));

    QNBDocumentActions actions(*document);
    for (const char* action : {"OnFreeze", "OnReset", "OnRestart", "OnEditConfiguration"}) {
        QNBActionItem item = DocumentActionsItem(action);
        EXPECT_FALSE(actions.validateAction(item)) << action;
        // For the items that get a title it must still be the one for freezing: a machine stopped
        // in a break does not count as frozen.
        if (item.title) {
            EXPECT_EQ(item.title->toStdString(), LocalizedText("FreezeMenuText")) << action;
        }
    }
    // The machine's own commands still act on what a break allows.
    QNBActionItem scanLines = DocumentActionsItem("OnShowScanlines");
    EXPECT_TRUE(actions.validateAction(scanLines));
    // A game pad neither pauses nor asks for the controller window in a break.
    document->onPauseResume(1.0);
    document->onPauseAndConfigure(1.0);
    EXPECT_FALSE(document->computer()->IsFrozen());
    // Counted by the installed device manager, so zero means that the controller window was not
    // requested.
    EXPECT_EQ(devices.configured, 0);
    EXPECT_TRUE(document->isInBreak());
    // Ends the break, so the document is not torn down with its machine still stopped.
    inspector->onResume();
}

// The machine's menus as a paused, monochrome machine at high speed shows them, for people
// to look at (the build tree's test-pictures folder): ticks, the resume title, the phosphor
// items enabled.
TEST(DocumentActionsPictures, TheMachineAndDisplayMenusOfAPausedMonochromeMachine)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    fake.monochromeMonitor = true;
    fake.has80ColumnCard = true;
    fake.showScanlines = true;
    // Sets the speed in both the machine and the configuration, as the table's high speed rows do.
    HighSpeed(*document);
    // Freezing goes through the document and not through the fake's flag, so the menu shows the
    // result of the real command.
    document->OnFreeze();
    QMainWindow* window = document->mainWindow();
    const std::filesystem::path folder = QUENBY_TEST_PICTURES;
    std::filesystem::create_directories(folder);
    int shown = 0;
    // The two menus are found by their translated titles, so the test works in whatever language
    // the texts are loaded. Other menus, and entries without a menu, are passed over.
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        const QString title = top->text();
        if (!menu || (title != QString::fromStdString(LocalizedText("MenuMachine")) &&
                      title != QString::fromStdString(LocalizedText("MenuDisplay"))))
            continue;
        // popup returns at once, where exec would block until the menu is closed, so the picture
        // can be taken from here.
        menu->popup(window->mapToGlobal(QPoint(10, 10)));
        // The condition is never met; the call processes events for the given time so that the
        // menu is laid out and painted before it is grabbed.
        TestApplication::ProcessEventsUntil([] { return false; }, 200);
        const std::filesystem::path path = folder / ("Commands" + title.toStdString() + "Menu.png");
        EXPECT_TRUE(menu->grab().save(QString::fromStdString(path.string())));
        bool resumeShown = false;
        for (QAction* item : menu->actions())
            resumeShown |= item->text() == QString::fromStdString(LocalizedText("UnfreezeMenuText"));
        // Checked in both directions: the resume title has to be in the machine menu and must not
        // turn up in the display menu.
        EXPECT_EQ(resumeShown, title == QString::fromStdString(LocalizedText("MenuMachine")));
        // Closed before the next round, so that two popups are not open at the same time.
        menu->hide();
        ++shown;
    }
    // Guards against an empty pass: if the titles matched nothing, the loop would finish without
    // having checked a single menu.
    EXPECT_EQ(shown, 2);
}
