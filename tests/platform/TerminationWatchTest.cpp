// A termination signal ends the program in order also while its main thread cannot take
// the request up: the watch then runs the emergency tasks (the drives' write-backs) and
// exits with 128 + the signal. Each case runs in a child process, which the watch ends.
#include "platform/EmergencyEnd.h"
#include "platform/QuitOnTermination.h"
#include "platform/TerminationWatch.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whether the process has a handler for the signal (SigCgt of /proc/<pid>/status).
bool WatchedChildCatches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

void TouchMarker(const fs::path& path) { std::ofstream(path) << "done"; }

// Runs body in a child, sends it SIGTERM once it catches it, and returns its wait status;
// -1 when it did not end within the limit (it is killed then).
int StatusAfterSigterm(const std::function<void()>& body, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        body();
        _exit(99);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!WatchedChildCatches(child, SIGTERM) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The watch's thread waits for the signal once the handler is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child, SIGTERM);
    return quenby::test::WaitOrKill(child, limit).value_or(-1);
}

} // namespace

TEST(TerminationWatchThreads, AMainThreadThatNeverAnswersIsEndedWithItsDisksWrittenBack)
{
    const fs::path written = quenby::test::TestTempDir() / "written-back";
    const int status = StatusAfterSigterm([&] {
        EmergencyEnd::Register([&] { TouchMarker(written); });
        TerminationWatch watch([](int) {}, std::chrono::milliseconds(300));
        // Stuck: the request to end never reaches this thread.
        for (;;)
            pause();
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(written));
}

TEST(TerminationWatchThreads, AMainThreadThatTakesTheRequestUpEndsAloneAndTheTasksStayUnrun)
{
    const fs::path written = quenby::test::TestTempDir() / "written-back";
    const fs::path orderly = quenby::test::TestTempDir() / "orderly";
    const int status = StatusAfterSigterm([&] {
        EmergencyEnd::Register([&] { TouchMarker(written); });
        std::atomic<int> asked{0};
        {
            TerminationWatch watch([&](int signal) { asked = signal; }, std::chrono::milliseconds(300));
            while (asked == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!watch.BeginEnding())
                _exit(98);
            // Longer than the grace: the watch leaves an orderly end alone however long it takes.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            TouchMarker(orderly);
        }
        // The orderly end stops the watch's thread before the program ends, as the
        // application's does.
        _exit(128 + asked);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(orderly));
    EXPECT_FALSE(fs::exists(written));
}

// An orderly end that never finishes (a machine's thread that never stops, a join that
// waits for it) must not keep the program alive either: after the end limit the disks are
// written back and the program ends, whether the signal began that end or found it under
// way (a quit).
TEST(TerminationWatchThreads, AnOrderlyEndThatHangsIsEndedWithItsDisksWrittenBack)
{
    for (const bool quitBefore : {false, true}) {
        SCOPED_TRACE(quitBefore ? "a quit under way" : "begun for the signal");
        const fs::path written = quenby::test::TestTempDir() / "written-back";
        fs::remove(written);
        const int status = StatusAfterSigterm([&] {
            EmergencyEnd::Register([&] { TouchMarker(written); });
            std::atomic<int> asked{0};
            TerminationWatch watch([&](int signal) { asked = signal; }, std::chrono::milliseconds(300),
                                   std::chrono::seconds(20), std::chrono::milliseconds(500));
            if (quitBefore) {
                watch.BeginEnding();
            } else {
                while (asked == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!watch.BeginEnding())
                    _exit(98);
            }
            // The orderly end hangs.
            for (;;)
                pause();
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_TRUE(fs::exists(written));
    }
}

// A quit's orderly end that hangs, with no signal at all, ends the same way, with status 1.
TEST(TerminationWatchThreads, AQuitWhoseEndHangsIsEndedWithItsDisksWrittenBack)
{
    const fs::path written = quenby::test::TestTempDir() / "written-back";
    fs::remove(written);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        EmergencyEnd::Register([&] { TouchMarker(written); });
        TerminationWatch watch([](int) {}, std::chrono::milliseconds(300), std::chrono::seconds(20),
                               std::chrono::milliseconds(500));
        watch.BeginEnding();
        for (;;)
            pause();
    }
    const int status = quenby::test::WaitOrKill(child, std::chrono::seconds(20)).value_or(-1);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(fs::exists(written));
}

TEST(TerminationWatchThreads, AnEmergencyTaskThatHangsDoesNotKeepTheProgramAlive)
{
    const int status = StatusAfterSigterm([&] {
        EmergencyEnd::Register([] {
            for (;;)
                pause();
        });
        TerminationWatch watch([](int) {}, std::chrono::milliseconds(200), std::chrono::milliseconds(500));
        for (;;)
            pause();
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

TEST(TerminationWatchThreads, AMainThreadThatComesLateFindsTheEmergencyUnderWay)
{
    const fs::path late = quenby::test::TestTempDir() / "late";
    const int status = StatusAfterSigterm([&] {
        std::atomic<bool> taskRunning{false};
        EmergencyEnd::Register([&] {
            taskRunning = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
        TerminationWatch watch([](int) {}, std::chrono::milliseconds(200));
        while (!taskRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The main thread wakes while the drives are written back: it must leave them alone.
        if (watch.BeginEnding())
            TouchMarker(late);
        TerminationWatch::WaitForTheEnd();
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(late));
}

TEST(TerminationWatchThreads, AnOrderlyEndBegunAsTheRequestIsTakenUpOutlastsTheGrace)
{
    const fs::path written = quenby::test::TestTempDir() / "written-back";
    const fs::path orderly = quenby::test::TestTempDir() / "orderly";
    const int status = StatusAfterSigterm([&] {
        int argc = 1;
        char name[] = "watched";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        EmergencyEnd::Register([&] { TouchMarker(written); });
        std::atomic<int> signalStatus{0};
        int exitStatus = 0;
        {
            TerminationWatch watch(QuitOnTermination(signalStatus,
                                                     [&watch] {
                                                         if (!watch.BeginEnding())
                                                             TerminationWatch::WaitForTheEnd();
                                                     }),
                                   std::chrono::milliseconds(300));
            // The request comes while a modal panel's loop runs inside the main loop, and
            // the code that ran the panel takes longer than the grace to return.
            QTimer::singleShot(0, [] {
                QEventLoop panel;
                panel.exec();
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
            });
            QCoreApplication::exec();
            if (!watch.BeginEnding())
                TerminationWatch::WaitForTheEnd();
            TouchMarker(orderly);
            exitStatus = signalStatus;
        }
        _exit(exitStatus);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(orderly));
    EXPECT_FALSE(fs::exists(written));
}
