#pragma once

#include <functional>
#include <mutex>
#include <vector>

// Runs work on the main thread without waiting for it.
class IMainThreadExecutor {
public:
    virtual ~IMainThreadExecutor() = default;
    virtual void Post(std::function<void()> work) = 0;
};

// Queues onto the Qt application's event loop (the thread that made QCoreApplication).
class QtMainThreadExecutor : public IMainThreadExecutor {
public:
    void Post(std::function<void()> work) override;
};

// Tests: work waits until RunPending is called.
class ManualMainThreadExecutor : public IMainThreadExecutor {
public:
    void Post(std::function<void()> work) override;
    // Runs what was posted, including what that work posts; returns how many ran.
    int RunPending();

private:
    std::mutex mMutex;
    std::vector<std::function<void()>> mPending;
};

// The executor the media use; tests install a ManualMainThreadExecutor.
class MainThreadExecutors {
public:
    static IMainThreadExecutor& Current();
    static void Install(IMainThreadExecutor* executor);
};
