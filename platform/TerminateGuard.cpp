#include "platform/TerminateGuard.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <errno.h>
#include <string>
#include <unistd.h>

#include "core/KXException.h"
#include "platform/EmergencyEnd.h"

namespace {

std::atomic<long long> gLimitMilliseconds{0};
std::atomic<bool> gEnding{false};

// What reached std::terminate, for the line on standard error.
std::string Reason()
{
    const std::exception_ptr thrown = std::current_exception();
    if (!thrown)
        return "the program had to end";
    try {
        std::rethrow_exception(thrown);
    } catch (const KXException& error) {
        return "an exception nobody caught (" + error.Describe() + ")";
    } catch (const std::exception& error) {
        return std::string("an exception nobody caught (") + error.what() + ")";
    } catch (...) {
        return "an exception nobody caught";
    }
}

[[noreturn]] void EndOnTerminate()
{
    // A second thread here waits: the first one ends the process.
    if (gEnding.exchange(true))
        for (;;)
            pause();
    std::fprintf(stderr, "%s: %s: its disks are written back and it ends\n", program_invocation_short_name,
                 Reason().c_str());
    EmergencyEnd::RunAllAndExit(128 + SIGABRT, std::chrono::milliseconds(gLimitMilliseconds.load()));
}

} // namespace

TerminateGuard::TerminateGuard(std::chrono::milliseconds limit)
{
    gLimitMilliseconds = limit.count();
    mPrevious = std::set_terminate(EndOnTerminate);
}

TerminateGuard::~TerminateGuard() { std::set_terminate(mPrevious); }
