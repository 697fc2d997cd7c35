// A walk through the application as a user takes it: the AddressSanitizer build of
// tools/quenby on an X server with a window manager and a session bus of its own. Every
// menu, window and sheet is opened once, a diskette is inserted and booted, the machine is
// saved with its state and opened again, the configuration sheet restarts it, and a serial
// card is wired to a pair of named pipes that a program of the test talks through. The walk
// fails on a crash, a sanitizer's report, or a window that stays black; it saves a picture
// of each window for people to look at (test-pictures/walk-*.png).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/walk/AccessibilityBus.h"
#include "tests/app/walk/RealQuenby.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using quenby::test::AccessibilityBus;
using quenby::test::RealQuenby;
using quenby::test::TestTempDir;
using Node = AccessibilityBus::Node;

namespace {

QString WalkText(const char* key) { return QString::fromStdString(LocalizedText(key)); }

// One walk: the application, its accessible tree, and what went wrong so far.
class ApplicationWalker {
public:
    ApplicationWalker() = default;

    bool Start(const QStringList& arguments = {})
    {
        if (!mQuenby.Start(arguments))
            return false;
        mAccessibility = std::make_unique<AccessibilityBus>(mQuenby.busAddress());
        return mAccessibility->connected();
    }
    RealQuenby& quenby() { return mQuenby; }
    AccessibilityBus& accessibility() { return *mAccessibility; }

    // The application's accessible root, once it registered.
    std::optional<Node> Application(int milliseconds = 60000)
    {
        std::optional<Node> application;
        TestApplication::ProcessEventsUntil(
            [&] {
                application = mAccessibility->Application("Quenby");
                if (!application)
                    QThread::msleep(200);
                return application.has_value();
            },
            milliseconds);
        return application;
    }
    // A top-level window of the application whose name starts with `name`.
    std::optional<Node> Window(const QString& name, int milliseconds = 30000)
    {
        std::optional<Node> window;
        TestApplication::ProcessEventsUntil(
            [&] {
                if (std::optional<Node> application = Application(milliseconds))
                    for (const Node& top : mAccessibility->Children(*application))
                        if (mAccessibility->Name(top).startsWith(name))
                            window = top;
                if (!window)
                    QThread::msleep(200);
                return window.has_value();
            },
            milliseconds);
        return window;
    }

    // The visible windows of our programs (popups included), by X id.
    static QStringList VisibleWindows()
    {
        QStringList all;
        for (const char* program : {"quenby", "diskferry"}) {
            const QString found = RealQuenby::Xdotool({"search", "--onlyvisible", "--class", program});
            if (!found.isEmpty())
                all << found.split('\n');
        }
        return all;
    }
    // Runs what should bring up a window; the new window's X id, or empty (a failure is
    // recorded) when none came.
    QString OpenWindow(const std::string& what, const std::function<void()>& act, int milliseconds = 30000)
    {
        const QStringList before = VisibleWindows();
        act();
        QString opened;
        TestApplication::ProcessEventsUntil(
            [&] {
                for (const QString& window : VisibleWindows())
                    if (!before.contains(window))
                        opened = window;
                if (opened.isEmpty())
                    QThread::msleep(100);
                return !opened.isEmpty();
            },
            milliseconds);
        if (opened.isEmpty()) {
            RealQuenby::SavePicture(RealQuenby::Screen(), "walk-failed-" + std::to_string(++mPictures) + ".png");
            QStringList shown;
            for (const QString& window : VisibleWindows())
                shown << window + " " + RealQuenby::WindowName(window);
            ADD_FAILURE() << what << ": no window came (windows: " << shown.join(", ").toStdString() << ")\n"
                          << mQuenby.ErrorOutput();
        }
        return opened;
    }
    // Looks at a window as it settles: its picture is saved, and it must not stay black.
    void Look(const QString& window, const std::string& name)
    {
        if (window.isEmpty())
            return;
        QImage picture;
        TestApplication::ProcessEventsUntil(
            [&] {
                QThread::msleep(150);
                picture = RealQuenby::Window(window);
                return !RealQuenby::IsBlack(picture);
            },
            8000);
        RealQuenby::SavePicture(picture, "walk-" + std::to_string(++mPictures) + "-" + name + ".png");
        // Where the walk's time goes, in its log.
        std::fprintf(stderr, "[walk %5.1f s] %s\n", double(sWalkClock.elapsed()) / 1000, name.c_str());
        EXPECT_FALSE(RealQuenby::IsBlack(picture)) << name << " stays black";
        Healthy(name);
    }
    // Closes a window as its title bar's close button would (the window manager's Alt+F4),
    // and waits until it is gone.
    void Close(const QString& window, const std::string& name)
    {
        if (window.isEmpty())
            return;
        RealQuenby::Activate(window);
        RealQuenby::Keys("alt+F4");
        Gone(window, name);
    }
    void Gone(const QString& window, const std::string& name)
    {
        EXPECT_TRUE(TestApplication::ProcessEventsUntil(
            [&] {
                QThread::msleep(100);
                return !VisibleWindows().contains(window);
            },
            15000))
            << name << " did not close";
    }
    // Still running, and nothing reported.
    void Healthy(const std::string& after)
    {
        EXPECT_TRUE(mQuenby.Running()) << "Quenby ended after " << after << "\n" << mQuenby.ErrorOutput();
        EXPECT_FALSE(mQuenby.ReportedAFault()) << "after " << after << "\n" << mQuenby.ErrorOutput();
    }

    // Ends Quenby as the desktop does at logout (SIGTERM); once its last window closed it
    // may have ended by itself. Either way it ends cleanly and reported nothing.
    void Stop(bool lastWindowClosed)
    {
        const int status = mQuenby.Stop();
        if (lastWindowClosed)
            EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
        else
            EXPECT_EQ(status, 128 + SIGTERM);
        EXPECT_FALSE(mQuenby.ReportedAFault()) << mQuenby.ErrorOutput();
    }

    // The top-level window of the application that holds a node of the role and name.
    std::optional<Node> WindowHolding(const QString& role, const QString& name, int milliseconds = 10000)
    {
        std::optional<Node> holder;
        TestApplication::ProcessEventsUntil(
            [&] {
                if (std::optional<Node> application = Application())
                    for (const Node& top : mAccessibility->Children(*application))
                        if (mAccessibility->FindNamed(top, role, name, 8))
                            holder = top;
                if (!holder)
                    QThread::msleep(200);
                return holder.has_value();
            },
            milliseconds);
        if (!holder)
            ADD_FAILURE() << "no window holds the " << role.toStdString() << " " << name.toStdString();
        return holder;
    }
    // Clicks a node where the screen shows it.
    bool Click(const std::optional<Node>& node, const std::string& what)
    {
        if (!node) {
            ADD_FAILURE() << what << ": not found";
            return false;
        }
        const QRect place = mAccessibility->Extents(*node);
        if (place.isEmpty()) {
            ADD_FAILURE() << what << ": not on the screen";
            return false;
        }
        RealQuenby::Click(place);
        return true;
    }
    bool ClickButton(const Node& window, const QString& name, const QString& role = "push button")
    {
        return Click(mAccessibility->FindNamed(window, role, name, 10), name.toStdString());
    }
    // Opens the menu of the window's menu bar and clicks its item, as a user does.
    bool ChooseMenuItem(const Node& window, const QString& menu, const QString& item)
    {
        std::optional<Node> title = mAccessibility->FindNamed(window, "menu item", menu, 3);
        if (!Click(title, menu.toStdString()))
            return false;
        std::optional<Node> entry;
        // The menu validates its items as it opens.
        TestApplication::ProcessEventsUntil(
            [&] {
                entry = mAccessibility->FindNamed(*title, "menu item", item, 2);
                return entry && mAccessibility->Enabled(*entry) && !mAccessibility->Extents(*entry).isEmpty();
            },
            5000);
        if (!entry || !mAccessibility->Enabled(*entry)) {
            ADD_FAILURE() << (menu + " > " + item).toStdString() << " is not there or not enabled";
            RealQuenby::Keys("Escape");
            return false;
        }
        return Click(entry, item.toStdString());
    }

    // Opens the machine's configuration sheet with every branch of its outline open: the
    // sheet's X id (empty, with a failure recorded, when it did not come) and its window.
    QString OpenConfigurationSheet(const Node& machine, std::optional<Node>& dialog)
    {
        const QString sheet = OpenWindow("Configuration", [&] { ClickButton(machine, "Configure"); });
        dialog = Window("Configuration");
        if (dialog) {
            const std::vector<Node> items = mAccessibility->FindAll(*dialog, "tree item", 4);
            if (!items.empty()) {
                Click(items.front(), "the first item");
                RealQuenby::Keys("asterisk");
            }
        }
        return sheet;
    }

    // Picks an entry of the window's pop-up (its first combo box) as a user does: a click
    // opens its list, a click on the entry chooses it.
    bool ChooseInPopUp(const Node& window, const QString& entry)
    {
        const std::optional<Node> popUp =
            mAccessibility->Find(window, "combo box", [](const Node&) { return true; }, 12);
        if (!Click(popUp, "the pop-up for " + entry.toStdString()))
            return false;
        std::optional<Node> item;
        // The list is the pop-up's child; its entries have a place once it shows.
        TestApplication::ProcessEventsUntil(
            [&] {
                for (const Node& list : mAccessibility->Children(*popUp))
                    for (const Node& child : mAccessibility->Children(list))
                        if (mAccessibility->Name(child) == entry && !mAccessibility->Extents(child).isEmpty())
                            item = child;
                if (!item)
                    QThread::msleep(100);
                return item.has_value();
            },
            5000);
        if (!item) {
            RealQuenby::Keys("Escape");
            ADD_FAILURE() << "the pop-up has no entry " << entry.toStdString();
            return false;
        }
        return Click(item, entry.toStdString());
    }

    // quenby-script against this run; its output, or nothing when it failed.
    std::optional<QString> Script(const QStringList& arguments, int milliseconds = 90000)
    {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", mQuenby.busAddress());
        client.setProcessEnvironment(environment);
        client.start(QUENBY_SCRIPT_CLIENT, arguments);
        TestApplication::ProcessEventsUntil([&] { return client.state() == QProcess::NotRunning; }, milliseconds);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(3000);
            ADD_FAILURE() << "quenby-script " << arguments.join(' ').toStdString() << " gave no answer";
            return std::nullopt;
        }
        if (client.exitCode() != 0) {
            ADD_FAILURE() << "quenby-script " << arguments.join(' ').toStdString() << ": "
                          << client.readAllStandardError().toStdString();
            return std::nullopt;
        }
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }

    // Types a path into a file dialog's name field and accepts it.
    static void AnswerFileDialog(const QString& dialog, const fs::path& path)
    {
        RealQuenby::Activate(dialog);
        RealQuenby::Keys("ctrl+a");
        RealQuenby::Type(QString::fromStdString(path.string()));
        RealQuenby::Keys("Return");
    }

private:
    RealQuenby mQuenby;
    std::unique_ptr<AccessibilityBus> mAccessibility;
    // Numbered across both runs of the application, in the order they were taken.
    static inline int mPictures = 0;
    static inline QElapsedTimer sWalkClock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
};

// A web server that takes the request and never answers: the download sheet stays up.
class SilentServer {
public:
    SilentServer()
    {
        mServer.listen(QHostAddress::LocalHost);
        QObject::connect(&mServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* connection = mServer.nextPendingConnection())
                mConnections.push_back(connection);
        });
    }
    QString URL(const QString& name) const
    {
        return QString("http://127.0.0.1:%1/%2").arg(mServer.serverPort()).arg(name);
    }

private:
    QTcpServer mServer;
    std::vector<QTcpSocket*> mConnections;
};

// The walk's files: the ROM, a diskette, a host folder, and where the machine is saved.
struct WalkFiles {
    fs::path diskette;
    fs::path dosFolder;
    fs::path saved;
};

// Opens a menu of the window's menu bar, saves its picture and closes it again.
void LookAtMenu(ApplicationWalker& walker, const Node& window, const QString& title, const std::string& name)
{
    const QString menu = walker.OpenWindow("the menu " + title.toStdString(), [&] {
        walker.Click(walker.accessibility().FindNamed(window, "menu item", title, 3), title.toStdString());
    });
    walker.Look(menu, name);
    RealQuenby::Keys("Escape");
    if (!menu.isEmpty())
        walker.Gone(menu, "the menu " + title.toStdString());
}

void WalkMenus(ApplicationWalker& walker, const Node& machine)
{
    AccessibilityBus& accessibility = walker.accessibility();
    const std::optional<Node> bar = accessibility.Find(machine, "menu bar", [](const Node&) { return true; }, 3);
    ASSERT_TRUE(bar) << "the machine window has no menu bar";
    for (const Node& menu : accessibility.Children(*bar)) {
        const QString name = accessibility.Name(menu);
        LookAtMenu(walker, machine, name, "menu-" + name.toStdString());
    }
}

void WalkApplicationWindows(ApplicationWalker& walker, const Node& machine)
{
    const QString about = walker.OpenWindow("About", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuApplication"), WalkText("MenuAbout"));
    });
    walker.Look(about, "about");
    walker.Close(about, "About");
    const QString preferences = walker.OpenWindow("Preferences", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuApplication"), WalkText("MenuPreferences"));
    });
    walker.Look(preferences, "preferences");
    walker.Close(preferences, "Preferences");
}

void WalkConfigurationSheet(ApplicationWalker& walker, const Node& machine)
{
    AccessibilityBus& accessibility = walker.accessibility();
    const QString sheet = walker.OpenWindow("Configuration", [&] { walker.ClickButton(machine, "Configure"); });
    walker.Look(sheet, "configuration-sheet");
    if (std::optional<Node> dialog = walker.Window("Configuration")) {
        // Every branch open, then each item once.
        std::vector<Node> items = accessibility.FindAll(*dialog, "tree item", 4);
        if (!items.empty()) {
            walker.Click(items.front(), "the first item");
            RealQuenby::Keys("asterisk");
            // The key reaches the sheet a moment later on a busy machine, and the rows it opens
            // replace those the bus offered before: the items are taken once every one of
            // them has its place on the screen.
            TestApplication::ProcessEventsUntil(
                [&] {
                    items = accessibility.FindAll(*dialog, "tree item", 4);
                    return items.size() > 10 && std::all_of(items.begin(), items.end(), [&](const Node& item) {
                               return !accessibility.Extents(item).isEmpty();
                           });
                },
                5000);
        }
        EXPECT_GT(items.size(), 10u) << "the component tree";
        int editor = 0;
        for (const Node& item : items) {
            walker.Click(item, accessibility.Name(item).toStdString());
            TestApplication::ProcessEventsUntil([] { return false; }, 100);
            walker.Look(sheet, "editor-" + std::to_string(++editor));
        }
        walker.ClickButton(*dialog, WalkText("CancelButtonText"));
    }
    walker.Gone(sheet, "the configuration sheet");
}

void WalkDrawers(ApplicationWalker& walker, const Node& machine, const QString& machineWindow)
{
    walker.ClickButton(machine, "Performance");
    TestApplication::ProcessEventsUntil([] { return false; }, 1500);
    walker.Look(machineWindow, "performance-drawer");
    walker.ClickButton(machine, "Performance");
    // The devices drawer closes and opens again.
    walker.ChooseMenuItem(machine, WalkText("MenuDisplay"), WalkText("MenuTextHideDevices"));
    TestApplication::ProcessEventsUntil([] { return false; }, 800);
    walker.Look(machineWindow, "devices-drawer-closed");
    walker.ChooseMenuItem(machine, WalkText("MenuDisplay"), WalkText("MenuTextShowDevices"));
    TestApplication::ProcessEventsUntil([] { return false; }, 800);
    walker.Look(machineWindow, "devices-drawer");
}

void WalkPrinterOutput(ApplicationWalker& walker, const Node& machine)
{
    AccessibilityBus& accessibility = walker.accessibility();
    const std::optional<Node> printer = accessibility.Find(
        machine, "push button", [&](const Node& node) { return accessibility.Description(node).startsWith("Slot 1"); },
        8);
    // A click takes the printer off line and shows what it printed.
    const QString output = walker.OpenWindow("the printer's output", [&] { walker.Click(printer, "the printer"); });
    walker.Look(output, "printer-output");
    walker.Close(output, "the printer's output");
    // Closing the output puts the printer on line again.
    EXPECT_TRUE(TestApplication::ProcessEventsUntil(
        [&] { return accessibility.Description(*printer).contains(", on line."); }, 5000))
        << accessibility.Description(*printer).toStdString();
}

void WalkInspector(ApplicationWalker& walker, const Node& machine)
{
    AccessibilityBus& accessibility = walker.accessibility();
    const QString inspector = walker.OpenWindow("the inspector", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuMachine"), WalkText("MenuShowInspector"));
    });
    walker.Look(inspector, "inspector");
    const std::optional<Node> window = walker.Window("Inspector");
    ASSERT_TRUE(window);
    walker.ClickButton(*window, "Break");
    TestApplication::ProcessEventsUntil([] { return false; }, 1000);
    walker.Look(inspector, "inspector-break");
    // The Actions button's menu shows its windows; in a break each of its first eight
    // items opens one (the ninth is a setting). Its menu is reached by the keyboard.
    const std::optional<Node> actions = accessibility.FindNamed(*window, "button menu", "Actions", 6);
    QStringList opened;
    for (int item = 1; item <= 8; ++item) {
        const QString shown = walker.OpenWindow("the inspector's window " + std::to_string(item), [&] {
            walker.Click(actions, "Actions");
            for (int down = 0; down < item; ++down)
                RealQuenby::Keys("Down");
            RealQuenby::Keys("Return");
        });
        if (shown.isEmpty())
            continue;
        opened << RealQuenby::WindowName(shown);
        walker.Look(shown, "inspector-window-" + std::to_string(item));
        if (RealQuenby::WindowName(shown).startsWith("Video")) {
            // Its picture is the machine's screen, 560 x 384 inside the window's margins: the
            // IIe waiting for a diskette shows its name on the top line, black below.
            const QImage screen = RealQuenby::Window(shown).copy(11, 11, 560, 384);
            EXPECT_FALSE(RealQuenby::IsBlack(screen)) << "the inspector's video window shows a black picture";
        }
        walker.Close(shown, "the inspector's window " + std::to_string(item));
    }
    opened.removeDuplicates();
    EXPECT_EQ(opened.size(), 8) << opened.join(", ").toStdString();
    walker.ClickButton(*window, "Resume");
    walker.Close(inspector, "the inspector");
}

void WalkDiskWindows(ApplicationWalker& walker, const Node& machine, const WalkFiles& files)
{
    AccessibilityBus& accessibility = walker.accessibility();
    const QString search = walker.OpenWindow("the disk search", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuDisks"), WalkText("MenuSearchDiskImages"));
    });
    walker.Look(search, "disk-search-no-index");
    if (std::optional<Node> window = walker.Window(WalkText("DiskSearchTitle"))) {
        // Our own indexer, found beside the application, reads the home folder.
        walker.ClickButton(*window, WalkText("DiskSearchBuildIndexButton"));
        EXPECT_TRUE(TestApplication::ProcessEventsUntil(
            [&] {
                QThread::msleep(200);
                return fs::exists(fs::path(AppFolders::HomeFolder()) / ".cache/Quenby/DiskIndex.sqlite") &&
                       !accessibility.FindNamed(*window, "label", WalkText("DiskSearchIndexing"), 6);
            },
            60000));
        TestApplication::ProcessEventsUntil([] { return false; }, 1500);
        walker.Look(search, "disk-search");
    }
    walker.Close(search, "the disk search");

    const QString folderPanel = walker.OpenWindow("the folder panel of the DOS types", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuDisks"), WalkText("MenuAssignDOSTypes"));
    });
    walker.Look(folderPanel, "dos-types-folder-panel");
    const QString mapping = walker.OpenWindow("the DOS type mapping", [&] {
        ApplicationWalker::AnswerFileDialog(folderPanel, files.dosFolder);
    });
    walker.Look(mapping, "dos-type-mapping");
    walker.Close(mapping, "the DOS type mapping");

    const QString properties = walker.OpenWindow("the disk properties", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuDisks"), WalkText("MenuSetDiskProperties"));
    });
    walker.Look(properties, "disk-properties");
    RealQuenby::Activate(properties);
    RealQuenby::Keys("Escape");
    walker.Gone(properties, "the disk properties");

    // The download sheet, over a server that never answers; Cancel ends it.
    SilentServer server;
    QProcess download;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", walker.quenby().busAddress());
    download.setProcessEnvironment(environment);
    const QString sheet = walker.OpenWindow("the download sheet", [&] {
        download.start(QUENBY_SCRIPT_CLIENT,
                       {"app", "insertURL", server.URL("game.dsk"), "TargetDevice=front/device/S6D2"});
    });
    walker.Look(sheet, "download-sheet");
    if (std::optional<Node> window = walker.WindowHolding("push button", WalkText("CancelButtonText")))
        walker.ClickButton(*window, WalkText("CancelButtonText"));
    walker.Gone(sheet, "the download sheet");
    TestApplication::ProcessEventsUntil([&] { return download.state() == QProcess::NotRunning; }, 20000);

    // Diskferry, our helper, found beside the application. A program of its own starts and
    // ends far more slowly than a window of Quenby's opens and closes, the more so under the
    // sanitizers (its end runs the leak check) on a busy host: it is given minutes.
    const QString diskferry = walker.OpenWindow(
        "Diskferry",
        [&] { walker.ChooseMenuItem(machine, WalkText("MenuDisks"), WalkText("MenuExchangeDiskettes")); }, 120000);
    walker.Look(diskferry, "diskferry");
    const QString diskferryProcess = RealQuenby::Xdotool({"getwindowpid", diskferry});
    walker.Close(diskferry, "Diskferry");
    if (!diskferryProcess.isEmpty()) {
        const pid_t process = pid_t(diskferryProcess.toInt());
        TestApplication::ProcessEventsUntil([&] { return ::kill(process, 0) != 0; }, 60000);
        EXPECT_NE(::kill(process, 0), 0) << "Diskferry goes with its window";
        if (::kill(process, 0) == 0)
            ::kill(process, SIGTERM);
    }

    // Without a game controller the game-controller window cannot open: its command says so
    // by being disabled.
    if (std::optional<Node> title = accessibility.FindNamed(machine, "menu item", WalkText("MenuDisks"), 3)) {
        walker.Click(title, "Disks");
        TestApplication::ProcessEventsUntil([] { return false; }, 500);
        const std::optional<Node> gamePads =
            accessibility.FindNamed(*title, "menu item", WalkText("MenuConfigureGameController"), 2);
        ASSERT_TRUE(gamePads);
        EXPECT_FALSE(accessibility.Enabled(*gamePads));
        RealQuenby::Keys("Escape");
    }
}

void BootADiskette(ApplicationWalker& walker, const Node& machine, const QString& machineWindow, const WalkFiles& files)
{
    const QString panel = walker.OpenWindow("the diskette panel", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuDisks"), WalkText("MenuLoadDisk"));
    });
    walker.Look(panel, "insert-diskette-panel");
    ApplicationWalker::AnswerFileDialog(panel, files.diskette);
    walker.Gone(panel, "the diskette panel");
    // The IIe waited for a diskette: DOS 3.3 starts from it.
    EXPECT_TRUE(walker.Script({"--timeout", "90", "front", "waitForText", "]"}));
    walker.Script({"app", "typeLine", "CATALOG"});
    EXPECT_TRUE(walker.Script({"--timeout", "60", "front", "waitForText", "HELLO"}));
    RealQuenby::Activate(machineWindow);
    walker.Look(machineWindow, "booted");
}

void SaveWithState(ApplicationWalker& walker, const Node& machine, const QString& machineWindow, const WalkFiles& files)
{
    const QString question = walker.OpenWindow("the question before closing", [&] {
        walker.ChooseMenuItem(machine, WalkText("MenuFile"), WalkText("MenuClose"));
    });
    walker.Look(question, "save-question");
    if (std::optional<Node> window = walker.WindowHolding("radio button", WalkText("SaveStateAndConfig"))) {
        walker.ClickButton(*window, WalkText("SaveStateAndConfig"), "radio button");
        const QString savePanel =
            walker.OpenWindow("the save panel", [&] { walker.ClickButton(*window, WalkText("OKButtonText")); });
        walker.Look(savePanel, "save-panel");
        ApplicationWalker::AnswerFileDialog(savePanel, files.saved);
    }
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return fs::exists(files.saved); }, 30000));
    walker.Gone(machineWindow, "the machine window");
}

void RestartFromTheSheet(ApplicationWalker& walker, const Node& machine, const QString& machineWindow)
{
    AccessibilityBus& accessibility = walker.accessibility();
    std::optional<Node> dialog;
    const QString sheet = walker.OpenConfigurationSheet(machine, dialog);
    if (dialog) {
        // A faster processor takes a new machine: the sheet's button says Restart.
        walker.Click(accessibility.FindNamed(*dialog, "tree item", "Processor", 4), "Processor");
        TestApplication::ProcessEventsUntil([] { return false; }, 500);
        walker.ClickButton(*dialog, "Faster", "radio button");
        // The speed field follows the button.
        RealQuenby::Keys("Tab");
        RealQuenby::Keys("ctrl+a");
        RealQuenby::Type("2");
        RealQuenby::Keys("Tab");
        TestApplication::ProcessEventsUntil([] { return false; }, 500);
        walker.Look(sheet, "restart-warning");
        walker.ClickButton(*dialog, WalkText("RestartButtonText"));
    }
    walker.Gone(sheet, "the configuration sheet");
    // The machine is built again and runs.
    TestApplication::ProcessEventsUntil([] { return false; }, 3000);
    EXPECT_TRUE(walker.Script({"front", "get", "computerType"}));
    walker.Look(machineWindow, "restarted");
}

// The program at the other end of a serial card's named pipes: it opens "IN" for writing
// once the machine reads it, then "OUT" for reading, as the emulator expects.
class PipePeer {
public:
    explicit PipePeer(const fs::path& folder)
    {
        TestApplication::ProcessEventsUntil(
            [&] {
                mIn = ::open((folder / "IN").c_str(), O_WRONLY | O_NONBLOCK);
                if (mIn < 0)
                    QThread::msleep(100);
                return mIn >= 0;
            },
            30000);
        if (mIn >= 0)
            mOut = ::open((folder / "OUT").c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~PipePeer()
    {
        if (mIn >= 0)
            ::close(mIn);
        if (mOut >= 0)
            ::close(mOut);
    }
    PipePeer(const PipePeer&) = delete;
    PipePeer& operator=(const PipePeer&) = delete;

    bool Connected() const { return mIn >= 0 && mOut >= 0; }
    bool Write(const std::string& text) const { return ::write(mIn, text.data(), text.size()) == ssize_t(text.size()); }
    // Waits until what came out of "OUT" (without bit 7) holds the text; all of it.
    std::string ReadUntil(const std::string& wanted, int milliseconds)
    {
        TestApplication::ProcessEventsUntil(
            [&] {
                char buffer[256];
                const ssize_t count = ::read(mOut, buffer, sizeof buffer);
                for (ssize_t i = 0; i < count; ++i)
                    mRead.push_back(char(buffer[i] & 0x7F));
                if (count <= 0)
                    QThread::msleep(50);
                return mRead.find(wanted) != std::string::npos;
            },
            milliseconds);
        return mRead;
    }

private:
    int mIn = -1;
    int mOut = -1;
    std::string mRead;
};

// A Super Serial Card wired to a program of the host, as a user does it: the card goes into
// slot 2 and its connection to the named pipes in the folder its editor proposes; after the
// restart what BASIC prints after PR#2 comes out of "OUT", and what the program writes into
// "IN" is typed through IN#2. The card runs our own firmware (the ROM folder holds no ssc.rom).
void WireASerialCardToThePipes(ApplicationWalker& walker, const Node& machine, const QString& machineWindow)
{
    AccessibilityBus& accessibility = walker.accessibility();
    fs::path folder;
    std::optional<Node> dialog;
    const QString sheet = walker.OpenConfigurationSheet(machine, dialog);
    if (dialog) {
        const QString slot2 = QString::fromStdString(Format(LocalizedFormat("CfgSlot"), 2));
        walker.Click(accessibility.FindNamed(*dialog, "tree item", slot2, 4), "slot 2");
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        walker.ChooseInPopUp(*dialog, WalkText("CfgCardType13"));
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        walker.Click(accessibility.FindNamed(*dialog, "tree item", WalkText("CfgNoSerialDevice"), 4),
                     "the card's connection");
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        walker.ChooseInPopUp(*dialog, WalkText("UnixFilesSerialPortMenuItemTitle"));
        TestApplication::ProcessEventsUntil([] { return false; }, 300);
        const std::optional<Node> field = accessibility.Find(
            *dialog, "", [&](const Node& node) { return accessibility.Text(node).contains("-slot2"); }, 12);
        if (field)
            folder = accessibility.Text(*field).toStdString();
        walker.Look(sheet, "serial-device-editor");
        walker.ClickButton(*dialog, WalkText("RestartButtonText"));
    }
    walker.Gone(sheet, "the configuration sheet");
    ASSERT_FALSE(folder.empty()) << "the editor shows no folder of pipes";

    PipePeer peer(folder);
    ASSERT_TRUE(peer.Connected()) << "the machine never opened the pipes in " << folder;
    // The new machine looks for a diskette it no longer has; Reset stops it in BASIC.
    walker.Script({"front", "reset"});
    EXPECT_TRUE(walker.Script({"--timeout", "60", "front", "waitForText", "]"}));
    walker.Script({"app", "typeLine", "PR#2"});
    walker.Script({"app", "typeLine", "PRINT \"HELLO\""});
    const std::string printed = peer.ReadUntil("\rHELLO", 30000);
    EXPECT_NE(printed.find("\rHELLO"), std::string::npos) << "out of OUT: " << printed;
    walker.Script({"app", "typeLine", "PR#0"});
    walker.Script({"app", "typeLine", "IN#2"});
    TestApplication::ProcessEventsUntil([] { return false; }, 500);
    EXPECT_TRUE(peer.Write("PRINT 6*7\r"));
    EXPECT_TRUE(walker.Script({"--timeout", "30", "front", "waitForText", "42"}));
    EXPECT_TRUE(peer.Write("IN#0\r"));
    RealQuenby::Activate(machineWindow);
    walker.Look(machineWindow, "serial-pipes");
}

} // namespace

TEST(ApplicationWalkSlow, EveryWindowOnceAndAMachineThroughItsLife)
{
    if (const std::string missing = RealQuenby::MissingForAnXServer(); !missing.empty())
        GTEST_SKIP() << missing;
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    TestApplication application;
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2e.rom");
    // The user's disks, in the home folder that the disk index covers.
    const fs::path disks = fs::path(AppFolders::HomeFolder()) / "Disks";
    fs::create_directories(disks);
    WalkFiles files{disks / "master.dsk", disks / "Folder", disks / "Walk.qnb"};
    fs::copy_file(master, files.diskette);
    fs::permissions(files.diskette, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    fs::create_directories(files.dosFolder);
    std::ofstream(files.dosFolder / "NOTES") << "A text file.\n";

    {
        ApplicationWalker walker;
        ASSERT_TRUE(walker.Start()) << "Quenby or the accessibility bus did not start";
        const std::optional<Node> machine = walker.Window("Untitled");
        ASSERT_TRUE(machine) << walker.quenby().ErrorOutput();
        const QString machineWindow = RealQuenby::WaitForWindow("Apple IIe");
        ASSERT_FALSE(machineWindow.isEmpty());
        RealQuenby::Activate(machineWindow);
        walker.Look(machineWindow, "machine-window");

        WalkMenus(walker, *machine);
        WalkApplicationWindows(walker, *machine);
        WalkConfigurationSheet(walker, *machine);
        WalkDrawers(walker, *machine, machineWindow);
        WalkPrinterOutput(walker, *machine);
        WalkInspector(walker, *machine);
        WalkDiskWindows(walker, *machine, files);
        BootADiskette(walker, *machine, machineWindow, files);
        SaveWithState(walker, *machine, machineWindow, files);

        walker.Healthy("saving");
        walker.Stop(true);
    }

    // Opened again, the machine goes on where it was saved: the catalog is on its screen.
    ApplicationWalker reopened;
    ASSERT_TRUE(reopened.Start({QString::fromStdString(files.saved.string())}));
    const std::optional<Node> machine = reopened.Window("Walk");
    ASSERT_TRUE(machine) << reopened.quenby().ErrorOutput();
    const QString machineWindow = RealQuenby::WaitForWindow("Walk");
    EXPECT_TRUE(reopened.Script({"--timeout", "30", "front", "waitForText", "HELLO"}));
    reopened.Look(machineWindow, "reopened");

    RestartFromTheSheet(reopened, *machine, machineWindow);
    WireASerialCardToThePipes(reopened, *machine, machineWindow);

    reopened.Stop(false);
}

namespace {

// Where the machine's screen view is: the window's child whose place has the picture's
// shape (572 by 396 bounds units, border included) at whatever size the window shows it.
QRect ScreenViewPlace(AccessibilityBus& accessibility, const Node& machine)
{
    for (const Node& child : accessibility.Children(machine)) {
        const QRect place = accessibility.Extents(child);
        if (!place.isEmpty() && std::abs(place.width() * 396 - place.height() * 572) < 572 * 2)
            return place;
    }
    return {};
}

// Whether Applesoft reads paddles 0 and 1 as expected ("0/0.") once the pointer moved to
// the point. Each reading is numbered, so that an earlier one still on the screen is never
// taken for it.
bool PaddlesRead(ApplicationWalker& walker, const QPoint& pointer, const QString& expected)
{
    static int readings = 0;
    const QString number = "N" + QString::number(++readings) + ":";
    RealQuenby::Xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    walker.Script({"app", "typeLine", "HOME:?\"" + number + "\";PDL(0);\"/\";PDL(1);\".\""});
    return walker.Script({"--timeout", "20", "front", "waitForText", number + expected}).has_value();
}

} // namespace

// Paddles by mouse as a user meets them: the Machine menu's item switches them on, the
// pointer over the screen drags both paddles from end to end as Applesoft reads them, and
// a held mouse button is push button 0; switched off, the pointer moves nothing. The keys
// still reach the machine after the menu, and a Restart keeps the switch. Saved with the
// machine's state and opened again, the machine comes back with the paddles on the mouse.
TEST(ApplicationWalkSlow, ThePointerMovesThePaddlesOnceTheMachineMenuSaysSo)
{
    if (const std::string missing = RealQuenby::MissingForAnXServer(); !missing.empty())
        GTEST_SKIP() << missing;
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    TestApplication application;
    // The walks of one run share a home: the ROM may be there already.
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2e.rom", fs::copy_options::overwrite_existing);
    const WalkFiles files{{}, {}, fs::path(AppFolders::HomeFolder()) / "Paddles.qnb"};
    const QString machineMenu = WalkText("MenuMachine");
    const QString item = WalkText("MenuGameIOByMouse");
    // The view's bottom-right pixel, then its top-left one: opposite corners drag the
    // aperture (half the view) so that both paddles reach their ends, wherever it was.
    const auto cornerToCorner = [](ApplicationWalker& walker, const QRect& screen, const std::string& when) {
        EXPECT_TRUE(PaddlesRead(walker, screen.bottomRight(), "255/255.")) << when;
        EXPECT_TRUE(PaddlesRead(walker, screen.topLeft(), "0/0.")) << when;
    };

    {
        ApplicationWalker walker;
        ASSERT_TRUE(walker.Start()) << "Quenby or the accessibility bus did not start";
        const std::optional<Node> machine = walker.Window("Untitled");
        ASSERT_TRUE(machine) << walker.quenby().ErrorOutput();
        const QString machineWindow = RealQuenby::WaitForWindow("Apple IIe");
        ASSERT_FALSE(machineWindow.isEmpty());
        RealQuenby::Activate(machineWindow);
        // The empty drive keeps the IIe waiting for a diskette until RESET.
        walker.Script({"front", "reset"});
        ASSERT_TRUE(walker.Script({"--timeout", "60", "front", "waitForText", "]"}));
        const QRect screen = ScreenViewPlace(walker.accessibility(), *machine);
        ASSERT_FALSE(screen.isEmpty()) << "the machine window shows no screen";

        LookAtMenu(walker, *machine, machineMenu, "paddles-machine-menu-off");
        ASSERT_TRUE(walker.ChooseMenuItem(*machine, machineMenu, item));
        cornerToCorner(walker, screen, "switched on");
        // The left mouse button is push button 0 (the configuration's default).
        RealQuenby::Xdotool({"mousedown", "1"});
        walker.Script({"app", "typeLine", "HOME:?\"BUTTON:\";PEEK(49249)>127"});
        EXPECT_TRUE(walker.Script({"--timeout", "20", "front", "waitForText", "BUTTON:1"}));
        RealQuenby::Xdotool({"mouseup", "1"});
        LookAtMenu(walker, *machine, machineMenu, "paddles-machine-menu-on");

        // Typed by the user's keys, after the menus.
        RealQuenby::Activate(machineWindow);
        RealQuenby::Type("HOME:PRINT 6*7");
        RealQuenby::Keys("Return");
        EXPECT_TRUE(walker.Script({"--timeout", "20", "front", "waitForText", "42"})) << "the keys do not reach the machine";

        // Restarted, the machine's paddles still follow the pointer.
        walker.ChooseMenuItem(*machine, machineMenu, WalkText("MenuRestart"));
        TestApplication::ProcessEventsUntil([] { return false; }, 2000);
        walker.Script({"front", "reset"});
        ASSERT_TRUE(walker.Script({"--timeout", "60", "front", "waitForText", "]"}));
        cornerToCorner(walker, screen, "after the Restart");
        walker.Look(machineWindow, "paddles-on");

        // Off: the pointer leaves the paddles where they are.
        ASSERT_TRUE(walker.ChooseMenuItem(*machine, machineMenu, item));
        EXPECT_TRUE(PaddlesRead(walker, screen.bottomRight(), "0/0.")) << "switched off";
        // On again, and saved so.
        ASSERT_TRUE(walker.ChooseMenuItem(*machine, machineMenu, item));
        SaveWithState(walker, *machine, machineWindow, files);
        walker.Healthy("saving");
        walker.Stop(true);
    }

    ApplicationWalker reopened;
    ASSERT_TRUE(reopened.Start({QString::fromStdString(files.saved.string())}));
    const std::optional<Node> machine = reopened.Window("Paddles");
    ASSERT_TRUE(machine) << reopened.quenby().ErrorOutput();
    const QString machineWindow = RealQuenby::WaitForWindow("Paddles");
    RealQuenby::Activate(machineWindow);
    EXPECT_TRUE(reopened.Script({"--timeout", "30", "front", "waitForText", "]"}));
    const QRect screen = ScreenViewPlace(reopened.accessibility(), *machine);
    ASSERT_FALSE(screen.isEmpty());
    cornerToCorner(reopened, screen, "reopened");
    LookAtMenu(reopened, *machine, machineMenu, "paddles-machine-menu-reopened");
    reopened.Stop(false);
}
