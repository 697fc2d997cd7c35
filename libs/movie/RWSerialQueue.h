#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread that runs submitted tasks one after another in submission order. The recorder
// uses one as its main queue when the caller gives it none, so that a cancellation can
// always stop the recording from outside the recording thread.
class RWSerialQueue {
public:
    RWSerialQueue();
    // Runs the tasks already submitted, then stops and joins the thread.
    ~RWSerialQueue();
    RWSerialQueue(const RWSerialQueue&) = delete;
    RWSerialQueue& operator=(const RWSerialQueue&) = delete;

    void Async(std::function<void()> task);

private:
    void Run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;
    bool mStopping = false;
    std::thread mThread;
};
