#include "platform/TerminationWatch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/EmergencyEnd.h"
#include "platform/TerminationSignals.h"

TerminationWatch::TerminationWatch(std::function<void(int signal)> askToEnd, std::chrono::milliseconds grace,
                                   std::chrono::milliseconds emergencyLimit, std::chrono::milliseconds endLimit)
    : mAskToEnd(std::move(askToEnd)), mGrace(grace), mEmergencyLimit(emergencyLimit), mEndLimit(endLimit)
{
    if (!TerminationSignals::Install() || pipe2(mWake, O_CLOEXEC) != 0)
        return;
    mThread = std::thread([this] { Watch(); });
}

TerminationWatch::~TerminationWatch()
{
    if (mThread.joinable()) {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        const char byte = 0;
        ssize_t ignored = write(mWake[1], &byte, 1);
        (void)ignored;
        mThread.join();
    }
    for (int fd : mWake)
        if (fd >= 0)
            close(fd);
}

bool TerminationWatch::BeginEnding()
{
    {
        std::lock_guard lock(mMutex);
        if (mState == State::Emergency)
            return false;
        mState = State::Ending;
    }
    mChanged.notify_all();
    return true;
}

void TerminationWatch::WaitForTheEnd()
{
    for (;;)
        pause();
}

void TerminationWatch::Watch()
{
    // The signal pipe is never drained: once a signal came it stays readable.
    pollfd watched[2] = {{TerminationSignals::Descriptor(), POLLIN, 0}, {mWake[0], POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents != 0)
            break;
    }
    const int signal = TerminationSignals::Caught() ? TerminationSignals::Caught() : SIGTERM;
    std::unique_lock lock(mMutex);
    if (mStopping)
        return;
    if (mState == State::Running) {
        lock.unlock();
        mAskToEnd(signal);
        lock.lock();
        if (!mChanged.wait_for(lock, mGrace, [this] { return mStopping || mState != State::Running; })) {
            mState = State::Emergency;
            lock.unlock();
            EndInAnEmergency(signal, "came while the program could not end in order");
        }
    }
    // The orderly end is under way (begun for this signal, or a quit before it). One that
    // never finishes, waiting for a thread that never stops, must not keep the program alive.
    if (mChanged.wait_for(lock, mEndLimit, [this] { return mStopping; }))
        return;
    mState = State::Emergency;
    lock.unlock();
    EndInAnEmergency(signal, "came, and the program's orderly end did not finish");
}

void TerminationWatch::EndInAnEmergency(int signal, const char* why)
{
    const int status = TerminationSignals::ExitStatus(signal);
    std::fprintf(stderr, "%s: signal %d %s: its disks are written back and it ends\n", program_invocation_short_name,
                 signal, why);
    // A task that waits for a lock the stuck main thread holds must not keep the program
    // alive; and the main thread still runs, the static objects' destructors are its.
    EmergencyEnd::RunAllAndExit(status, mEmergencyLimit);
}
