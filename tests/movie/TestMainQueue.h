#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "libs/movie/Reelwright.h"

// The "main queue" a test injects into a recorder: tasks wait until the test's own thread
// runs them, as an application's event loop would.
namespace movietest {

class TestMainQueue {
public:
    ReelwrightExecutor Executor()
    {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(mMutex);
            mTasks.push_back(std::move(task));
            mChanged.notify_all();
        };
    }

    // Runs tasks on the calling thread until `done` holds or `timeout` has passed. `done`
    // may be made true by another thread, so it is looked at every few milliseconds.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (!mChanged.wait_for(lock, std::chrono::milliseconds(5), [this] { return !mTasks.empty(); }))
                    continue;
                task = std::move(mTasks.front());
                mTasks.pop_front();
            }
            task();
        }
    }

    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTasks.size();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mTasks;
};

} // namespace movietest
