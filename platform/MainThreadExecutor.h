#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

// Queues work onto the thread of context; dropped if context goes first. Qt's own event queue
// locks with futexes the thread sanitizer cannot see, so without our hand-off every call posted
// from a machine thread looked like a race.
void PostQueued(QObject* context, std::function<void()> work);

// Runs work on the main thread without waiting for it.
class IMainThreadExecutor {
public:
    virtual ~IMainThreadExecutor() = default;
    virtual void Post(std::function<void()> work) = 0;
    // Whether the caller runs on the thread that posted work runs on.
    virtual bool IsMainThread() const = 0;
};

// Queues onto the Qt application's event loop (the thread that made QCoreApplication).
class QtMainThreadExecutor : public IMainThreadExecutor {
public:
    void Post(std::function<void()> work) override;
    // False while there is no application.
    bool IsMainThread() const override;
};

// Tests: work waits until RunPending is called.
class ManualMainThreadExecutor : public IMainThreadExecutor {
public:
    void Post(std::function<void()> work) override;
    // Runs what was posted, including what that work posts; returns how many ran.
    int RunPending();
    // The thread that made the executor stands for the main thread.
    bool IsMainThread() const override;

private:
    const std::thread::id mMainThread = std::this_thread::get_id();
    std::mutex mMutex;
    std::vector<std::function<void()>> mPending;
};

// The executor the media use; tests install a ManualMainThreadExecutor.
class MainThreadExecutors {
public:
    static IMainThreadExecutor& Current();
    static void Install(IMainThreadExecutor* executor);
};
