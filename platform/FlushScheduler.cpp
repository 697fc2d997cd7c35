#include "platform/FlushScheduler.h"

#include <QTimer>

#include <atomic>

QtFlushScheduler::QtFlushScheduler() : mTimer(std::make_unique<QTimer>())
{
    mTimer->setSingleShot(true);
    mTimer->setTimerType(Qt::CoarseTimer);
    QObject::connect(mTimer.get(), &QTimer::timeout, [this] { Fire(); });
}

QtFlushScheduler::~QtFlushScheduler() = default;

uint64_t QtFlushScheduler::Schedule(std::chrono::milliseconds interval, std::function<void()> callback)
{
    uint64_t id = mNextId++;
    mEntries.emplace(id, Entry{interval, std::chrono::steady_clock::now() + interval,
                               std::make_shared<std::function<void()>>(std::move(callback))});
    Rearm();
    return id;
}

void QtFlushScheduler::Cancel(uint64_t id)
{
    mEntries.erase(id);
    Rearm();
}

void QtFlushScheduler::Fire()
{
    auto now = std::chrono::steady_clock::now();
    std::vector<uint64_t> due;
    for (auto& [id, entry] : mEntries)
        if (entry.due <= now)
            due.push_back(id);
    for (uint64_t id : due) {
        auto found = mEntries.find(id);
        if (found == mEntries.end())
            continue;  // cancelled by an earlier callback
        found->second.due = now + found->second.interval;
        auto callback = found->second.callback;
        (*callback)();
    }
    Rearm();
}

void QtFlushScheduler::Rearm()
{
    if (mEntries.empty()) {
        mTimer->stop();
        return;
    }
    auto next = mEntries.begin()->second.due;
    for (auto& [id, entry] : mEntries)
        next = std::min(next, entry.due);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    mTimer->start(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

uint64_t ManualFlushScheduler::Schedule(std::chrono::milliseconds interval, std::function<void()> callback)
{
    uint64_t id = mNextId++;
    mEntries.emplace(id, Entry{interval, mNow + interval,
                               std::make_shared<std::function<void()>>(std::move(callback))});
    return id;
}

void ManualFlushScheduler::Cancel(uint64_t id) { mEntries.erase(id); }

void ManualFlushScheduler::Advance(std::chrono::milliseconds elapsed)
{
    auto end = mNow + elapsed;
    for (;;) {
        uint64_t nextId = 0;
        std::chrono::milliseconds nextDue = end + std::chrono::milliseconds(1);
        for (auto& [id, entry] : mEntries)
            if (entry.due < nextDue) {
                nextDue = entry.due;
                nextId = id;
            }
        if (nextId == 0)
            break;
        mNow = nextDue;
        auto& entry = mEntries.at(nextId);
        entry.due += entry.interval;
        auto callback = entry.callback;
        (*callback)();
    }
    mNow = end;
}

namespace {
std::atomic<IFlushScheduler*> gInstalledScheduler{nullptr};
}

IFlushScheduler& FlushSchedulers::Current()
{
    if (IFlushScheduler* installed = gInstalledScheduler.load())
        return *installed;
    static QtFlushScheduler scheduler;
    return scheduler;
}

void FlushSchedulers::Install(IFlushScheduler* scheduler) { gInstalledScheduler.store(scheduler); }
