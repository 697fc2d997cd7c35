/*
 * Drives the configuration sheet as a user would, through its outline, editors and buttons, and
 * checks what it hands back. Most tests wrap a configuration in a ConfigSheet, select an outline
 * item, click a control of the editor that appears, then press OK or Cancel and look at the copy
 * and the restart flag. Clicks reach the edited copy at a commit, when another item is selected or
 * OK is pressed, so the order of selecting, clicking and checking matters. The editor registry is
 * shared by the tests of a process, so a test that swaps an editor must put the application's own
 * back. The last test opens the sheet from a machine window on an X server and measures its
 * geometry.
 */
#include "app/config/QNBConfigurationPanelController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <set>

#include "app/config/QNBConfigEditorRegistry.h"
#include "app/shell/QNBAppDelegate.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TestApplication.h"
#include "tests/app/XScreenSize.h"
#include "tests/support/TestWindowManager.h"

namespace {

// Every editor's view that sits in the pane.
int EditorViewsInPane(const ConfigSheet& sheet)
{
    // Looks at direct children alone, so the controls nested inside an editor's view do not count:
    // 0 means an empty pane, 1 an editor shown, and 2 that an earlier view was left behind.
    return int(sheet->editPane()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
}

// Configurations that between them hold every card and every kind of outline item.
std::vector<QNBConfiguration> ConfigurationsWithEveryCard()
{
    // Slot 0 of a IIe is its auxiliary slot and has its own setter, so the loop below starts at 1;
    // the leading 0 of the array just keeps index and slot number equal.
    QNBConfiguration iie(2);
    iie.SetAuxSlotContents(AIICardRamWorks);
    const int iieCards[] = {0, AIICardGrapplerPlus, AIICardSuperSerial, AIICardMouse, AIICardMockingboard,
                            AIICardProdosBlockDev, AIICardDiskII, AIICardThunderclock};
    for (int slot = 1; slot < 8; ++slot)
        iie.SetSlotContents(slot, iieCards[slot]);
    // A default-constructed entry replaces the fixed device this machine starts with, while the
    // other two configurations keep theirs, so the outline gets built both ways.
    iie.SetFixedDevice(0, QNBFixedDeviceConfig());
    QNBConfiguration iiPlus(1);
    const int iiPlusCards[] = {AIICardLanguage, AIICardSerialPrinter, AIICardClock, AIICard80Column,
                               AIICardZ80,      AIICardSaturn,        AIICardDiskII, AIICardProdosClock};
    // On this machine slot 0 is an ordinary slot, so the loop covers it with the same setter.
    for (int slot = 0; slot < 8; ++slot)
        iiPlus.SetSlotContents(slot, iiPlusCards[slot]);
    return {iie, iiPlus, QNBConfiguration(0)};
}

// Whether the object went away once the event loop ran its deferred deletions.
bool DeletedLater(const QPointer<QNBConfigurationPanelController>& object)
{
    // An object deleted with deleteLater lives until its DeferredDelete event is delivered, so the
    // events are sent here for every receiver. The QPointer turns null by itself when the object
    // is destroyed, which makes it fit to be asked afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object.isNull();
}

// Appends an item before its children, going down depth first, so the root comes first. The
// pointers are borrowed from the tree: the vector is of use just as long as the tree lives.
void CollectItems(QNBConfigurableItem* item, std::vector<QNBConfigurableItem*>& items)
{
    items.push_back(item);
    for (int index = 0; index < item->subItemCount(); ++index)
        CollectItems(item->subItemAtIndex(index), items);
}

} // namespace

TEST(QNBConfigurationPanelController, OpensWithTheRootSelectedAndItsEditorShown)
{
    // Qt needs its application object before the first widget. Declared first, it is also
    // destroyed last, after the sheet.
    TestApplication application;
    // The second argument turns the lid sounds on. With it, opening the sheet leaves the play
    // event checked at the end; a sheet made without it records none.
    ConfigSheet sheet(QNBConfiguration(2), true);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->currentEditedItem(), sheet.Root());
    // This one must end the test on failure, because View() is used right after and there is no
    // view without an editor.
    ASSERT_TRUE(sheet->currentEditor());
    EXPECT_TRUE(sheet->editPane()->isAncestorOf(sheet.View()));
    EXPECT_TRUE(sheet.View()->findChild<QRadioButton*>("mAppleIIe")->isChecked());
    // The machine itself is a row of the outline, the first one at the top level, and not a hidden
    // root; its children are therefore reached through this index.
    const QModelIndex root = sheet->outline()->model()->index(0, 0);
    EXPECT_EQ(sheet->outline()->currentIndex(), root);
    EXPECT_TRUE(sheet->outline()->isExpanded(root));
    EXPECT_EQ(sheet->outline()->model()->data(root).toString().toStdString(), LocalizedText("CfgMachine2"));
    EXPECT_EQ(sheet->restartWarning()->text(), "");
    EXPECT_EQ(sheet->okButton()->text().toStdString(), LocalizedText("OKButtonText"));
    EXPECT_EQ(sheet.services.Events(), std::vector<std::string>{"play PopOff2.aiff"});
}

TEST(QNBConfigurationPanelController, SelectingAHeaderCommitsTheEditorAndEmptiesThePane)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    // Starting from true, the one click below can only lead to false, so the checks before and
    // after the selection tell a pending edit from a committed one.
    configuration.SetCanTypeLowercase(true);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigKeyboardController");
    // click() toggles the box and sends its signals as a user's click does, which setChecked()
    // would not do for clicked().
    sheet.Control<QCheckBox>("mEnterLowercase")->click();
    EXPECT_TRUE(sheet.Edited().GetCanTypeLowercase()) << "nothing is written before the commit";

    // A header names no editor. Selecting it commits the editor shown before and then leaves
    // neither an editor nor an edited item, unlike an item whose editor name cannot be resolved,
    // which remains the edited item.
    sheet.Select(sheet.FindShown(LocalizedText("CfgComponents")));
    EXPECT_FALSE(sheet.Edited().GetCanTypeLowercase());
    EXPECT_EQ(sheet->currentEditor(), nullptr);
    EXPECT_EQ(sheet->currentEditedItem(), nullptr);
    EXPECT_EQ(EditorViewsInPane(sheet), 0);
}

TEST(QNBConfigurationPanelController, CancelHandsNothingBackAndTheLidStillCloses)
{
    TestApplication application;
    ConfigSheet sheet(QNBConfiguration(1), true);
    sheet.SelectEditor("QNBConfigCPUController");
    sheet.Control<QRadioButton>("mProcessor65C02")->click();
    // The change counts toward a restart as soon as the control is clicked, before anything is
    // committed.
    EXPECT_EQ(sheet->restartNeeded(), 1);
    QElapsedTimer timer;
    // Started right before the call so that only the closing is timed. The check is a lower bound:
    // a slow machine makes the time longer and cannot fail it.
    timer.start();
    sheet.Cancel();
    EXPECT_GE(timer.elapsed(), 250) << "the lid's pause";
    EXPECT_EQ(sheet.handOffs, 0);
    EXPECT_EQ(sheet.services.Events(), (std::vector<std::string>{"play PopOff2.aiff", "play PopOn2.aiff"}));
    // The end of the sheet only schedules its deletion, so the pending deletions are delivered
    // before the pointer is asked.
    EXPECT_TRUE(DeletedLater(sheet.sheet)) << "the sheet goes away once it has ended";
}

TEST(QNBConfigurationPanelController, OkHandsBackTheCommittedCopyAndWhetherToRestart)
{
    TestApplication application;
    // The sheet edits a copy of its own. Keeping the original const and checking it at the end
    // shows that the commit does not write through to the caller's configuration.
    const QNBConfiguration original(2);
    ConfigSheet sheet(original);
    sheet.SelectEditor("QNBConfigNoSlotClockController");
    sheet.Control<QCheckBox>("mUseNoSlotClockCheck")->click();
    // No other item is selected between the click and OK, so the flag can reach the copy only
    // through the commit that OK makes.
    sheet.Ok();
    // Ends the test if nothing came back, since handedBack is dereferenced below.
    ASSERT_EQ(sheet.handOffs, 1);
    EXPECT_TRUE(sheet.mustRestart);
    EXPECT_TRUE(sheet.handedBack->GetHasNoSlotClock()) << "the editor shown commits on OK";
    EXPECT_FALSE(original.GetHasNoSlotClock());
    EXPECT_TRUE(sheet.services.Events().empty()) << "no lid sound unless the user wants it";
}

TEST(QNBConfigurationPanelController, OkWithoutAnEightyColumnCardMakesBuiltInVideoPrimary)
{
    TestApplication application;
    struct Case {
        const char* what;
        bool eightyColumnCard;
        bool expectedBuiltInPrimary;
    };
    const Case cases[] = {
        {"no 80-column card", false, true},
        {"an 80-column card in slot 3", true, false},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(1);
        configuration.SetSlotContents(3, c.eightyColumnCard ? AIICard80Column : AIICardEmpty);
        // Both rows start from false. In the first, true can therefore come only from OK; in the
        // second, the false that comes back shows that OK leaves the setting alone when the card
        // is there. Neither correction counts as a reason to restart.
        configuration.SetBuiltInVideoPrimary(false);
        ConfigSheet sheet(configuration);
        sheet.Ok();
        ASSERT_EQ(sheet.handOffs, 1) << c.what;
        EXPECT_EQ(sheet.handedBack->GetBuiltInVideoPrimary(), c.expectedBuiltInPrimary) << c.what;
        EXPECT_FALSE(sheet.mustRestart) << c.what;
    }
}

TEST(QNBConfigurationPanelController, EveryEditorOfTheTreeResolves)
{
    TestApplication application;
    // Items hold just the name of their editor, and the sheet looks it up in the registry when the
    // item is selected. Without this call the names below would resolve to nothing.
    QNBAppDelegate::registerConfigurationEditors();
    // Gathers names over the three configurations, because the editors are spread among them; a
    // set counts a name once however many slots show it.
    std::set<std::string> seen;
    for (const QNBConfiguration& configuration : ConfigurationsWithEveryCard()) {
        ConfigSheet sheet(configuration);
        std::vector<QNBConfigurableItem*> items;
        CollectItems(sheet.Root(), items);
        for (QNBConfigurableItem* item : items) {
            sheet.Select(item);
            // Headers and other items without an editor name must leave the sheet with no editor,
            // even right after an item that had one.
            if (!item->mUserInterface) {
                EXPECT_EQ(sheet->currentEditor(), nullptr);
                continue;
            }
            seen.insert(*item->mUserInterface);
            // Must stop the test on failure, since View() on the next line needs an editor.
            ASSERT_TRUE(sheet->currentEditor()) << *item->mUserInterface;
            EXPECT_TRUE(sheet->editPane()->isAncestorOf(sheet.View())) << *item->mUserInterface;
            // Exactly one view: the editor of the previously selected item has to take its view
            // out of the pane before the new one goes in.
            EXPECT_EQ(EditorViewsInPane(sheet), 1) << *item->mUserInterface;
        }
        sheet.Cancel();
    }
    // 1 for the machine, 7 components and the 9 others named below make 17. An editor added to the
    // outline, or one no longer reached by the three configurations, changes this number.
    EXPECT_EQ(seen.size(), 17u) << "the machine, seven components, slot, device, Z80, RamWorks, monitor, switch, "
                                   "cassette, game connector and serial editors";
}

// Every place of the outline with everything that can sit there: each machine type, each
// slot 0-7 (slot 0 of a IIe is its auxiliary slot), every card type number up to well past
// the last one a configuration knows (18), and on the card's connections nothing, each
// device type, or a serial connection to a port. Each editor an item names must be one the
// application registers, and the registry must make it for that item.
TEST(QNBConfigurationPanelController, TheApplicationMakesTheEditorOfEveryItemOfEveryCardInEverySlot)
{
    TestApplication application;
    QNBAppDelegate::registerConfigurationEditors();
    struct Attached {
        const char* what;
        int32_t deviceType;
        const char* portName; // "CfgSerialPortName" of the entry, or none
    };
    const Attached attachments[] = {
        {"nothing", QNBDeviceNone, nullptr},
        {"a text printer", QNBDeviceSimplePrinter, nullptr},
        {"Disk II drives", QNBDeviceDiskII, nullptr},
        {"cassette recorders", QNBDeviceCassette, nullptr},
        {"hard disks", QNBDeviceHardDisk, nullptr},
        {"an Epson FX-80", QNBDeviceEpsonFX80, nullptr},
        {"an ImageWriter II", QNBDeviceImageWriterII, nullptr},
        {"a serial connection to nothing", QNBDeviceSerial, nullptr},
        {"a serial connection to the named pipes", QNBDeviceSerial, "file:///tmp/QNB-Test-slot/"},
        {"a serial connection to a host port", QNBDeviceSerial, "ttyUSB0"},
    };
    constexpr int kLastCardTypeTried = 31;
    // Builds the configuration for one combination. It is called while the trees are surveyed and
    // again when the editors are made, so both passes see the same configuration for the same four
    // arguments.
    auto configure = [&](int machine, int slot, int cardType, const Attached& attached) {
        QNBConfiguration configuration(machine);
        if (slot == 0 && machine == AIIPrefs::kModelIIe)
            configuration.SetAuxSlotContents(cardType);
        else
            configuration.SetSlotContents(slot, cardType);
        // Every connection of the slot gets the entry, which replaces devices the machine starts
        // with there, such as the printer in slot 1. That way "nothing" really leaves the slot
        // bare, while the other slots keep their defaults.
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            QNBSlotDeviceConfig entry;
            entry.SetDeviceType(attached.deviceType);
            // The serial connection to nothing has the serial type but no port option at all,
            // which is a different state from an empty port name.
            if (attached.portName)
                entry.SetOption("CfgSerialPortName", std::string(attached.portName));
            configuration.SetSlotDevice(slot, connection, entry);
        }
        return configuration;
    };
    // Holds what is needed to build the configuration again and to make the editor. The item's
    // slot and connection are copied, since its tree is gone by the time they are used; attached
    // points into the attachments array, which outlives the map.
    struct Place {
        int machine, slot, cardType;
        const Attached* attached;
        int itemSlot, itemConnection;
    };
    // Each editor is made once for each card type it edits a part of.
    std::map<std::pair<std::string, int>, Place> toMake;
    std::string unregistered;
    // With slots 0 to 7 this makes 3 machines x 8 slots x 32 card types x 10 attachments = 7680
    // trees. No widgets are made in this pass.
    for (int machine = 0; machine < 3; ++machine) {
        for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
            for (int cardType = 0; cardType <= kLastCardTypeTried; ++cardType) {
                for (const Attached& attached : attachments) {
                    // The configuration passed in is a temporary that ends with this statement, so
                    // the loop below reads only what the tree itself holds. The tree in turn lives
                    // for one attachment, and the item pointers with it.
                    const auto root =
                        QNBConfigDataSource::buildTreeForConfiguration(configure(machine, slot, cardType, attached));
                    std::vector<QNBConfigurableItem*> items;
                    CollectItems(root.get(), items);
                    for (const QNBConfigurableItem* item : items) {
                        if (!item->mUserInterface)
                            continue;
                        const std::string& editor = *item->mUserInterface;
                        // Looks in the map before the entry is added below, so an unknown name is
                        // reported once for each key. With the order reversed, count() would find
                        // the key every time and nothing would be reported.
                        if (!QNBConfigEditorRegistry::Contains(editor) &&
                            !toMake.count({editor, item->mSlotNo >= 0 ? cardType : -1}))
                            unregistered += " " + editor + " (card type " + std::to_string(cardType) + ")";
                        // try_emplace keeps the first place found for a key and ignores later
                        // ones. Card type 16 tried in slot 1 and again in slot 5 gives an editor
                        // the same key, so the first place stays. Items with a negative slot
                        // number share the key -1 whatever card is being tried.
                        toMake.try_emplace({editor, item->mSlotNo >= 0 ? cardType : -1},
                                           Place{machine, slot, cardType, &attached, item->mSlotNo,
                                                 item->mConnection});
                    }
                }
            }
        }
    }
    // Checked after the whole survey and without stopping, so one run lists all the names
    // together.
    EXPECT_EQ(unregistered, "") << "editors named by the outline that nothing registers";
    for (const auto& [key, place] : toMake) {
        const std::string what = key.first + " for card type " + std::to_string(place.cardType) + " in slot " +
                                 std::to_string(place.slot) + " of machine " + std::to_string(place.machine) +
                                 " with " + place.attached->what;
        ConfigSheet sheet(configure(place.machine, place.slot, place.cardType, *place.attached));
        // Goes to the registry directly, without selecting an item, so the editor does not enter
        // the pane. The factory takes the configuration and the controller by reference, and the
        // editor is declared after the sheet so that it is destroyed before them.
        const std::unique_ptr<QNBConfigUIProtocol> editor = QNBConfigEditorRegistry::Create(
            key.first, sheet.Edited(), *sheet.sheet, place.itemSlot, place.itemConnection);
        EXPECT_TRUE(editor && editor->contentView()) << what;
    }
}

TEST(QNBConfigurationPanelController, AnEditorRegisteredLaterTakesItsItems)
{
    TestApplication application;
    const std::string name = "QNBConfigSerialDeviceController";
    // The -1 values stand until the factory runs, and neither can pass for the slot 2 and
    // connection 0 expected later.
    struct Seen {
        int slot = -1;
        int connection = -1;
    };
    Seen seen;
    // The editor owns its view through a unique_ptr, while the pane becomes the view's Qt parent
    // when it is shown. The editor therefore has to go first: a pane destroyed earlier would
    // delete the view as its child, and the unique_ptr would delete it again.
    class StandInEditor : public QNBConfigUIProtocol {
    public:
        QWidget* contentView() const override { return mView.get(); }
        std::unique_ptr<QNBConfigurableItem> commitConfiguration() override { return nullptr; }
        std::unique_ptr<QWidget> mView = std::make_unique<QWidget>();
    };
    // The factory refers to a local variable of this test, so it must not stay registered once the
    // test returns.
    QNBConfigEditorRegistry::Register(name, [&](QNBConfiguration&, QNBConfigurationPanelController&, int slot,
                                                int connection) -> std::unique_ptr<QNBConfigUIProtocol> {
        seen = {slot, connection};
        return std::make_unique<StandInEditor>();
    });
    QNBConfiguration configuration(2);
    configuration.SetSlotContents(2, AIICardSuperSerial);
    {
        ConfigSheet sheet(configuration);
        // Picks the item by editor name and slot; the sheet then passes the item's own slot and
        // connection on to the factory.
        sheet.SelectEditor(name, 2);
        EXPECT_TRUE(sheet->currentEditor());
        EXPECT_EQ(seen.slot, 2);
        EXPECT_EQ(seen.connection, 0);
        // The sheet goes away with the editor shown: it deletes the editor and its view
        // before its pane.
    }
    // Removes the name altogether: nothing registered earlier under it comes back, as the next
    // check shows.
    QNBConfigEditorRegistry::Unregister(name);
    EXPECT_FALSE(QNBConfigEditorRegistry::Contains(name));
    {
        // A name that resolves to nothing leaves the pane empty, the item selected.
        ConfigSheet sheet(configuration);
        QNBConfigurableItem* item = sheet.FindEditor(name, 2);
        sheet.Select(item);
        EXPECT_EQ(sheet->currentEditor(), nullptr);
        EXPECT_EQ(sheet->currentEditedItem(), item);
        EXPECT_EQ(EditorViewsInPane(sheet), 0);
    }
    // Puts the application's editors back for tests that run later in the same process.
    QNBAppDelegate::registerConfigurationEditors();
}

TEST(QNBConfigurationPanelController, AClickOnARowOpensItsEditor)
{
    TestApplication application;
    ConfigSheet sheet(QNBConfiguration(1));
    QTreeView* outline = sheet->outline();
    // The rows are fixed positions in the outline: the second child of the machine, and below it
    // the third child. Reordering the outline means changing these indexes.
    const QModelIndex builtIn = outline->model()->index(1, 0, outline->model()->index(0, 0));
    // Has to come before the click, because the view gives no usable rectangle for a row inside a
    // collapsed parent.
    outline->expand(builtIn);
    const QModelIndex gameConnector = outline->model()->index(2, 0, builtIn);
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // tree view around it.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(gameConnector).center());
    EXPECT_EQ(sheet->currentEditedItem(), sheet.FindEditor("QNBConfigGamecontController"));
    EXPECT_TRUE(sheet.View()->findChild<QTabWidget*>("mTabs"));
}

TEST(QNBConfigurationPanelController, TheWarningAndTheButtonFollowTheRestartCount)
{
    TestApplication application;
    ConfigSheet sheet(QNBConfiguration(2));
    // The sheet keeps a count and not a flag: three increments and one decrement leave 2, so the
    // warning stays. Two more decrements bring it to 0, which clears the warning and gives the
    // button its OK text again.
    for (int edit = 0; edit < 3; ++edit)
        sheet->incrementRestartNeeded();
    sheet->decrementRestartNeeded();
    EXPECT_EQ(sheet->restartWarning()->text().toStdString(), LocalizedText("RestartWarning"));
    EXPECT_EQ(sheet->okButton()->text().toStdString(), LocalizedText("RestartButtonText"));
    sheet->decrementRestartNeeded();
    sheet->decrementRestartNeeded();
    EXPECT_EQ(sheet->restartWarning()->text(), "");
    EXPECT_EQ(sheet->okButton()->text().toStdString(), LocalizedText("OKButtonText"));
}

TEST(QNBConfigurationPanelController, EditedConfigurationSurvivesTheArchive)
{
    TestApplication application;
    // Stays as it was while the sheet works on its copy, and serves at the end as the baseline for
    // settings that a click toggles.
    QNBConfiguration configuration(2);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigCPUController");
    sheet.Control<QRadioButton>("mProcessor6502")->click();
    // Each further selection commits the editor before it, so the processor choice is written
    // here. The last editor, for the game connector, is committed by OK.
    sheet.SelectEditor("QNBConfigKeyboardController");
    sheet.Control<QCheckBox>("mBackspaceIsLeftArrow")->click();
    sheet.SelectEditor("QNBConfigSlotController", 3);
    ConfigSheet::Choose(sheet.Control<QComboBox>("mCardChoice"), 16); // Mockingboard
    sheet.SelectEditor("QNBConfigMonitorController");
    sheet.Control<QCheckBox>("mScanLinesButton")->click();
    sheet.SelectEditor("QNBConfigGamecontController");
    sheet.Control<QCheckBox>("mPB2CtrlKey")->click();
    sheet.Ok();
    ASSERT_TRUE(sheet.handedBack);
    EXPECT_TRUE(sheet.mustRestart);

    const std::vector<uint8_t> archive = sheet.handedBack->DataRepresentation();
    const QNBConfiguration reopened(archive, QNBCharSetConversion());
    // Writing the reopened configuration again must give the same bytes. That alone would also
    // hold if an edit had been dropped before the first writing, which is why the edited settings
    // are then checked one by one.
    EXPECT_EQ(reopened.DataRepresentation(), archive);
    EXPECT_EQ(reopened.GetMainProcessorType(), 0);
    EXPECT_TRUE(reopened.GetBackspaceIsLeftArrow());
    EXPECT_EQ(reopened.GetSlotContents(3), AIICardMockingboard);
    EXPECT_NE(reopened.GetShowScanlines(), configuration.GetShowScanlines());
    // The button's setting is a mask of keys, and the click flips one bit of it. Starting from 0,
    // the mask becomes kControlKey alone.
    EXPECT_EQ(reopened.GetPBControl(2), configuration.GetPBControl(2) ^ QNBConfiguration::kControlKey);
}

TEST(QNBConfigurationPanelController, OpensWindowModallyOverItsWindow)
{
    TestApplication application;
    QWidget window;
    window.show();
    // Used here without the harness. The sheet is a bare pointer because it deletes itself after
    // it ends; the QPointer watches for that.
    auto* sheet = QNBConfigurationPanelController::configurationPanelController(QNBConfiguration(0));
    QPointer<QNBConfigurationPanelController> watched = sheet;
    int handOffs = 0;
    // Returns while the sheet is still open, so the window flags can be checked before OnSave()
    // ends it and runs the callback.
    sheet->DoIt(&window, [&](const QNBConfiguration&, bool) { ++handOffs; });
    EXPECT_EQ(sheet->parentWidget(), &window);
    // Having a parent is not enough: without a window flag, a child widget would be drawn inside
    // its parent.
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->OnSave();
    EXPECT_EQ(handOffs, 1);
    EXPECT_TRUE(DeletedLater(watched));
}

// The sheet over a machine window on the X server of the ctest entry
// QNBConfigurationPanelControllerSlow.OnAnXServer (xvfb-run), under a window manager that
// decorates windows (openbox), on screens of a desktop's size and smaller.
class QNBConfigurationPanelControllerSlow : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, but TearDown() still does,
    // possibly with no window manager made; reset() on the empty pointer then does nothing.
    void SetUp() override
    {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb")
            GTEST_SKIP() << "runs on an X server only, as the test QNBConfigurationPanelControllerSlow.OnAnXServer "
                            "(xvfb-run)";
        for (const char* tool : {"openbox", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/deps/app.txt)";
        windowManager = std::make_unique<TestWindowManager>();
        ASSERT_TRUE(windowManager->problem.isEmpty()) << windowManager->problem.toStdString();
    }
    void TearDown() override { windowManager.reset(); }

    std::unique_ptr<TestWindowManager> windowManager;
};

// Opened from the machine window's Configure command on an 800 x 600 screen and larger, the
// sheet lies within the screen's free area, title bar and frame included, with OK (Restart)
// and Cancel on the screen; every editor of every kind of item shows whole in the pane, with
// at least the room its controls need, and the sheet still within the screen.
TEST_F(QNBConfigurationPanelControllerSlow, OnA800x600ScreenAndLargerTheSheetAndEveryEditorFit)
{
    quenby::test::DocumentTestKit kit;
    std::vector<QNBConfiguration> configurations = ConfigurationsWithEveryCard();
    // A long ROM file name in the machine's editor, and a serial card wired to the named
    // pipes, whose editor shows their folder.
    QNBConfiguration longNames(1);
    // Long strings are what can push an editor's minimum width beyond a small screen, so this
    // fourth configuration has a long path and a folder to show.
    longNames.SetUseSpecificROM(true);
    longNames.SetROMPath("/home/someone/Documents/Emulation/Apple II/ROM images collected over the years/"
                         "Apple II Plus motherboard ROM (341-0011 to 341-0020, autostart).rom");
    longNames.SetSlotContents(2, AIICardSuperSerial);
    QNBSlotDeviceConfig pipes;
    pipes.SetDeviceType(QNBDeviceSerial);
    pipes.SetOption("CfgSerialPortName", std::string("file:///tmp/QNB-Test-slot/"));
    longNames.SetSlotDevice(2, 0, pipes);
    configurations.push_back(longNames);

    // The window manager answers a window's requests in its own time: a check waits for
    // what it expects (a fault still fails it, after the wait).
    const auto eventually = [](const std::function<bool()>& condition) {
        return TestApplication::ProcessEventsUntil(condition, 3000);
    };
    const auto described = [](const QRect& rect) {
        return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + ", " + std::to_string(rect.width()) +
               " x " + std::to_string(rect.height());
    };
    // Gives the widget's rectangle in global coordinates and without a window frame, so that
    // widgets with different parents can be compared. For the sheet's outer edge, frameGeometry()
    // is used instead.
    const auto onScreen = [](const QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    };
    // Three screen sizes with four configurations make twelve openings of the sheet, and in each
    // the editors are visited one after another.
    for (const QSize screenSize : {QSize(800, 600), QSize(1024, 768), QSize(1600, 1200)}) {
        SCOPED_TRACE(std::to_string(screenSize.width()) + " x " + std::to_string(screenSize.height()));
        const std::string refused = SetXScreenSize(screenSize.width(), screenSize.height());
        ASSERT_TRUE(refused.empty()) << refused;
        QScreen* screen = QGuiApplication::primaryScreen();
        // Qt learns of the new size through events from the X server. Reading the geometry before
        // they arrive would measure against the previous screen, so the test waits until the free
        // area has exactly the size asked for.
        ASSERT_TRUE(TestApplication::ProcessEventsUntil(
            [&] { return screen->availableGeometry().size() == screenSize; }, 10000));
        const QRect area = screen->availableGeometry();

        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        ASSERT_TRUE(quenby::test::DocumentTestKit::WaitUntilSwitchedOn(*document));
        QMainWindow* machineWindow = document->mainWindow();
        for (size_t n = 0; n < configurations.size(); ++n) {
            SCOPED_TRACE("configuration " + std::to_string(n + 1));
            document->newConfiguration(configurations[n], true);
            ASSERT_TRUE(QNBDocumentActions::Perform(*document, "OnEditConfiguration"));
            // Finds the sheet as a child of the machine window. This relies on the previous sheet
            // having been deleted at the end of the last round, or the search could return that
            // one.
            QPointer<QNBConfigurationPanelController> sheet =
                machineWindow->findChild<QNBConfigurationPanelController*>();
            ASSERT_TRUE(sheet);
            // Until the window manager has put its frame around the sheet, frameGeometry() equals
            // geometry() and a check of the frame would leave out the title bar.
            ASSERT_TRUE(eventually([&] {
                return sheet->isVisible() && sheet->frameGeometry() != sheet->geometry() &&
                       sheet->windowHandle()->isExposed();
            })) << "the window manager does not show the sheet in a frame";
            const auto fits = [&] { return area.contains(sheet->frameGeometry()); };
            // isVisible() stays true for a button that is clipped or off the screen, so its
            // rectangle must also lie within both the free area and the sheet.
            const auto reachable = [&](const QPushButton* button) {
                return button->isVisible() && area.contains(onScreen(button)) &&
                       onScreen(sheet).contains(onScreen(button));
            };
            // The result is dropped on purpose: the check that follows asks again and, on failure,
            // reports the coordinates.
            eventually(fits);
            EXPECT_TRUE(fits()) << "the sheet's frame at " << described(sheet->frameGeometry()) << " on a free area of "
                                << described(area);
            EXPECT_TRUE(reachable(sheet->okButton())) << "OK at " << described(onScreen(sheet->okButton()));
            EXPECT_TRUE(reachable(sheet->cancelButton())) << "Cancel at " << described(onScreen(sheet->cancelButton()));

            std::vector<QNBConfigurableItem*> items;
            CollectItems(sheet->configDataSource().rootItem(), items);
            for (QNBConfigurableItem* item : items) {
                if (!item->mUserInterface)
                    continue;
                const std::string what = ConfigSheet::Shown(item) + " (" + *item->mUserInterface + ")";
                sheet->selectItem(item);
                QWidget* view = sheet->currentEditor() ? sheet->currentEditor()->contentView() : nullptr;
                ASSERT_TRUE(view) << what;
                // A view can be visible and still be squeezed or cut off. It needs at least its
                // minimum size hint both ways and must lie within the pane: with a hint of 300 x
                // 200, a view of 300 x 180 fails on its height.
                const auto whole = [&] {
                    return view->isVisible() && view->width() >= view->minimumSizeHint().width() &&
                           view->height() >= view->minimumSizeHint().height() &&
                           onScreen(sheet->editPane()).contains(onScreen(view));
                };
                // Selecting an item can change the layout, and the window manager may answer a
                // resize later, so the view and the frame are awaited together.
                eventually([&] { return whole() && fits(); });
                EXPECT_TRUE(whole()) << what << ": needs " << view->minimumSizeHint().width() << " x "
                                     << view->minimumSizeHint().height() << ", has " << described(onScreen(view))
                                     << " in a pane at " << described(onScreen(sheet->editPane()));
                EXPECT_TRUE(fits()) << what << ": the sheet's frame at " << described(sheet->frameGeometry());
                EXPECT_TRUE(reachable(sheet->okButton())) << what;
            }
            sheet->cancelButton()->click();
            // The QPointer may already be null if the sheet was deleted while events ran, so it is
            // tested before use. The deletions sent next clear the way for the search in the
            // following round.
            eventually([&] { return !sheet || !sheet->isVisible(); });
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        document->close();
    }
}
