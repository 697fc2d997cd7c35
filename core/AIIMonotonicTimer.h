#pragma once

#include <cstdint>

// The host time that paces the machine: a monotonic clock in microseconds and a sleep.
// Monotonic, so that a stepped wall clock can neither stall the machine nor let it race.
// Tests substitute a scripted timer.
class AIIMonotonicTimer {
public:
    virtual ~AIIMonotonicTimer() = default;

    virtual int64_t NowMicroseconds();
    virtual void SleepMicroseconds(int64_t micros);

    // The process-wide real timer.
    static AIIMonotonicTimer& System();
};
