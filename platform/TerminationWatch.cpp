#include "platform/TerminationWatch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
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
        if (mState == State::Running)
            mEndingSince = std::chrono::steady_clock::now();
        mState = State::Ending;
    }
    mChanged.notify_all();
    // Wakes the watch's thread from its wait for a signal: the end's time counts from now.
    const char byte = 1;
    ssize_t ignored = write(mWake[1], &byte, 1);
    (void)ignored;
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
    int signal = 0;
    while (signal == 0) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0) {
            char byte;
            ssize_t ignored = read(mWake[0], &byte, 1);
            (void)ignored;
            std::lock_guard lock(mMutex);
            if (mStopping)
                return;
            if (mState == State::Ending)
                break;
        }
        if (watched[0].revents != 0)
            signal = TerminationSignals::Caught() ? TerminationSignals::Caught() : SIGTERM;
    }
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
            EndInAnEmergency(TerminationSignals::ExitStatus(signal),
                             "signal " + std::to_string(signal) + " came while the program could not end in order");
        }
    }
    // The orderly end is under way (begun for the signal, or a quit). One that never
    // finishes, waiting for a thread that never stops, must not keep the program alive.
    if (mChanged.wait_until(lock, mEndingSince + mEndLimit, [this] { return mStopping; }))
        return;
    mState = State::Emergency;
    lock.unlock();
    const int caught = TerminationSignals::Caught();
    EndInAnEmergency(caught ? TerminationSignals::ExitStatus(caught) : 1,
                     "the program's orderly end did not finish in time");
}

void TerminationWatch::EndInAnEmergency(int status, const std::string& why)
{
    std::fprintf(stderr, "%s: %s: its disks are written back and it ends\n", program_invocation_short_name,
                 why.c_str());
    // A task that waits for a lock the stuck main thread holds must not keep the program
    // alive; and the main thread still runs, the static objects' destructors are its.
    EmergencyEnd::RunAllAndExit(status, mEmergencyLimit);
}
