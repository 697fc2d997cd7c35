/*
 * Stands in for the application's side of a recorder: it hands out pictures on request and logs
 * ticks, times and errors for a test to inspect. The recorder's calls and the test's queries may
 * come from different threads, so one mutex guards the log and the size. Ticks and errors also
 * signal a condition variable, which lets a test wait for them with a timeout. A separate helper
 * turns the recorder's asynchronous stop into a blocking call.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "libs/movie/Reelwright.h"

namespace movietest {

// A frame provider whose pictures come from a function of the tick number (null: no
// picture), and which records what the recorder asked and told it.
class TestProvider : public ReelwrightFragmentProvider {
public:
    using Frames = std::function<std::shared_ptr<const ReelwrightImage>(int tick)>;

    TestProvider(ReelwrightSize size, Frames frames) : mSize(size), mFrames(std::move(frames)) {}

    ReelwrightSize movieFrameSize() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSize;
    }

    std::shared_ptr<const ReelwrightImage> nextFrame() override
    {
        int tick;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            tick = mTicks++;
            mTickTimes.push_back(std::chrono::steady_clock::now());
        }
        // Called without the lock, so the picture function may itself call SetSize or Ticks, and a
        // slow one does not hold up the test's queries. The tick is already counted by now, so
        // Ticks can run ahead of the pictures finished.
        std::shared_ptr<const ReelwrightImage> image = mFrames(tick);
        std::lock_guard<std::mutex> lock(mMutex);
        if (image)
            ++mSupplied;
        mChanged.notify_all();
        return image;
    }

    void errorWhileRecording(const ReelwrightError& error) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mErrors.push_back(error);
        mErrorThreads.push_back(std::this_thread::get_id());
        mChanged.notify_all();
    }

    void SetSize(ReelwrightSize size)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSize = size;
    }

    // Ticks that asked for a picture, and pictures handed out.
    int Ticks()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTicks;
    }
    int Supplied()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSupplied;
    }
    std::vector<std::chrono::steady_clock::time_point> TickTimes()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTickTimes;
    }
    std::vector<ReelwrightError> Errors()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    std::vector<std::thread::id> ErrorThreads()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrorThreads;
    }

    // Returns at once if the count has already been reached, and false if the timeout passes
    // first. The last tick counted may still be making its picture.
    bool WaitForTicks(int ticks, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mTicks >= ticks; });
    }
    bool WaitForError(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return !mErrors.empty(); });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    ReelwrightSize mSize;
    Frames mFrames;
    int mTicks = 0;
    int mSupplied = 0;
    std::vector<std::chrono::steady_clock::time_point> mTickTimes;
    std::vector<ReelwrightError> mErrors;
    // Filled together with mErrors, so the same index in both describes one error.
    std::vector<std::thread::id> mErrorThreads;
};

// Stops `recorder` and waits for its completion; the error it was given.
inline std::optional<ReelwrightError> StopAndWait(Reelwright& recorder)
{
    std::mutex mutex;
    std::condition_variable called;
    bool done = false;
    std::optional<ReelwrightError> result;
    recorder.stopWithCompletionHandler([&](const std::optional<ReelwrightError>& error) {
        std::lock_guard<std::mutex> lock(mutex);
        result = error;
        done = true;
        // Notifying under the lock keeps the waiter from returning, and destroying these locals,
        // while the handler still uses them.
        called.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    called.wait(lock, [&] { return done; });
    return result;
}

} // namespace movietest
