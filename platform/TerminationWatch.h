#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Ends the program in order on a termination signal (TerminationSignals) even while its
// main thread cannot listen: blocked in a system call, or busy. A thread of its own waits
// for the signal and asks the main thread to end (askToEnd, called on that thread, must
// only hand the request over). The main thread calls BeginEnding as it starts its orderly
// end. When it has not done so within grace, the watch's thread ends the program itself:
// it runs the EmergencyEnd tasks (the drives write back and let go of their disks) and
// exits with 128 + the signal, also when a task hangs (after a further limit). An orderly
// end, begun for a signal or for a quit, has endLimit to finish (the watch destroyed); one
// that hangs (a thread that never stops) is ended the same way, with 128 + the signal, or 1
// when no signal came.
class TerminationWatch {
public:
    // Installs the signal handlers; without them (TerminationSignals::Install failed) the
    // watch does nothing.
    TerminationWatch(std::function<void(int signal)> askToEnd, std::chrono::milliseconds grace,
                     std::chrono::milliseconds emergencyLimit = std::chrono::seconds(20),
                     std::chrono::milliseconds endLimit = std::chrono::seconds(30));
    // Stops the thread unless it is ending the program.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // The main thread begins its orderly end, after a signal or not (a Quit), which has the
    // end limit from now on. False when the watch is already ending the program: the caller
    // must leave the disks alone and wait for the end (WaitForTheEnd).
    bool BeginEnding();
    [[noreturn]] static void WaitForTheEnd();

private:
    enum class State { Running, Ending, Emergency };
    void Watch();
    // why: what kept the program from ending in order, for the line on standard error.
    [[noreturn]] void EndInAnEmergency(int status, const std::string& why);

    std::function<void(int)> mAskToEnd;
    std::chrono::milliseconds mGrace;
    std::chrono::milliseconds mEmergencyLimit;
    std::chrono::milliseconds mEndLimit;
    std::mutex mMutex;
    std::condition_variable mChanged;
    State mState = State::Running;
    std::chrono::steady_clock::time_point mEndingSince;
    bool mStopping = false;
    int mWake[2] = {-1, -1};
    std::thread mThread;
};
