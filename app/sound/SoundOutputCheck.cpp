#include "app/sound/SoundOutputCheck.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A reason is a sentence; anything longer is not an answer of ours.
constexpr size_t kLongestAnswer = 1024;

// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return mFd; }
    void Reset()
    {
        if (mFd >= 0)
            close(mFd);
        mFd = -1;
    }

private:
    int mFd;
};

// What a check that wrote no answer ended with (a crash, a missing library).
std::string DescribeSilentEnd(int status)
{
    if (WIFSIGNALED(status))
        return "the sound check ended by signal " + std::to_string(WTERMSIG(status)) + " without an answer";
    return "the sound check ended with status " + std::to_string(WEXITSTATUS(status)) + " without an answer";
}

} // namespace

SoundOutputCheck::Outcome SoundOutputCheck::Run(const std::string& program, const std::vector<std::string>& arguments,
                                                std::chrono::milliseconds limit, std::stop_token stop,
                                                std::string& whyNot)
{
    const Descriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int ends[2];
    if (wake.Get() < 0 || pipe2(ends, O_CLOEXEC) != 0) {
        whyNot = std::string("the sound check cannot start (") + std::strerror(errno) + ")";
        return Outcome::Fails;
    }
    const Descriptor answer(ends[0]);
    Descriptor answerEnd(ends[1]);
    // Raised by the mixer's end on its thread, while this one waits in poll below.
    const std::stop_callback stopped(stop, [fd = wake.Get()] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    });
    if (stop.stop_requested())
        return Outcome::Stopped;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, answerEnd.Get(), STDOUT_FILENO);
    // Nothing else of ours (disk images, the display's and the bus's connections) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    answerEnd.Reset();
    if (spawned != 0) {
        whyNot = "the sound check " + program + " cannot start (" + std::strerror(spawned) + ")";
        return Outcome::Fails;
    }

    enum class Waited { Answered, Ended, TimedOut, Stopped } waited = Waited::TimedOut;
    std::string text;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd waits[2] = {{answer.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
        const int ready = poll(waits, 2, int(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (waits[1].revents) {
            waited = Waited::Stopped;
            break;
        }
        char block[256];
        const ssize_t got = read(answer.Get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            waited = Waited::Ended;
            break;
        }
        text.append(block, size_t(got));
        if (text.find('\n') != std::string::npos || text.size() > kLongestAnswer) {
            waited = Waited::Answered;
            break;
        }
    }
    // Killed also after its answer: what it still does (letting go of the device, SDL's
    // end) is of no use to us, and a server that stopped answering would hold it there.
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    switch (waited) {
    case Waited::Stopped:
        return Outcome::Stopped;
    case Waited::TimedOut:
        whyNot = "the sound server does not answer";
        return Outcome::Fails;
    case Waited::Ended:
        if (text.empty()) {
            whyNot = DescribeSilentEnd(status);
            return Outcome::Fails;
        }
        break;
    case Waited::Answered:
        break;
    }
    text = text.substr(0, text.find('\n'));
    if (text == kOpens)
        return Outcome::Opens;
    whyNot = text;
    return Outcome::Fails;
}
