// The application delegate: the user defaults it fills in at start, its properties, the
// print clipboard, the menu shortcuts it takes away and gives back, and the character-set
// menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <limits>

#include "app/international/QNBInternational.h"
#include "app/config/QNBConfigEnvironment.h"
#include "app/printers/IPrintClipboard.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBMainMenu.h"
#include "app/shell/QNBPrintClipboard.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TestApplication.h"

namespace fs = std::filesystem;
using quenby::test::DocumentTestKit;

namespace {

// The path is worked out anew on each call, so it follows whatever ConfigFolder returns at that
// moment. Both tests that use it construct their TestApplication first.
fs::path DefaultsPath() { return fs::path(AppFolders::ConfigFolder()) / "StartupTest.plist"; }

} // namespace

TEST(AppDelegateStartup, AnEmptyConfigurationFolderGetsExactlyTheDefaults)
{
    TestApplication application;
    {
        // The inner scope destroys the delegate and the defaults before the file is read back, so
        // what is compared below is what synchronize put on disk and not values held in memory.
        UserDefaults defaults(DefaultsPath().string());
        // This key is set before the delegate is constructed and is absent from the expected map,
        // so the test also requires that it does not end up in the written file.
        defaults.setBool("NSShowNonLocalizedStrings", true);
        QNBAppDelegate delegate(defaults);
        ASSERT_TRUE(defaults.synchronize());
    }
    const std::optional<QVariant> written = PropertyList::Read(DefaultsPath().string());
    ASSERT_TRUE(written);
    // The offscreen screen (800 x 600) fits only the smallest window, drawer below.
    const QVariantMap expected = {
        {"StartupAction", qint64(2)},   {"DevicesDrawerEdge", qint64(1)}, {"ShowIOActivity", true},
        {"DiskDriveSound", true},       {"MatrixPrinterSound", true},     {"LidSound", true},
        {"RequireCtrlToSaveState", false}, {"PauseIfMinimized", true},    {"HiResColorMode", qint64(0)},
    };
    // Comparing whole maps makes a surplus key fail just as a missing or wrong one does. A new
    // start-up default therefore has to be added to the expected map as well.
    EXPECT_EQ(written->toMap(), expected);
}

TEST(AppDelegateStartup, StoredValuesAreNeverReplacedEvenOutOfRange)
{
    TestApplication application;
    UserDefaults defaults(DefaultsPath().string());
    // The three numbers differ from the defaults 2, 1 and 0 that an empty folder gets, so both
    // overwriting them and forcing them into range would show.
    defaults.setInteger(kStartupActionKey, 7);
    defaults.setInteger(kDevicesDrawerEdgeKey, 9);
    defaults.setInteger(kHiResColorModeKey, 5);
    // The default for this key is true. A stored false must count as a value that is present, so a
    // check for truth instead of presence would wrongly replace it.
    defaults.setBool("PauseIfMinimized", false);
    QNBAppDelegate delegate(defaults);
    EXPECT_EQ(defaults.integerForKey(kStartupActionKey), 7);
    EXPECT_EQ(defaults.integerForKey(kDevicesDrawerEdgeKey), 9);
    EXPECT_EQ(defaults.integerForKey(kHiResColorModeKey), 5);
    EXPECT_FALSE(defaults.boolForKey("PauseIfMinimized"));
}

TEST(AppDelegateStartup, DrawerEdgeForTheVisibleScreen)
{
    // One visible screen size with the window size index and drawer edge expected for it. Index 0
    // is the smallest window, and edge 1 puts the drawer below it.
    struct Case {
        double width, height;
        int sizeIndex;
        unsigned edge;
    };
    // Shape matters as well as area: 1176 x 981 and 1307 x 900 both get size 2, but the taller one
    // has edge 1 and the wider one edge 2. The same holds for size 1 with 892 x 784 and 1021 x
    // 694. At 1920 x 1080, larger than both size 2 cases in each direction, edge 1 is expected. A
    // screen of 0 x 0 still yields the smallest window.
    const Case cases[] = {
        {1176, 981, 2, 1}, {1307, 900, 2, 2}, {700, 500, 0, 1}, {0, 0, 0, 1},
        {1021, 694, 1, 2}, {892, 784, 1, 1},  {606, 586, 0, 1}, {1920, 1080, 2, 1},
    };
    for (const Case& c : cases) {
        // No case expects -1 or 99, so an output that the call leaves unset fails the comparison
        // instead of passing with a leftover value.
        int sizeIndex = -1;
        unsigned edge = 99;
        QNBAppDelegate::determineDefaultScreenSize(c.width, c.height, sizeIndex, edge);
        EXPECT_EQ(sizeIndex, c.sizeIndex) << c.width << " x " << c.height;
        EXPECT_EQ(edge, c.edge) << c.width << " x " << c.height;
    }
}

TEST(AppDelegateStartup, LaunchPreparesPhosphorsLanguagesAndTheConfigurationEnvironment)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    // This has to be an ASSERT, because the lines after it index into the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(delegate.mMonochromeColorList().size(), 3u);
    EXPECT_EQ(delegate.mMonochromeColorList()[0].key, "QNBGreenPhosphor");
    // The tolerance leaves room for channels rounded to 8 bits: 0.12 becomes 31/255, about 0.1216,
    // which is still within 0.002.
    EXPECT_NEAR(delegate.mMonochromeColorList()[1].color.greenF(), 0.71, 0.002);
    EXPECT_NEAR(delegate.mMonochromeColorList()[1].color.blueF(), 0.12, 0.002);
    EXPECT_TRUE(fs::is_directory(QNBAppDelegate::romDirURL()));
    ASSERT_NE(delegate.mInternational(), nullptr);
    // This compares pointers: the configuration environment must share the delegate's own object,
    // not hold a second one with equal contents.
    EXPECT_EQ(QNBConfigEnvironment::Current().international, delegate.mInternational());
    EXPECT_NE(delegate.gameControlManager(), nullptr);
}

TEST(AppDelegateProperties, DiskFolderAndHiResMode)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    UserDefaults& defaults = UserDefaults::Standard();

    // This must run before the loop stores anything. A folder that was never set gives no value at
    // all, whereas a stored empty string gives an empty string, as the third row below checks.
    EXPECT_FALSE(delegate.diskfolder());
    const std::string home = AppFolders::HomeFolder();
    const struct {
        const char* stored;
        std::string expected;
    } folders[] = {{"~/Disks", home + "/Disks/"}, {"/", "/"}, {"", ""}, {"/a/b/", "/a/b/"}};
    // The rows cover the trailing slash: it is added to "~/Disks" after the tilde is expanded, not
    // doubled for "/" or "/a/b/", and not added to an empty string, which would otherwise turn
    // into the root folder.
    for (const auto& folder : folders) {
        defaults.setString(kFavoriteDiskFolderKey, folder.stored);
        EXPECT_EQ(delegate.diskfolder(), folder.expected) << folder.stored;
    }

    // The setter stores 1 for RGB and 0 for NTSC, so 2 is a number it does not write for either.
    // Reading it gives NTSC.
    defaults.setInteger(kHiResColorModeKey, 2);
    EXPECT_EQ(delegate.hiresRenderingMode(), QNBAppDelegate::kHiResNTSC);
    delegate.setHiresRenderingMode(QNBAppDelegate::kHiResRGB);
    EXPECT_EQ(defaults.integerForKey(kHiResColorModeKey), 1);
    EXPECT_EQ(delegate.hiresRenderingMode(), QNBAppDelegate::kHiResRGB);
    // The unknown mode is tried while 1 is stored. Had NTSC been stored, a setter that fell back
    // to 0 for unknown values would go unnoticed.
    delegate.setHiresRenderingMode(0x41424344); // 'ABCD'
    EXPECT_EQ(defaults.integerForKey(kHiResColorModeKey), 1);
    delegate.setHiresRenderingMode(QNBAppDelegate::kHiResNTSC);
    EXPECT_EQ(defaults.integerForKey(kHiResColorModeKey), 0);

    for (const char* key : {"soundEffectsEnabled", "diskfolder", "hiresRenderingMode"})
        EXPECT_TRUE(QNBAppDelegate::delegateHandlesKey(key)) << key;
    // The keys handled are property names, not the names under which the defaults store them:
    // hiresRenderingMode is accepted and HiResColorMode is not.
    EXPECT_FALSE(QNBAppDelegate::delegateHandlesKey("HiResColorMode"));
}

// ---- the print clipboard ----

TEST(PrintClipboard, StartingEmptiesTheTextAndOffersWhatIsPrintedAfterwards)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    // This character is printed before the mode starts. The exact comparison of the text below
    // fails if starting does not discard it.
    PrintClipboards::Current().addToPrintClipboard('X');
    delegate.didEnabledClipboardModeForDoc();
    for (char c : std::string("10 PRINT {HI}\\\r\n"))
        PrintClipboards::Current().addToPrintClipboard(uint8_t(c));

    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->text(), QString("10 PRINT {HI}\\\r\n"));
    const QByteArray rtf = offered->data("text/rtf");
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.toStdString();
    EXPECT_TRUE(rtf.contains("Monaco")) << rtf.toStdString();
    // RTF gives font sizes in half points, so 20 stands for 10 points.
    EXPECT_TRUE(rtf.contains("\\fs20 ")) << "10 points";
    // Braces and backslashes escaped; CR LF is one paragraph.
    EXPECT_TRUE(rtf.contains("10 PRINT \\{HI\\}\\\\\\par\n}")) << rtf.toStdString();
}

TEST(PrintClipboard, AnotherOwnerEndsTheModeOnlyAfterOurOwnOffer)
{
    TestApplication application;
    int ended = 0;
    // The callback holds a reference to the counter, so the counter is declared first and outlives
    // the clipboard object.
    QNBPrintClipboard clipboard([&ended] { ++ended; });
    QGuiApplication::clipboard()->setText("before");
    EXPECT_EQ(ended, 0) << "not printing to the clipboard yet";
    // Starting places our own offer on the system clipboard, which is itself a change of contents.
    // It must not be mistaken for another owner taking over, or the mode would end as soon as it
    // began.
    clipboard.startClipboardMode();
    EXPECT_EQ(ended, 0) << "our own offer";
    QGuiApplication::clipboard()->setText("someone else");
    EXPECT_EQ(ended, 1);
    QGuiApplication::clipboard()->setText("and again");
    EXPECT_EQ(ended, 1) << "the mode ended once";
}

// ---- menu shortcuts ----

namespace {

// The action string serves both as the item's visible text and as the action property under which
// ShortcutsOf files its shortcut, so it has to be unique within a table.
struct ShortcutRow {
    const char* action;
    QKeySequence shortcut;
};

// A menu bar as the shortcut walk meets it: plain items with and without modifiers, the
// three that keep theirs, and a submenu.
QMenuBar* MakeMenuBar(QMainWindow& window, const std::vector<ShortcutRow>& rows)
{
    // The window owns its menu bar, so the returned pointer is valid only as long as the window
    // lives.
    QMenuBar* bar = window.menuBar();
    QMenu* menu = bar->addMenu("Menu");
    QMenu* submenu = menu->addMenu("Sub");
    for (size_t i = 0; i < rows.size(); ++i) {
        // Even rows go into the menu and odd ones into the submenu. OnSave (row 0) is thus on the
        // top level and OnOptionItem (row 1) one level down, so a walk that does not descend
        // misses half the rows.
        QAction* item = (i % 2 ? submenu : menu)->addAction(rows[i].action);
        item->setProperty(kActionProperty, QString(rows[i].action));
        item->setShortcut(rows[i].shortcut);
    }
    return bar;
}

// Maps each action name to its item's primary shortcut, descending into submenus. Items without an
// action property, such as separators, share the empty key. Further shortcuts of an item are not
// recorded, so they need a check of their own.
std::map<std::string, QKeySequence> ShortcutsOf(const QMenuBar& bar)
{
    std::map<std::string, QKeySequence> shortcuts;
    // The walk calls itself, so it needs a named std::function with a declared type; a lambda held
    // in an auto variable could not refer to itself here.
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& items) {
        for (QAction* item : items) {
            if (item->menu())
                walk(item->menu()->actions());
            else
                // Items of one action (New Machine and its tagged kin): the first, which has the shortcut.
                shortcuts.emplace(item->property(kActionProperty).toString().toStdString(), item->shortcut());
        }
    };
    walk(bar.actions());
    return shortcuts;
}

} // namespace

TEST(MenuShortcuts, OnlyCommandKeyShortcutsAreTakenAwayAndTheyComeBackExactly)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    // The Command key is the Super key (Qt's Meta); Ctrl and Alt do not reach the Open-Apple key.
    const std::vector<ShortcutRow> rows = {
        {"OnSave", QKeySequence(Qt::META | Qt::Key_S)},
        {"OnOptionItem", QKeySequence(Qt::META | Qt::ALT | Qt::Key_O)},
        {"OnShiftItem", QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_X)},
        {"OnCtrlShift", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        {"OnCtrlAlt", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)},
        {"OnFunctionKey", QKeySequence(Qt::Key_F5)},
        {"OnNone", QKeySequence()},
        {"onUseCommandAsOpenApple", QKeySequence(Qt::META | Qt::Key_K)},
        {"OnReset", QKeySequence(Qt::META | Qt::Key_R)},
        {"OnRestart", QKeySequence(Qt::META | Qt::Key_T)},
    };
    QMainWindow window;
    QMenuBar* bar = MakeMenuBar(window, rows);
    // An item with a Ctrl+Shift shortcut and a Command one keeps the first.
    QAction* both = bar->actions().front()->menu()->addAction("both");
    both->setProperty(kActionProperty, "OnBoth");
    const QList<QKeySequence> bothShortcuts = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
                                               QKeySequence(Qt::META | Qt::Key_B)};
    both->setShortcuts(bothShortcuts);
    delegate.addMainMenuBar(bar);
    // The snapshot must be taken before the option is turned on, since both the stripped and the
    // restored expectations are derived from it.
    const std::map<std::string, QKeySequence> original = ShortcutsOf(*bar);

    int announced = 0;
    // The observer refers to a local counter, so it is removed by its token at the end of the
    // test, before the counter goes out of scope.
    const uint64_t token = NotificationCenter::Default().AddObserver(
        kUseCommandAsOpenAppleChangedNotification, nullptr, [&announced](const Notification&) { ++announced; });
    delegate.setUseCommandKeyAsOpenApple(true);
    EXPECT_EQ(announced, 1);
    std::map<std::string, QKeySequence> stripped = original;
    stripped["OnSave"] = QKeySequence();
    stripped["OnOptionItem"] = QKeySequence();
    stripped["OnShiftItem"] = QKeySequence();
    EXPECT_EQ(ShortcutsOf(*bar), stripped);
    // ShortcutsOf sees only the first shortcut, which stays in either case. The full list shows
    // that the Command one is gone.
    EXPECT_EQ(both->shortcuts(), QList<QKeySequence>{bothShortcuts.front()});

    // A second walk with the option on leaves the saved shortcuts alone; the stored value
    // changes nothing and announces nothing.
    delegate.updateMenuShortcuts();
    delegate.setUseCommandKeyAsOpenApple(true);
    EXPECT_EQ(announced, 1);

    // An item added meanwhile keeps its own shortcut until the option changes.
    QAction* late = bar->actions().front()->menu()->addAction("late");
    late->setProperty(kActionProperty, "OnLate");
    late->setShortcut(QKeySequence(Qt::META | Qt::Key_L));
    // Damage from the second walk would show here: had it saved the already emptied shortcuts,
    // OnSave would come back with none. The late item has nothing saved and must not be blanked
    // either.
    delegate.setUseCommandKeyAsOpenApple(false);
    EXPECT_EQ(announced, 2);
    std::map<std::string, QKeySequence> restored = original;
    restored["OnLate"] = QKeySequence(Qt::META | Qt::Key_L);
    EXPECT_EQ(ShortcutsOf(*bar), restored);
    EXPECT_EQ(both->shortcuts(), bothShortcuts);
    NotificationCenter::Default().RemoveObserver(token);
}

TEST(MenuShortcuts, TheMainMenusCtrlShiftShortcutsStayWhileCommandIsOpenApple)
{
    DocumentTestKit kit;
    QMainWindow before;
    InstallMainMenu(before, nullptr);
    const std::map<std::string, QKeySequence> shortcuts = ShortcutsOf(*before.menuBar());
    // This keeps the comparisons below from passing on two empty maps.
    ASSERT_EQ(shortcuts.at("newDocument"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));

    // A window opened while the option is on, and one open when it is turned on.
    UserDefaults::Standard().setBool(kCommandKeyIsOpenAppleKey, true);
    QMainWindow window;
    InstallMainMenu(window, nullptr);
    EXPECT_EQ(ShortcutsOf(*window.menuBar()), shortcuts);
    // The stored value goes back to false first, because setting the option to the value already
    // stored does nothing; the next call must be a real change.
    UserDefaults::Standard().setBool(kCommandKeyIsOpenAppleKey, false);
    QNBAppDelegate::qnbAppDelegate()->setUseCommandKeyAsOpenApple(true);
    EXPECT_EQ(ShortcutsOf(*before.menuBar()), shortcuts);
    QNBAppDelegate::qnbAppDelegate()->setUseCommandKeyAsOpenApple(false);
    EXPECT_EQ(ShortcutsOf(*window.menuBar()), shortcuts);
}

// ---- character-set menus ----

TEST(CharacterSetMenu, BuiltInLanguagesInOrderThenTheCustomOnes)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    QMenu menu;
    delegate.SynchronizeCharSetMenu(menu, "OnCharacterSet");
    std::vector<int> tags;
    for (QAction* item : menu.actions())
        tags.push_back(item->property(kTagProperty).toInt());
    // Tags do not follow the positions: the British item, third in the menu, has tag 6.
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 6, 5, 4, 3, 7, 8, 9})) << "nine items, no separator";
    EXPECT_EQ(menu.actions()[2]->text(), QString::fromStdString(LocalizedText("CharSetMenuBritish")));
    EXPECT_EQ(menu.actions()[0]->property(kActionProperty).toString(), "OnCharacterSet");

    // Custom languages: the user's own table beside their character-set pictures.
    const fs::path folder = AppFolders::CharacterSetsFolder();
    fs::create_directories(folder);
    const QVariantMap table = {
        {"Klingon", QVariantMap{{"CharacterSet", "Klingon.tiff"}, {"Icon", "Klingon.png"}}},
        {"Elvish", QVariantMap{{"CharacterSet", "Elvish.tiff"}, {"Icon", "Elvish.png"}}},
    };
    const std::optional<QByteArray> xml = PropertyList::XML(table);
    ASSERT_TRUE(xml);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the menu is synchronized from it.
    std::ofstream(folder / "International.plist", std::ios::binary).write(xml->constData(), xml->size());
    delegate.SynchronizeCharSetMenu(menu, "OnCharacterSet");
    const std::vector<std::string>& custom = delegate.mInternational()->customLanguageKeys();
    ASSERT_EQ(custom, (std::vector<std::string>{"Elvish", "Klingon"}));
    // The same menu is filled a second time, so the count also shows that the old items were
    // replaced: nine built in, a separator and two custom ones make 12, not 21.
    ASSERT_EQ(menu.actions().size(), qsizetype(9 + 1 + custom.size()));
    EXPECT_TRUE(menu.actions()[9]->isSeparator());
    const QString klingon = "Klingon";
    // The name is needed besides the tag, since 1000 with another name finds nothing below.
    // Built-in items take positions 0 to 8, the separator 9, Elvish 10 and Klingon 11.
    const int64_t index = QNBAppDelegate::IndexInMenu(menu, 1000, klingon);
    EXPECT_EQ(index, 11);
    EXPECT_EQ(menu.actions()[qsizetype(index)]->property(kRepresentedObjectProperty).toString(), klingon);
    EXPECT_EQ(menu.actions()[qsizetype(index)]->property(kTagProperty).toInt(), 1000);
    // Position and tag agree here only by the order of the menu: in 1, 2, 6, 5, 4 the tag 4 stands
    // at index 4, while tag 5 stands at index 3.
    EXPECT_EQ(QNBAppDelegate::IndexInMenu(menu, 4, {}), 4) << "German, built in";
    // An item that is not found gives the largest int64_t, not -1, so a caller must compare
    // against that before using the result as an index.
    EXPECT_EQ(QNBAppDelegate::IndexInMenu(menu, 1000, "Vulcan"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(QNBAppDelegate::IndexInMenu(menu, 12, {}), std::numeric_limits<int64_t>::max());
}
