#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// What must still reach the disk when the program is ended by a signal while its main
// thread cannot end it in order (TerminationWatch), by a display that went away
// (DisplayLossGuard) or by std::terminate (TerminateGuard): every drive registers how to
// write its disk back and let go of it (a folder given its permissions back). Written for
// another thread than the one that registered: each task takes the locks it needs itself.
class EmergencyEnd {
public:
    using Id = uint64_t;

    // The task runs at most once, on the thread that calls RunAll.
    static Id Register(std::function<void()> task);
    // Once this returns the task is not running and never runs; a task that runs meanwhile
    // is waited for.
    static void Unregister(Id id);
    // Runs every registered task once, oldest first; registering and unregistering wait
    // until all have run. An exception a task throws is dropped: the others still run.
    static void RunAll();
    // Ends the process where it cannot end in order: RunAll, then _exit with the status,
    // without the static objects' destructors (other threads still use those objects).
    // A task that hangs (on a lock a stuck thread holds) does not keep the process alive:
    // after the limit it ends all the same.
    [[noreturn]] static void RunAllAndExit(int status, std::chrono::milliseconds limit);
};
