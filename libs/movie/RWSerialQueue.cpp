/*
 * Tasks pass through a mutex-guarded deque to one worker thread, which leaves its loop only when
 * stopping is set and the deque is empty.
 */
#include "libs/movie/RWSerialQueue.h"

RWSerialQueue::RWSerialQueue() : mThread([this] { Run(); }) {}

RWSerialQueue::~RWSerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    mThread.join();
}

void RWSerialQueue::Async(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTasks.push_back(std::move(task));
    }
    mWake.notify_one();
}

void RWSerialQueue::Run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return mStopping || !mTasks.empty(); });
            if (mTasks.empty())
                return;
            task = std::move(mTasks.front());
            mTasks.pop_front();
        }
        // Runs without the lock, so a task may itself call Async.
        task();
    }
}
