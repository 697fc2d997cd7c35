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

    // The process-wide timer of the machines made from now on: the real one, unless a test
    // put its own in its place with SetSystem (null puts the real one back). A test moves
    // the host's time on with it, as a document that lay closed a while sees it.
    static AIIMonotonicTimer& System();
    static void SetSystem(AIIMonotonicTimer* timer);
};
