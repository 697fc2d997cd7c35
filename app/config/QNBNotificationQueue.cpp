#include "app/config/QNBNotificationQueue.h"

#include "platform/MainThreadExecutor.h"

std::shared_ptr<QNBNotificationQueue> QNBNotificationQueue::Create(QObject* owner, Handler handler)
{
    return std::shared_ptr<QNBNotificationQueue>(new QNBNotificationQueue(owner, std::move(handler)));
}

QNBNotificationQueue::QNBNotificationQueue(QObject* owner, Handler handler)
    : mOwnerThread(std::this_thread::get_id()), mOwner(owner), mHandler(std::move(handler))
{
}

void QNBNotificationQueue::Deliver(const Notification& notification)
{
    if (std::this_thread::get_id() == mOwnerThread) {
        if (mOwner && mHandler)
            mHandler(notification);
        return;
    }
    std::lock_guard lock(mMutex);
    if (!mOwner)
        return;
    mQueue.push_back(notification);
    if (mWakePending)
        return;
    mWakePending = true;
    // Under the mutex: the owner cannot go (Detach waits for it) before the call is queued,
    // and a queued call dies with its owner.
    std::weak_ptr<QNBNotificationQueue> weak = weak_from_this();
    PostQueued(mOwner, [weak] {
        if (std::shared_ptr<QNBNotificationQueue> queue = weak.lock())
            queue->Drain();
    });
}

void QNBNotificationQueue::Drain()
{
    std::unique_lock lock(mMutex);
    mWakePending = false;
    while (!mQueue.empty() && mOwner) {
        const Notification notification = std::move(mQueue.front());
        mQueue.pop_front();
        lock.unlock();
        if (mHandler)
            mHandler(notification);
        lock.lock();
    }
}

void QNBNotificationQueue::Detach()
{
    std::lock_guard lock(mMutex);
    mOwner = nullptr;
    mQueue.clear();
}

size_t QNBNotificationQueue::Pending() const
{
    std::lock_guard lock(mMutex);
    return mQueue.size();
}
