#include "core/Refcountable.h"

void Refcountable::AddRef()
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mCount;
}

void Refcountable::Release()
{
    bool last;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        last = --mCount == 0;
    }
    // After unlocking: the destructor destroys the mutex.
    if (last)
        delete this;
}
