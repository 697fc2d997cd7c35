#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// The host's wall clock as the clock cards read it: seconds and microseconds since the
// epoch (gettimeofday), broken down in the host's local time. Tests replace the source to
// fix the date; periods and deadlines never use this clock.
// The clock chips keep each field as two binary-coded decimal digits.
constexpr uint8_t Bcd(int value)
{
    return uint8_t(((value / 10) << 4) | (value % 10));
}
constexpr int FromBcd(uint8_t value)
{
    return (value >> 4) * 10 + (value & 0xF);
}

class AIIHostClock {
public:
    struct Now {
        time_t seconds = 0;
        int microseconds = 0;
    };

    static Now Get();
    // Local time of the given seconds.
    static struct tm Local(time_t seconds);
    // An empty function restores the real clock.
    static void SetSource(std::function<Now()> source);
};
