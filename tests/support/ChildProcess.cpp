/*
 * Runs a program through fork and execve and gathers its output over two pipes, one for standard
 * output and one for standard error. Start sets up the process and the pipes; Wait and ReadLine
 * both read through Collect, which appends to the buffers and closes a pipe at its end. The wait
 * status is stored once the process is reaped, and that is what makes Running false. Two free
 * functions wait for a child forked elsewhere and put a wait status into words.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Unprivileged.h"

extern char** environ;

namespace quenby::test {

ChildProcess::~ChildProcess()
{
    // After a successful Wait the process is already reaped and its pid may belong to another, so
    // the kill is made only while no status is stored.
    if (Running()) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, __WALL);
    }
    for (int fd : {mOutFd, mErrFd})
        if (fd >= 0)
            ::close(fd);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const Options& options)
{
    // Everything the child needs is made before the fork: between fork and exec only
    // system calls are safe in a process with threads.
    std::map<std::string, std::string> variables;
    // The map keeps one value per name, so an entry in options.environment replaces the inherited
    // one instead of standing beside it.
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals)
            variables[std::string(*entry, size_t(equals - *entry))] = equals + 1;
    }
    for (const auto& [name, value] : options.environment)
        variables[name] = value;
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : variables)
        environmentTexts.push_back(name + "=" + value);
    // The pointers are taken only once environmentTexts is complete: a later push_back could move
    // the strings and leave them dangling. The texts must also outlive the execve, as must
    // argumentTexts below.
    std::vector<char*> environment;
    for (std::string& text : environmentTexts)
        environment.push_back(text.data());
    environment.push_back(nullptr);
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // With O_CLOEXEC the pipe ends vanish at the exec, but the copies dup2 makes on descriptors 1
    // and 2 do not carry the flag and stay open.
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // A failure past the fork shows only in the wait status: 126 when the privileges could not
        // be dropped, 127 when the exec failed. Start has returned true by then.
        if (options.unprivileged && !DropToUnprivileged())
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    for (int fd : {mOutFd, mErrFd})
        if (fd >= 0)
            ::close(fd);
    mPid = child;
    mOutFd = out[0];
    mErrFd = err[0];
    mStatus.reset();
    mOut.clear();
    mErr.clear();
    return true;
}

void ChildProcess::Signal(int signal) const
{
    if (mPid > 0)
        ::kill(mPid, signal);
}

void ChildProcess::Collect(std::chrono::milliseconds limit)
{
    // poll skips an entry whose descriptor is -1, so a pipe already closed needs no special case.
    pollfd fds[2] = {{mOutFd, POLLIN, 0}, {mErrFd, POLLIN, 0}};
    if (::poll(fds, 2, int(limit.count())) <= 0)
        return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // POLLHUP may come without POLLIN once the writers are gone. It still needs the read,
        // whose 0 closes the pipe; otherwise each later poll would return at once.
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
            continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? mOut : mErr).append(buffer, size_t(n));
        } else if (n == 0) {
            ::close(fds[i].fd);
            (i == 0 ? mOutFd : mErrFd) = -1;
        }
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit)
{
    // A process can be reaped only once, so later calls answer from the stored status.
    if (mStatus)
        return mStatus;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(mPid, &status, WNOHANG | __WALL);
        // For a traced child waitpid also reports stops; those are passed over and the loop goes
        // on.
        if (done == mPid && (WIFEXITED(status) || WIFSIGNALED(status))) {
            // What the program wrote last.
            while (mOutFd >= 0 || mErrFd >= 0) {
                // Counts the open pipes to see whether Collect reached an end. If none closed,
                // there was either data or silence, and the poll with no timeout tells them apart:
                // 0 means nothing is pending, so the draining stops.
                const int before = (mOutFd >= 0) + (mErrFd >= 0);
                Collect(std::chrono::milliseconds(200));
                if ((mOutFd >= 0) + (mErrFd >= 0) == before && before > 0) {
                    // A grandchild may hold the pipes: stop waiting for them.
                    pollfd probe[2] = {{mOutFd, POLLIN, 0}, {mErrFd, POLLIN, 0}};
                    if (::poll(probe, 2, 0) == 0)
                        break;
                }
            }
            mStatus = status;
            return mStatus;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // Slices of at most 20 ms bring the loop back to waitpid soon after the process ends.
        // Reading meanwhile keeps the program from blocking on a full pipe.
        Collect(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                         std::chrono::milliseconds(20)));
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already collected is
        // returned even with a limit of 0. The line stays in mOut, and a further call returns the
        // same one.
        const size_t end = mOut.find('\n');
        if (end != std::string::npos)
            return mOut.substr(0, end);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || mOutFd < 0)
            return std::nullopt;
        Collect(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
}

std::optional<int> WaitOrKill(pid_t child, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs, so it is asked again about every
    // 10 ms.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        ::usleep(10000);
    }
    return status;
}

std::string DescribeWaitStatus(std::optional<int> status)
{
    if (!status)
        return "still running";
    // The raw status packs both cases: on Linux 256 gives "exit 1" and 9 gives "signal 9".
    if (WIFEXITED(*status))
        return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

} // namespace quenby::test
