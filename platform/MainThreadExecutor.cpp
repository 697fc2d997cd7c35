#include "platform/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

std::mutex gHandOff;
// Set while this thread holds gHandOff to queue a call: Qt may drop the call at once.
thread_local bool tHandingOff = false;

// Runs wherever Qt drops or finishes the call: taking the hand-off mutex first orders the free
// after everything the poster wrote.
struct HandOffDeleter {
    void operator()(std::function<void()>* work) const
    {
        if (!tHandingOff) {
            std::lock_guard seen(gHandOff);
        }
        delete work;
    }
};

}

void PostQueued(QObject* context, std::function<void()> work)
{
    if (!context)
        return;
    std::unique_ptr<std::function<void()>, HandOffDeleter> held(new std::function<void()>(std::move(work)));
    std::lock_guard lock(gHandOff);
    tHandingOff = true;
    QMetaObject::invokeMethod(
        context,
        [held = std::shared_ptr<std::function<void()>>(std::move(held))] {
            { std::lock_guard seen(gHandOff); }
            (*held)();
        },
        Qt::QueuedConnection);
    tHandingOff = false;
}

void QtMainThreadExecutor::Post(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    PostQueued(application, std::move(work));
}

bool QtMainThreadExecutor::IsMainThread() const
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool ManualMainThreadExecutor::IsMainThread() const { return std::this_thread::get_id() == mMainThread; }

void ManualMainThreadExecutor::Post(std::function<void()> work)
{
    std::lock_guard lock(mMutex);
    mPending.push_back(std::move(work));
}

int ManualMainThreadExecutor::RunPending()
{
    int count = 0;
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mMutex);
            batch.swap(mPending);
        }
        if (batch.empty())
            return count;
        for (auto& work : batch) {
            work();
            ++count;
        }
    }
}

namespace {
std::atomic<IMainThreadExecutor*> gInstalledExecutor{nullptr};
}

IMainThreadExecutor& MainThreadExecutors::Current()
{
    if (IMainThreadExecutor* installed = gInstalledExecutor.load())
        return *installed;
    static QtMainThreadExecutor executor;
    return executor;
}

void MainThreadExecutors::Install(IMainThreadExecutor* executor) { gInstalledExecutor.store(executor); }
