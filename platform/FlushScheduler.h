#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

// Repeating main-thread callbacks, for the periodic flush of diskettes and disks.
class IFlushScheduler {
public:
    virtual ~IFlushScheduler() = default;
    // Calls callback every interval on the main thread until Cancel; returns the id.
    virtual uint64_t Schedule(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
    // After Cancel returns the callback is never called again (also when called from it).
    virtual void Cancel(uint64_t id) = 0;
};

// One QTimer on the main thread serves every registration.
class QtFlushScheduler : public IFlushScheduler {
public:
    QtFlushScheduler();
    ~QtFlushScheduler() override;
    uint64_t Schedule(std::chrono::milliseconds interval, std::function<void()> callback) override;
    void Cancel(uint64_t id) override;

private:
    struct Entry {
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<std::function<void()>> callback;
    };
    void Fire();
    void Rearm();

    std::unique_ptr<QTimer> mTimer;
    uint64_t mNextId = 1;
    std::map<uint64_t, Entry> mEntries;
};

// Tests: time moves only by Advance, which fires what became due, in order.
class ManualFlushScheduler : public IFlushScheduler {
public:
    uint64_t Schedule(std::chrono::milliseconds interval, std::function<void()> callback) override;
    void Cancel(uint64_t id) override;
    void Advance(std::chrono::milliseconds elapsed);
    size_t ScheduledCount() const { return mEntries.size(); }

private:
    struct Entry {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::chrono::milliseconds mNow{0};
    uint64_t mNextId = 1;
    std::map<uint64_t, Entry> mEntries;
};

// The scheduler the media use; tests install a ManualFlushScheduler.
class FlushSchedulers {
public:
    static IFlushScheduler& Current();
    static void Install(IFlushScheduler* scheduler);
};
