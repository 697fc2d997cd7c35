#pragma once

#include <chrono>
#include <exception>

// std::terminate (an exception nobody caught, a noexcept function that threw, a thread
// left joinable) aborts the process where it stands: the disks' changes since their last
// write-back are lost and mounted folders stay locked. While a guard lives, it ends the
// program as a termination signal does when the main thread cannot end it in order: it
// says why on standard error, the EmergencyEnd tasks run (the drives write back and let
// go of their disks and folders), and the process ends with status 128 + SIGABRT, also
// when a task hangs (after the limit). A second thread that reaches std::terminate
// meanwhile waits for that end.
class TerminateGuard {
public:
    explicit TerminateGuard(std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~TerminateGuard();
    TerminateGuard(const TerminateGuard&) = delete;
    TerminateGuard& operator=(const TerminateGuard&) = delete;

private:
    std::terminate_handler mPrevious = nullptr;
};
