#pragma once

#include <pthread.h>

// The recursive mutex of the machine and host classes, held by value. Recursive because
// host calls made under the machine lock may come back into the machine.
class KXMutex {
public:
    KXMutex();
    ~KXMutex();
    KXMutex(const KXMutex&) = delete;
    KXMutex& operator=(const KXMutex&) = delete;

    void Lock() { pthread_mutex_lock(&mMutex); }
    void Unlock() { pthread_mutex_unlock(&mMutex); }
    bool TryLock() { return pthread_mutex_trylock(&mMutex) == 0; }

    // For BasicLockable users (std::lock_guard, std::condition_variable_any).
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

    pthread_mutex_t* Native() { return &mMutex; }

private:
    pthread_mutex_t mMutex;
};

// RAII guard for a KXMutex.
class KXMutexLocker {
public:
    explicit KXMutexLocker(KXMutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~KXMutexLocker() { mMutex.Unlock(); }
    KXMutexLocker(const KXMutexLocker&) = delete;
    KXMutexLocker& operator=(const KXMutexLocker&) = delete;

private:
    KXMutex& mMutex;
};
