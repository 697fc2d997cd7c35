#pragma once

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestWindowManager.h"

namespace quenby::test {

// The application as a user meets it: tools/quenby started on the X server the test runs
// on (xvfb-run), under a window manager (openbox when none runs), with a session bus of its
// own and the test's private home; xdotool stands for the user's hands and the test's own
// connection to the X server for the user's eyes (pictures of the screen, the clipboard).
class RealQuenby {
public:
    // The ...Slow cases that use it run on an X server only, under xvfb-run (see
    // tests/app/CMakeLists.txt), with xdotool for the user's hands and the accessibility
    // bus's launcher: what is missing for that, empty when nothing is. The cases skip with
    // it; tools are no fixtures, so CI=true does not turn the skip into a failure.
    static std::string MissingForAnXServer()
    {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariable("DISPLAY").isEmpty())
            return "runs on an X server only, as the test <suite>.OnAnXServer (xvfb-run)";
        std::string missing;
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            missing += " xdotool";
        // Windows are activated and closed through the window manager.
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            missing += " openbox";
        // xprop tells when the window manager has taken the screen.
        if (QStandardPaths::findExecutable("xprop").isEmpty())
            missing += " x11-utils";
        if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher") &&
            QStandardPaths::findExecutable("at-spi-bus-launcher").isEmpty())
            missing += " at-spi2-core";
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            missing += " dbus-daemon";
        return missing.empty() ? std::string() : "needs" + missing + " (scripts/deps/app.txt)";
    }

    RealQuenby()
    {
        mBus = std::make_unique<PrivateSessionBus>();
        mWindowManager = std::make_unique<TestWindowManager>();
    }
    ~RealQuenby()
    {
        Stop();
        mWindowManager.reset();
    }
    RealQuenby(const RealQuenby&) = delete;
    RealQuenby& operator=(const RealQuenby&) = delete;

    QString busAddress() const { return mBus->address; }

    bool Start(const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", mBus->address);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("SDL_AUDIODRIVER", "dummy");
        // libxkbcommon-x11 hands strndup names that are not terminated within the length it
        // gives; the strict string checks would read past them.
        environment.insert("ASAN_OPTIONS", "strict_string_checks=0:detect_leaks=1:abort_on_error=0");
        environment.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" +
                                                                  (SourceDir() / "cmake/lsan.supp").string() +
                                                                  ":print_suppressions=0"));
        environment.insert("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1");
        // Its widgets on the accessibility bus, where the walk finds them by name.
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        mQuenby.setProcessEnvironment(environment);
        mErrorLog = TestTempDir() / "quenby-stderr.txt";
        mQuenby.setStandardErrorFile(QString::fromStdString(mErrorLog.string()), QIODevice::Append);
        mQuenby.setStandardOutputFile(QProcess::nullDevice());
        mQuenby.start(QUENBY_APPLICATION, arguments);
        return mQuenby.waitForStarted(10000);
    }

    bool Running() const { return mQuenby.state() != QProcess::NotRunning; }

    // Ends it as the desktop does at logout (SIGTERM): its exit status, -1 when it crashed
    // or had to be killed.
    int Stop(int milliseconds = 30000)
    {
        if (mQuenby.state() == QProcess::NotRunning)
            return mQuenby.exitStatus() == QProcess::NormalExit ? mQuenby.exitCode() : -1;
        ::kill(pid_t(mQuenby.processId()), SIGTERM);
        if (!mQuenby.waitForFinished(milliseconds)) {
            mQuenby.kill();
            mQuenby.waitForFinished(5000);
            return -1;
        }
        return mQuenby.exitStatus() == QProcess::NormalExit ? mQuenby.exitCode() : -1;
    }

    // Waits (serving the test's own events) until it ended by itself.
    bool WaitUntilEnded(int milliseconds)
    {
        return TestApplication::ProcessEventsUntil([this] { return !Running(); }, milliseconds);
    }

    // Everything it wrote on stderr so far: Qt's warnings, the sanitizers' reports.
    std::string ErrorOutput() const
    {
        std::ifstream in(mErrorLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A sanitizer's report or a crash in that output.
    bool ReportedAFault() const
    {
        const std::string output = ErrorOutput();
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                 "AddressSanitizer:DEADLYSIGNAL", "SUMMARY: UndefinedBehaviorSanitizer"})
            if (output.find(mark) != std::string::npos)
                return true;
        return false;
    }

    // xdotool with the arguments: its output, trimmed (empty when it failed).
    static QString Xdotool(const QStringList& arguments, int milliseconds = 10000)
    {
        QProcess tool;
        QElapsedTimer took;
        took.start();
        tool.start("xdotool", arguments);
        if (!tool.waitForFinished(milliseconds)) {
            tool.kill();
            tool.waitForFinished(1000);
            std::fprintf(stderr, "xdotool %s gave no answer in %d ms\n", qPrintable(arguments.join(' ')), milliseconds);
            return QString();
        }
        if (took.elapsed() > 1000)
            std::fprintf(stderr, "xdotool %s took %lld ms\n", qPrintable(arguments.join(' ')), took.elapsed());
        return tool.exitCode() == 0 ? QString::fromUtf8(tool.readAllStandardOutput()).trimmed() : QString();
    }
    // A click at the middle of a place on the screen, as the user's mouse gives it.
    static void Click(const QRect& place, int button = 1)
    {
        // One xdotool, so that the click follows the move; no --sync, which waits for the
        // pointer to move and so for ever when it already stands there.
        const QPoint middle = place.center();
        Xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y()), "click",
                 QString::number(button)});
        QThread::msleep(150);
    }
    // Keys as xdotool names them ("ctrl+shift+o", "Return"), to the window that has the focus.
    static void Keys(const QString& keys)
    {
        Xdotool({"key", "--clearmodifiers", keys});
        QThread::msleep(100);
    }
    static void Type(const QString& text)
    {
        Xdotool({"type", "--delay", "15", text});
        QThread::msleep(100);
    }

    // The visible windows whose title matches the pattern (a regular expression), oldest
    // first.
    static QStringList WindowsNamed(const QString& pattern)
    {
        const QString found = Xdotool({"search", "--onlyvisible", "--name", pattern});
        return found.isEmpty() ? QStringList() : found.split('\n');
    }
    // Waits, serving the test's own events, until such a window shows; the newest one's id.
    static QString WaitForWindow(const QString& pattern, int milliseconds = 60000)
    {
        QString id;
        TestApplication::ProcessEventsUntil(
            [&] {
                const QStringList found = WindowsNamed(pattern);
                id = found.isEmpty() ? QString() : found.back();
                if (id.isEmpty())
                    QThread::msleep(100);
                return !id.isEmpty();
            },
            milliseconds);
        return id;
    }
    // Gives the window the focus, as a click on its title would.
    static void Activate(const QString& id)
    {
        Xdotool({"windowactivate", "--sync", id}, 5000);
        Xdotool({"windowfocus", "--sync", id}, 5000);
        QThread::msleep(200);
    }
    static QString WindowName(const QString& id) { return Xdotool({"getwindowname", id}); }

    // What the X server shows: the whole screen, or one window (with its frame's contents).
    static QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
    static QImage Window(const QString& id)
    {
        return QGuiApplication::primaryScreen()->grabWindow(WId(id.toULongLong())).toImage();
    }
    // Saves a picture for people to look at, under the build's test pictures.
    static bool SavePicture(const QImage& picture, const std::string& name)
    {
        const std::filesystem::path folder = QUENBY_TEST_PICTURES;
        std::filesystem::create_directories(folder);
        return picture.save(QString::fromStdString((folder / name).string()));
    }
    // A picture with nothing but (near) black in it: a window that never drew.
    static bool IsBlack(const QImage& picture)
    {
        if (picture.isNull())
            return true;
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                if (qGray(picture.pixel(x, y)) > 24)
                    return false;
        return true;
    }

private:
    std::unique_ptr<PrivateSessionBus> mBus;
    std::unique_ptr<TestWindowManager> mWindowManager;
    QProcess mQuenby;
    std::filesystem::path mErrorLog;
};

} // namespace quenby::test
