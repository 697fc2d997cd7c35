/*
 * Gives wall-clock time from a replaceable source or from the system, and breaks it down into
 * local time.
 */
#include "cards/AIIHostClock.h"

#include <mutex>
#include <sys/time.h>

namespace {
std::mutex gSourceMutex;
std::function<AIIHostClock::Now()> gSource; // gSourceMutex
} // namespace

AIIHostClock::Now AIIHostClock::Get()
{
    {
        std::lock_guard<std::mutex> guard(gSourceMutex);
        // Runs under gSourceMutex, so a source must not call Get or SetSource.
        if (gSource)
            return gSource();
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    return {now.tv_sec, int(now.tv_usec)};
}

struct tm AIIHostClock::Local(time_t seconds)
{
    struct tm local{};
    localtime_r(&seconds, &local);
    return local;
}

void AIIHostClock::SetSource(std::function<Now()> source)
{
    std::lock_guard<std::mutex> guard(gSourceMutex);
    gSource = std::move(source);
}
