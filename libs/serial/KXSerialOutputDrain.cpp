#include "libs/serial/KXSerialOutputDrain.h"

#include <climits>
#include <thread>

#include <sys/ioctl.h>

namespace portwell {

namespace {

constexpr auto kQueuePoll = std::chrono::milliseconds(10);

} // namespace

bool DrainOutput(int fd, std::chrono::milliseconds stallLimit)
{
    auto lastProgress = std::chrono::steady_clock::now();
    int pending = INT_MAX;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (queued < pending) {
            pending = queued;
            lastProgress = now;
        } else if (now - lastProgress >= stallLimit) {
            return false;
        }
        std::this_thread::sleep_for(kQueuePoll);
    }
}

} // namespace portwell
