// The real application on an X server, driven as a person drives it: keys and clicks
// through the X server (xdotool), a window manager (openbox), and a session bus of the
// test's own, through which the machine's screen is read (quenby-script). These run only
// as the ctest entry QuenbyOnAnXServer, under xvfb-run; they leave pictures of what they
// saw in the build tree's test-pictures folder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/AppFolders.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestWindowManager.h"

namespace fs = std::filesystem;

namespace {

// Runs a program to its end; its standard output, trimmed (empty when it failed).
QString RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                int* status = nullptr, int limitMs = 30000)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForFinished(limitMs)) {
        tool.kill();
        tool.waitForFinished(3000);
        if (status)
            *status = -1;
        return {};
    }
    if (status)
        *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

void Pause(int milliseconds) { TestApplication::ProcessEventsUntil([] { return false; }, milliseconds); }

bool WaitFor(const std::function<bool()>& condition, int milliseconds)
{
    return TestApplication::ProcessEventsUntil(
        [&] {
            if (condition())
                return true;
            QThread::msleep(100);
            return false;
        },
        milliseconds);
}

// A sound server that takes every connection and never answers, as a stuck sound daemon
// does: PulseAudio's client library then waits for a reply that never comes. Its socket is
// in a folder of its own under /tmp, where the path fits a socket's address.
class StuckSoundServer {
public:
    StuckSoundServer()
    {
        char folder[] = "/tmp/quenby-sound-XXXXXX";
        if (!mkdtemp(folder))
            return;
        mFolder = folder;
        path = (mFolder / "native").string();
        mSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(mSocket, 64) != 0)
            return;
        mThread = std::thread([this] {
            while (!mStop) {
                pollfd waiting{mSocket, POLLIN, 0};
                if (poll(&waiting, 1, 100) <= 0)
                    continue;
                const int connection = accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                mHeld.push_back(connection);
                ++connections;
            }
        });
    }
    ~StuckSoundServer()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        for (const int connection : mHeld)
            close(connection);
        if (mSocket >= 0)
            close(mSocket);
        std::error_code ignored;
        if (!mFolder.empty())
            fs::remove_all(mFolder, ignored);
    }
    bool Listening() const { return mThread.joinable(); }

    std::string path;
    std::atomic<int> connections{0};

private:
    fs::path mFolder;
    int mSocket = -1;
    std::atomic<bool> mStop{false};
    std::vector<int> mHeld; // the server's thread only
    std::thread mThread;
};

// A child process ended by its pid when the test ends.
class XServerChild {
public:
    ~XServerChild() { stop(); }
    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        process.waitForStarted(10000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(3000);
    }
    QProcess process;
};

// ALSA's default output written into a FIFO (the "file" plugin over the null device, set in
// an .asoundrc of its own folder, the HOME the application is given), which the test drains
// until it stops: a sound device that then takes no more sound, as one whose server froze
// while it played, whose writes block.
class BlockingSoundDevice {
public:
    BlockingSoundDevice()
    {
        char folder[] = "/tmp/quenby-alsa-XXXXXX";
        if (!mkdtemp(folder))
            return;
        home = folder;
        const fs::path fifo = home / "sound";
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return;
        std::ofstream(home / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                          << fifo.string() << "\"\n  format \"raw\"\n}\n";
        mFifo = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        mThread = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!mStop) {
                if (!frozen) {
                    const ssize_t count = read(mFifo, buffer.data(), buffer.size());
                    if (count > 0)
                        taken += size_t(count);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~BlockingSoundDevice()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mFifo >= 0)
            close(mFifo);
        std::error_code ignored;
        if (!home.empty())
            fs::remove_all(home, ignored);
    }
    BlockingSoundDevice(const BlockingSoundDevice&) = delete;
    BlockingSoundDevice& operator=(const BlockingSoundDevice&) = delete;

    bool Ready() const { return mFifo >= 0; }

    fs::path home;
    std::atomic<size_t> taken{0};
    std::atomic<bool> frozen{false};

private:
    int mFifo = -1;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// The application on the test's X server: a window manager, a private session bus, the IIe
// ROM in the user's ROM folder, and Quenby.
// One way a user ends the application, and the status it ends with.
struct UserEnd {
    const char* what;
    const char* keys; // none: the signal
    int signal;
    int status;
};

class QuenbyOnAnXServerSlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("QUENBY_TEST_ON_XVFB") != "1" || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "runs as a ctest entry QuenbyOnAnXServer.*, under xvfb-run";
        for (const char* tool : {"xdotool", "openbox", "dbus-daemon"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                if (quenby::test::MissingFixturesFail())
                    FAIL() << tool << " is not installed (scripts/deps/app.txt)";
                GTEST_SKIP() << tool << " is not installed";
            }
        rom = quenby::test::FindFixture("roms/apple2e-enhanced.rom");
        if (rom.empty()) {
            if (quenby::test::MissingFixturesFail())
                FAIL() << "missing fixture roms/apple2e-enhanced.rom";
            GTEST_SKIP() << "missing fixture roms/apple2e-enhanced.rom";
        }
        fs::create_directories(AppFolders::ROMFolder());
        fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2e.rom", fs::copy_options::overwrite_existing);

        environment = QProcessEnvironment::systemEnvironment();
        // The application chooses xcb itself where there is a display.
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("SDL_AUDIODRIVER", "dummy");
        // What is tested is the application's behaviour, not its leaks at exit.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
        windowManager = std::make_unique<TestWindowManager>();
        ASSERT_TRUE(windowManager->problem.isEmpty()) << windowManager->problem.toStdString();

        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString listen =
            !runtime.isEmpty() && runtime.size() < 80 ? "unix:dir=" + runtime : QString("unix:tmpdir=/tmp");
        bus.process.setProcessChannelMode(QProcess::SeparateChannels);
        bus.process.start("dbus-daemon", {"--session", "--nofork", "--print-address", "--address=" + listen});
        ASSERT_TRUE(bus.process.waitForStarted(5000));
        for (int tries = 0; tries < 50 && !bus.process.canReadLine(); ++tries)
            bus.process.waitForReadyRead(100);
        const QString address = QString::fromUtf8(bus.process.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << "the private bus did not start";
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void TearDown() override
    {
        application.stop();
        bus.stop();
        windowManager.reset();
    }

    // Starts Quenby and waits for its machine window and its first machine.
    void StartQuenby(const QStringList& arguments = {})
    {
        application.start(QUENBY_APPLICATION, arguments, environment);
        ASSERT_TRUE(WaitFor([&] { return !Windows().isEmpty(); }, 60000)) << "no window";
        mainWindow = Windows().front();
        ASSERT_TRUE(WaitFor([&] { return Script({"front", "get", "compactTextScreen"}, nullptr, 5000) != "\x01"; },
                            60000))
            << "the machine does not answer on the bus";
        Activate(mainWindow);
    }

    // The visible windows of the application, oldest first.
    QStringList Windows()
    {
        if (application.process.state() == QProcess::NotRunning)
            return {};
        const QString ids = RunTool("xdotool", {"search", "--onlyvisible", "--pid",
                                                QString::number(application.process.processId()), "--name", "."},
                                    environment);
        return ids.isEmpty() ? QStringList() : ids.split('\n');
    }
    // The visible window whose title holds the text, or an empty text.
    QString WindowNamed(const QString& title)
    {
        for (const QString& window : Windows())
            if (RunTool("xdotool", {"getwindowname", window}, environment).contains(title))
                return window;
        return {};
    }

    void Activate(const QString& window)
    {
        RunTool("xdotool", {"windowactivate", "--sync", window}, environment);
        Pause(200);
    }
    // Keys as xdotool names them ("ctrl+shift+o"), to the window that has the focus.
    void Keys(const QStringList& keys)
    {
        QStringList arguments{"key", "--delay", "80"};
        RunTool("xdotool", arguments + keys, environment);
        Pause(300);
    }
    // A click at a point of the window.
    void Click(const QString& window, const QPoint& at)
    {
        RunTool("xdotool", {"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "1"},
                environment);
        Pause(300);
    }
    void Type(const QString& text)
    {
        RunTool("xdotool", {"type", "--delay", "90", text}, environment);
        Pause(300);
    }

    // quenby-script's answer; "\x01" when it failed.
    QString Script(const QStringList& arguments, int* status = nullptr, int limitMs = 30000)
    {
        int result = 0;
        const QString out = RunTool(QUENBY_SCRIPT_CLIENT, arguments, environment, &result, limitMs);
        if (status)
            *status = result;
        return result == 0 ? out : QString("\x01");
    }
    QStringList ScreenRows() { return Script({"front", "get", "compactTextScreen"}).split('\n'); }

    struct Geometry {
        QRect rect;
        bool valid = false;
    };
    Geometry GeometryOf(const QString& window)
    {
        const QString text = RunTool("xdotool", {"getwindowgeometry", "--shell", window}, environment);
        QMap<QString, int> values;
        for (const QString& line : text.split('\n'))
            if (const int equals = line.indexOf('='); equals > 0)
                values[line.left(equals)] = line.mid(equals + 1).toInt();
        Geometry geometry;
        geometry.valid = values.contains("WIDTH");
        geometry.rect = QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
        return geometry;
    }

    // The X server's picture of the window (or of the whole screen), also saved for people
    // to look at.
    QImage Picture(const QString& window, const std::string& name)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage picture;
        if (window.isEmpty()) {
            picture = screen->grabWindow(0).toImage();
        } else {
            picture = screen->grabWindow(WId(window.toULongLong())).toImage();
        }
        const fs::path folder = QUENBY_TEST_PICTURES;
        fs::create_directories(folder);
        picture.save(QString::fromStdString((folder / ("XServer" + name + ".png")).string()));
        return picture;
    }

    // Ends the application as a user does: by keys that ask what to save first, answered
    // "save nothing", or else by a signal. The time from the answer or the signal until the
    // process ended, once it ended within the limit.
    std::optional<std::chrono::steady_clock::duration> EndApplication(const char* keys, int signal, int limitMs)
    {
        if (keys) {
            const int before = int(Windows().size());
            Activate(mainWindow);
            Keys({keys});
            if (!WaitFor([&] { return int(Windows().size()) > before; }, 10000)) {
                ADD_FAILURE() << "no question";
                return std::nullopt;
            }
        }
        const auto asked = std::chrono::steady_clock::now();
        if (keys)
            RunTool("xdotool", {"key", "--delay", "80", "Down", "Down", "Return"}, environment);
        else
            ::kill(pid_t(application.process.processId()), signal);
        if (!application.process.waitForFinished(limitMs))
            return std::nullopt;
        return std::chrono::steady_clock::now() - asked;
    }

    TestApplication testApplication;
    fs::path rom;
    QProcessEnvironment environment;
    std::unique_ptr<TestWindowManager> windowManager;
    XServerChild bus;
    XServerChild application;
    QString mainWindow;
};

// The share of pixels in the rectangle that are not black.
double LitShare(const QImage& picture, const QRect& area)
{
    const QRect inside = area.intersected(picture.rect());
    if (inside.isEmpty())
        return 0;
    int64_t lit = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (picture.pixel(x, y) & 0xFFFFFF)
                ++lit;
    return double(lit) / (double(inside.width()) * inside.height());
}

bool HasRow(const QStringList& rows, const QString& wanted)
{
    return std::any_of(rows.begin(), rows.end(), [&](const QString& row) { return row.trimmed() == wanted; });
}

// Applesoft's prompt, the cursor after it.
bool ShowsPrompt(const QStringList& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const QString& row) { return row.startsWith(']'); });
}

} // namespace

TEST_F(QuenbyOnAnXServerSlow, ShortcutsActFromTheFirstKeyAndNeverTypeIntoTheMachine)
{
    StartQuenby();
    // The empty drive keeps the IIe waiting for a disk until RESET.
    Keys({"ctrl+F12"});
    ASSERT_TRUE(WaitFor([&] { return ShowsPrompt(ScreenRows()); }, 20000)) << ScreenRows().join('\n').toStdString();

    // No menu has been opened. Each command's window comes up at its first key.
    struct Case {
        const char* keys;
        const char* what;
    };
    for (const Case& c : {Case{"ctrl+shift+o", "the diskette panel"}, Case{"ctrl+shift+e", "the configuration sheet"},
                          Case{"ctrl+shift+i", "the inspector"}}) {
        const int before = int(Windows().size());
        Activate(mainWindow);
        Keys({c.keys});
        EXPECT_TRUE(WaitFor([&] { return int(Windows().size()) > before; }, 10000)) << c.what << " did not open";
        Picture({}, std::string("Shortcut") + c.keys);
        // The panel and the sheet close with Escape; the inspector stays.
        if (std::string(c.keys) != "ctrl+shift+i") {
            Keys({"Escape"});
            WaitFor([&] { return int(Windows().size()) == before; }, 10000);
        }
    }

    // Copy's key copies; nothing of it reaches the machine's line.
    Activate(mainWindow);
    Keys({"ctrl+shift+c"});
    Type("PRINT 2");
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return HasRow(ScreenRows(), "2"); }, 10000)) << ScreenRows().join('\n').toStdString();
    EXPECT_FALSE(ScreenRows().join('\n').contains("SYNTAX ERROR"));
    Picture(mainWindow, "ShortcutsMachineWindow");
}

TEST_F(QuenbyOnAnXServerSlow, TheNextKeyReachesTheMachineOnceAMenuCloses)
{
    StartQuenby();
    Keys({"ctrl+F12"});
    ASSERT_TRUE(WaitFor([&] { return ShowsPrompt(ScreenRows()); }, 20000)) << ScreenRows().join('\n').toStdString();

    // The menu bar is the window's top edge; its first title opens the application's menu,
    // a window of its own while it is open.
    const auto openMenu = [&] {
        const int before = int(Windows().size());
        Click(mainWindow, QPoint(25, 10));
        return WaitFor([&] { return int(Windows().size()) > before; }, 10000);
    };
    struct Case {
        const char* what;
        bool opensMenu;
        // Keys that close the menu, or none for a click on the machine's screen.
        const char* keys;
        const char* printed;
    };
    for (const Case& c : {Case{"a menu closed by Escape", true, "Escape", "12"},
                          Case{"a menu closed by a click on the screen", true, nullptr, "34"},
                          Case{"Alt (Open-Apple) pressed and released alone", false, "alt", "56"}}) {
        Activate(mainWindow);
        const int windows = int(Windows().size());
        if (c.opensMenu) {
            ASSERT_TRUE(openMenu()) << c.what << ": no menu opened";
        }
        if (c.keys)
            Keys({c.keys});
        else
            Click(mainWindow, QPoint(GeometryOf(mainWindow).rect.width() / 2, 200));
        ASSERT_TRUE(WaitFor([&] { return int(Windows().size()) == windows; }, 10000)) << c.what << ": stays open";
        // The whole line, from its first key.
        Type(QString("PRINT ") + c.printed);
        Keys({"Return"});
        EXPECT_TRUE(WaitFor([&] { return HasRow(ScreenRows(), c.printed); }, 10000))
            << c.what << ":\n" << ScreenRows().join('\n').toStdString();
    }
    Picture(mainWindow, "KeysAfterMenus");
}

TEST_F(QuenbyOnAnXServerSlow, TheInspectorsVideoWindowShowsTheMachinesScreen)
{
    StartQuenby();
    Keys({"ctrl+F12"});
    ASSERT_TRUE(WaitFor([&] { return ShowsPrompt(ScreenRows()); }, 20000)) << ScreenRows().join('\n').toStdString();
    Type("HOME:PRINT \"QUENBY\"");
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return HasRow(ScreenRows(), "QUENBY"); }, 10000));

    // The inspector: Break, its first button at the window's top left; then the third
    // item of the Actions menu, whose button ends the row at the right, Video.
    Keys({"ctrl+shift+i"});
    ASSERT_TRUE(WaitFor([&] { return !WindowNamed("Inspector").isEmpty(); }, 10000)) << "no inspector";
    const QString inspector = WindowNamed("Inspector");
    Activate(inspector);
    Click(inspector, QPoint(50, 20));
    Pause(1000);
    Click(inspector, QPoint(GeometryOf(inspector).rect.width() - 88, 20));
    Keys({"Down", "Down", "Down", "Return"});
    ASSERT_TRUE(WaitFor([&] { return !WindowNamed("Video").isEmpty(); }, 10000)) << "no video window";
    const QString video = WindowNamed("Video");
    Pause(500);
    Picture(WindowNamed("Inspector"), "InspectorInABreak");
    const QImage picture = Picture(video, "InspectorVideoWindow");
    // The screen's picture fills the window's left part, 560 x 384 inside the margins:
    // text mode, the word and the prompt in light dots on black at the top, black below.
    EXPECT_GT(LitShare(picture, QRect(11, 11, 560, 40)), 0.005) << "the video window is black";
    EXPECT_EQ(LitShare(picture, QRect(15, 120, 540, 250)), 0) << "no machine picture where the screen belongs";
}

TEST_F(QuenbyOnAnXServerSlow, FullScreenShowsThePictureAloneAndComesBack)
{
    StartQuenby();
    Keys({"ctrl+F12"});
    ASSERT_TRUE(WaitFor([&] { return ShowsPrompt(ScreenRows()); }, 20000));
    const QRect windowed = GeometryOf(mainWindow).rect;
    const QImage before = Picture(mainWindow, "BeforeFullScreen");
    // The menu bar, light on the window's top edge.
    ASSERT_GT(LitShare(before, QRect(0, 0, before.width(), 15)), 0.5);

    Keys({"F11"});
    const QSize screen = QGuiApplication::primaryScreen()->size();
    ASSERT_TRUE(WaitFor([&] { return GeometryOf(mainWindow).rect.size() == screen; }, 10000))
        << "the window does not fill the screen";
    Pause(1000);
    const QImage full = Picture({}, "FullScreen");
    // Nothing but the picture: 5 screen pixels per Apple pixel fit 1600 x 1200 (1400 x 960),
    // centred; around it the border is black, no menu bar, toolbar or drawer.
    const int scale = std::min(screen.width() / 280, screen.height() / 192);
    const QRect picture((screen.width() - 280 * scale) / 2, (screen.height() - 192 * scale) / 2, 280 * scale,
                        192 * scale);
    EXPECT_EQ(LitShare(full, QRect(0, 0, screen.width(), picture.top() - 2)), 0) << "something above the picture";
    EXPECT_EQ(LitShare(full, QRect(0, picture.bottom() + 3, screen.width(), screen.height())), 0)
        << "something below the picture";
    EXPECT_GT(LitShare(full, picture), 0) << "no picture";
    // The prompt's bracket, the first character of a row, starts at the picture's left edge
    // at a whole number of pixels per dot.
    int left = screen.width();
    for (int y = picture.top(); y <= picture.bottom(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (full.pixel(x, y) & 0xFFFFFF) {
                left = std::min(left, x);
                break;
            }
    EXPECT_GE(left, picture.left());
    EXPECT_EQ((left - picture.left()) % scale, 0) << "the picture is not on whole pixels per dot";

    Keys({"F11"});
    ASSERT_TRUE(WaitFor([&] { return GeometryOf(mainWindow).rect.size() == windowed.size(); }, 10000))
        << "the window did not come back";
    Pause(1000);
    const QImage after = Picture(mainWindow, "AfterFullScreen");
    EXPECT_GT(LitShare(after, QRect(0, 0, after.width(), 15)), 0.5) << "the menu bar did not come back";
}

TEST_F(QuenbyOnAnXServerSlow, AWindowSizedByHandKeepsItsSizeThroughARestart)
{
    StartQuenby();
    Pause(2500);
    const QRect first = GeometryOf(mainWindow).rect;
    const QSize byHand = first.size() + QSize(150, 70);
    RunTool("xdotool", {"windowsize", mainWindow, QString::number(byHand.width()), QString::number(byHand.height())},
            environment);
    ASSERT_TRUE(WaitFor([&] { return GeometryOf(mainWindow).rect.size() == byHand; }, 10000));
    Pause(500);
    Activate(mainWindow);
    Keys({"ctrl+shift+t"});
    // The restart builds the machine again, with its drawer.
    Pause(3000);
    EXPECT_EQ(GeometryOf(mainWindow).rect.size(), byHand) << "the restart snapped the window back";
    Picture(mainWindow, "SizedByHandAfterRestart");
}

// A sound server that takes the connection and never answers (a stuck sound daemon) holds no
// end: with a try of SDL's default output waiting for the server, closing the last window,
// Quit and SIGTERM each end the application within seconds, with its status.
TEST_F(QuenbyOnAnXServerSlow, ASoundServerThatNeverAnswersHoldsNoEnd)
{
    const UserEnd ends[] = {
        {"closing the last window", "ctrl+shift+w", 0, 0},
        {"Quit", "ctrl+shift+q", 0, 0},
        {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        StuckSoundServer server;
        ASSERT_TRUE(server.Listening()) << std::strerror(errno);
        // SDL's own drivers, as a user's application runs.
        environment.remove("SDL_AUDIODRIVER");
        environment.insert("PULSE_SERVER", QString::fromStdString("unix:" + server.path));
        environment.insert("PIPEWIRE_REMOTE", QString::fromStdString(server.path));
        StartQuenby();
        if (HasFatalFailure())
            return;
        // The machine's speaker has its sound output tried: the try waits for the server.
        ASSERT_TRUE(WaitFor([&] { return server.connections > 0; }, 60000)) << "the sound output was not tried";
        Pause(500);

        const auto took = EndApplication(end.keys, end.signal, 120000);
        ASSERT_TRUE(took) << "no end within two minutes";
        // An end of a few hundred milliseconds, with room for a sanitizer build on a busy
        // machine; the server's reply time-out held it for half a minute or more.
        EXPECT_LT(*took, std::chrono::seconds(10))
            << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms";
        EXPECT_EQ(application.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.process.exitCode(), end.status);
    }
}

// A sound device that stops taking sound while it plays holds SDL's close of it for as long
// as it stays so, which no flag reaches: the end's watch cuts that short, as it does any end
// that hangs, so that Quit and SIGTERM end within its 15 seconds (with status 1 after a quit)
// instead of never.
TEST_F(QuenbyOnAnXServerSlow, ASoundDeviceThatStopsTakingSoundHoldsNoEndPastTheWatch)
{
    const UserEnd ends[] = {
        {"Quit", "ctrl+shift+q", 0, 1},
        {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        BlockingSoundDevice device;
        ASSERT_TRUE(device.Ready()) << std::strerror(errno);
        environment.insert("SDL_AUDIODRIVER", "alsa");
        environment.insert("HOME", QString::fromStdString(device.home.string()));
        StartQuenby();
        if (HasFatalFailure())
            return;
        // Seconds of sound taken: the application's own output plays, not only its check.
        ASSERT_TRUE(WaitFor([&] { return device.taken > 3u * 44100 * 4; }, 60000))
            << "the sound output did not play: " << device.taken << " bytes";
        device.frozen = true;
        Pause(1000);

        const auto took = EndApplication(end.keys, end.signal, 90000);
        ASSERT_TRUE(took) << "no end within a minute and a half";
        // The watch's 15 seconds, with room for a sanitizer build on a busy machine.
        EXPECT_LT(*took, std::chrono::seconds(30))
            << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms";
        EXPECT_EQ(application.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.process.exitCode(), end.status);
    }
}
