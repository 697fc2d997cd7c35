// The window application ended by SIGTERM, SIGINT or SIGHUP (a logout, a shutdown, Ctrl-C)
// closes its machines in order and exits with 128 + the signal, also while a modal alert
// waits for an answer, rather than being killed by the signal's default action.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Whether the process has a handler for the signal (the SigCgt mask of /proc/<pid>/status).
bool CatchesSignal(qint64 pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

TEST(QuenbyApplicationSlow, ATerminationSignalEndsTheApplicationInOrder)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess application;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // No user's session bus: scripting stays off.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        // The process's own leaks are not what is tested here; their report would change
        // the exit status.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application.start(QUENBY_APPLICATION, {});
        ASSERT_TRUE(application.waitForStarted(10000));
        // Without a ROM the first machine's window shows an alert: the application then
        // waits in the alert's event loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!CatchesSignal(application.processId(), signal) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(CatchesSignal(application.processId(), signal)) << "no handler for signal " << signal;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ::kill(pid_t(application.processId()), signal);
        ASSERT_TRUE(application.waitForFinished(60000)) << "signal " << signal;
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(application.exitCode(), 128 + signal) << "signal " << signal;
    }
}
