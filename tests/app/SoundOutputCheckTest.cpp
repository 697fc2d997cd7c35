// The sound output tried in a process of its own: its answer is its first line, a check that
// does not answer in time is a failure, the mixer's end stops one at once, and whatever the
// outcome the process is gone on return. Stand-ins for the check are shell scripts that
// write their process id first; the application's own check program answers on SDL's
// dummy driver (the test main chose it).
#include "app/sound/SoundOutputCheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "tests/support/Fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Outcome = SoundOutputCheck::Outcome;

// A shell script as the check, which first leaves its process id in `pidFile`.
std::vector<std::string> Script(const std::filesystem::path& pidFile, const std::string& body)
{
    return {"-c", "echo $$ > '" + pidFile.string() + "'; " + body};
}

// Whether the process whose id the script left is still there (a zombie counts).
bool Exists(const std::filesystem::path& pidFile)
{
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

} // namespace

TEST(SoundOutputCheck, TheFirstLineAnswersAndNothingOfTheCheckOutlivesIt)
{
    const struct {
        const char* what;
        const char* body;
        Outcome outcome;
        const char* whyNot;
    } cases[] = {
        {"opens", "echo opens", Outcome::Opens, ""},
        {"a reason", "echo 'the sound device cannot be opened (busy)'; exit 1", Outcome::Fails,
         "the sound device cannot be opened (busy)"},
        {"an answer, then a wait for the device's close", "echo opens; exec sleep 60", Outcome::Opens, ""},
        {"no answer", "exec sleep 60", Outcome::Fails, "the sound server does not answer"},
        {"a crash", "kill -SEGV $$", Outcome::Fails, "the sound check ended by signal 11 without an answer"},
        {"an end without a word", "exit 3", Outcome::Fails, "the sound check ended with status 3 without an answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path pidFile = quenby::test::TestTempDir() / "check.pid";
        std::filesystem::remove(pidFile);
        std::string whyNot;
        EXPECT_EQ(SoundOutputCheck::Run("/bin/sh", Script(pidFile, c.body), milliseconds(1500), {}, whyNot),
                  c.outcome);
        EXPECT_EQ(whyNot, c.whyNot);
        EXPECT_FALSE(Exists(pidFile)) << "the check's process is still there";
    }

    std::string whyNot;
    EXPECT_EQ(SoundOutputCheck::Run("/nonexistent/quenby-soundcheck", {}, milliseconds(1500), {}, whyNot),
              Outcome::Fails);
    EXPECT_EQ(whyNot, "the sound check /nonexistent/quenby-soundcheck cannot start (No such file or directory)");

    whyNot.clear();
    EXPECT_EQ(SoundOutputCheck::Run(QUENBY_SOUND_CHECK, {"44100"}, std::chrono::seconds(20), {}, whyNot),
              Outcome::Opens)
        << whyNot;
}

// The mixer's end, on another thread, stops a check that waits for its server at once.
TEST(SoundOutputCheckThreads, AStopEndsTheCheckAtOnce)
{
    const std::filesystem::path pidFile = quenby::test::TestTempDir() / "check.pid";
    std::stop_source stop;
    std::thread ending([&] {
        std::this_thread::sleep_for(milliseconds(300));
        stop.request_stop();
    });
    std::string whyNot;
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(SoundOutputCheck::Run("/bin/sh", Script(pidFile, "exec sleep 60"), std::chrono::seconds(30),
                                    stop.get_token(), whyNot),
              Outcome::Stopped);
    EXPECT_LT(Clock::now() - started, milliseconds(5000));
    ending.join();
    EXPECT_FALSE(Exists(pidFile)) << "the check's process is still there";
}
