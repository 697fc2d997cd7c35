#include "core/AIIMonotonicTimer.h"

#include <atomic>
#include <cerrno>
#include <ctime>

int64_t AIIMonotonicTimer::NowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void AIIMonotonicTimer::SleepMicroseconds(int64_t micros)
{
    if (micros <= 0)
        return;
    timespec request{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    timespec remaining{};
    // A signal may cut the sleep short; the pacing loop measures again and sleeps on.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

namespace {

AIIMonotonicTimer gRealTimer;
std::atomic<AIIMonotonicTimer*> gSystemTimer{&gRealTimer};

} // namespace

AIIMonotonicTimer& AIIMonotonicTimer::System() { return *gSystemTimer.load(); }

void AIIMonotonicTimer::SetSystem(AIIMonotonicTimer* timer) { gSystemTimer = timer ? timer : &gRealTimer; }
