/*
 * Turns UTC calendar fields into a timestamp and makes AIIHostClock report it until the
 * FixedHostTime object is destroyed.
 */
#pragma once

// Fixes the clock cards' host time for one test, in UTC.
#include <cstdlib>
#include <ctime>

#include "cards/AIIHostClock.h"

namespace quenby::test {

inline time_t UtcTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t{};
    // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

class FixedHostTime {
public:
    explicit FixedHostTime(time_t seconds, int microseconds = 0)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        Set(seconds, microseconds);
    }
    // Clears only the time source; TZ stays UTC for the process.
    ~FixedHostTime() { AIIHostClock::SetSource({}); }
    FixedHostTime(const FixedHostTime&) = delete;
    FixedHostTime& operator=(const FixedHostTime&) = delete;

    void Set(time_t seconds, int microseconds = 0)
    {
        AIIHostClock::SetSource([seconds, microseconds] {
            return AIIHostClock::Now{seconds, microseconds};
        });
    }
};

} // namespace quenby::test
