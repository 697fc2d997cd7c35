#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/NotificationCenter.h"

// Hands notifications posted on any thread to an object of the main thread. A
// notification posted on the owner's own thread is handled at once; the others wait in a
// deque under a mutex, and one queued call on the owner's event loop per wake-up drains
// the whole deque, so a lost or merged wake-up is made up by the next. The mutex is never
// held while a notification is handled: a handler may post or queue further ones.
// Observers hold the queue (shared), never the owner: after Detach, which the owner calls
// before it goes, late posts are dropped.
class QNBNotificationQueue : public std::enable_shared_from_this<QNBNotificationQueue> {
public:
    using Handler = std::function<void(const Notification&)>;

    // On the owner's thread.
    static std::shared_ptr<QNBNotificationQueue> Create(QObject* owner, Handler handler);

    // Any thread.
    void Deliver(const Notification& notification);
    // The owner's thread: handles everything queued so far, and what arrives meanwhile.
    void Drain();
    // The owner's thread.
    void Detach();
    size_t Pending() const;

private:
    QNBNotificationQueue(QObject* owner, Handler handler);

    const std::thread::id mOwnerThread;
    mutable std::mutex mMutex;
    QObject* mOwner;  // null once detached; guarded by mMutex
    Handler mHandler; // used on the owner's thread only
    std::deque<Notification> mQueue;
    bool mWakePending = false;
};
