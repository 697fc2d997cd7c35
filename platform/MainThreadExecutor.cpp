#include "platform/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

void QtMainThreadExecutor::Post(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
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
