#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace quenby::test {

// A program run as a process of its own (fork and exec, so that the test is its parent and
// may trace it), optionally as the unprivileged user of Unprivileged.h, with its standard
// output and error collected. A process still running when the object goes is killed.
class ChildProcess {
public:
    struct Options {
        // Variables set for the program, over the test's own environment.
        std::vector<std::pair<std::string, std::string>> environment;
        bool unprivileged = false;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& arguments, const Options& options);
    pid_t Pid() const { return mPid; }
    bool Running() const { return mPid > 0 && !mStatus; }
    void Signal(int signal) const;

    // Collects output until the process ends: its wait status, or none when it still runs
    // after the limit.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // The first line of its standard output, waiting at most the limit.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
    const std::string& Out() const { return mOut; }
    const std::string& Err() const { return mErr; }

private:
    // Reads what is there, waiting at most the limit for something.
    void Collect(std::chrono::milliseconds limit);

    pid_t mPid = -1;
    int mOutFd = -1;
    int mErrFd = -1;
    std::optional<int> mStatus;
    std::string mOut;
    std::string mErr;
};

// Waits for a forked child to end: its wait status, or none when it still ran after the
// limit (it is killed and reaped then).
std::optional<int> WaitOrKill(pid_t child, std::chrono::milliseconds limit);

// The wait status as text, for failure messages ("exit 143", "signal 9").
std::string DescribeWaitStatus(std::optional<int> status);

} // namespace quenby::test
