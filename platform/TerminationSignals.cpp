#include "platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler: lock-free atomics and write(2) are async-signal-safe.
std::atomic<int> gCaught{0};
std::atomic<int> gWriteEnd{-1};
int gReadEnd = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnTerminationSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    gCaught.compare_exchange_strong(none, signal);
    const int fd = gWriteEnd.load();
    if (fd >= 0) {
        const char byte = char(signal);
        // A full pipe already wakes its reader: the byte may be dropped.
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

bool InstallOnce()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    gReadEnd = ends[0];
    gWriteEnd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program's threads know nothing of the signal.
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

} // namespace

bool TerminationSignals::Install()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = InstallOnce(); });
    return installed;
}

int TerminationSignals::Caught()
{
    return gCaught.load();
}

int TerminationSignals::Descriptor()
{
    return gReadEnd;
}
