// Whatever reaches std::terminate ends the program as a stuck termination does: the
// emergency tasks (the drives' write-backs) run first, then the process exits with
// 128 + SIGABRT. Each case runs in a child process, which std::terminate ends.
#include "platform/TerminateGuard.h"

#include "core/KXException.h"
#include "platform/EmergencyEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void MarkWrittenBack(const fs::path& path) { std::ofstream(path) << "done"; }

struct TerminatedChild {
    int status = -1; // the wait status; -1 when the child did not end within the limit
    std::string errors;
};

// Runs body in a child whose standard error goes to a file, and waits for its end.
TerminatedChild RunTerminatingChild(const std::function<void()>& body, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const fs::path errors = quenby::test::TestTempDir() / "stderr";
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDERR_FILENO);
        // Nothing goes back into the test's own code: gtest would catch it and run on.
        try {
            body();
        } catch (...) {
            _exit(98);
        }
        _exit(99);
    }
    TerminatedChild ended;
    ended.status = quenby::test::WaitOrKill(child, limit).value_or(-1);
    std::ifstream in(errors);
    ended.errors.assign(std::istreambuf_iterator<char>(in), {});
    return ended;
}

} // namespace

TEST(TerminateGuardThreads, AnExceptionNobodyCatchesWritesTheDisksBackAndEndsAsForASignal)
{
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* said;
    } cases[] = {
        {"a machine's exception on a thread of its own",
         [] { std::thread([] { throw KXException("AIIStream", 2); }).join(); },
         "an exception nobody caught (Context=AIIStream; Code=2; Text=<null>)"},
        {"a library's through a function that must not throw",
         [] {
             const auto library = [] { throw std::runtime_error("gone"); };
             [&library]() noexcept { library(); }();
         },
         "an exception nobody caught (gone)"},
        {"std::terminate itself", [] { std::terminate(); }, "the program had to end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path written = quenby::test::TestTempDir() / "written-back";
        fs::remove(written);
        const TerminatedChild ended = RunTerminatingChild([&] {
            EmergencyEnd::Register([&] { MarkWrittenBack(written); });
            TerminateGuard guard;
            c.fail();
        });
        ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status << "\n" << ended.errors;
        EXPECT_EQ(WEXITSTATUS(ended.status), 128 + SIGABRT);
        EXPECT_TRUE(fs::exists(written)) << "the disks were written back";
        EXPECT_EQ(ended.errors, std::string(program_invocation_short_name) + ": " + c.said +
                                    ": its disks are written back and it ends\n");
    }
}

TEST(TerminateGuardThreads, AnEmergencyTaskThatHangsDoesNotKeepTheProgramAlive)
{
    const fs::path written = quenby::test::TestTempDir() / "written-back";
    const TerminatedChild ended = RunTerminatingChild([&] {
        EmergencyEnd::Register([&] { MarkWrittenBack(written); });
        EmergencyEnd::Register([] {
            for (;;)
                pause();
        });
        TerminateGuard guard(std::chrono::milliseconds(300));
        std::terminate();
    });
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), 128 + SIGABRT);
    EXPECT_TRUE(fs::exists(written)) << "the task before the one that hangs ran";
}
