#include "platform/KXCircularBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

KXCircularBuffer::KXCircularBuffer(uint32_t capacity, bool growable) : mGrowable(growable)
{
    if (capacity == 0)
        return;
    mStore = new (std::nothrow) uint8_t[capacity];
    if (mStore)
        mCapacity = capacity;
}

KXCircularBuffer::~KXCircularBuffer() { delete[] mStore; }

uint32_t KXCircularBuffer::Read(uint8_t* destination, uint32_t count)
{
    const uint32_t copied = std::min(count, mCount);
    if (copied == 0)
        return 0;
    const uint32_t first = std::min(copied, mCapacity - mReadPosition);
    std::memcpy(destination, mStore + mReadPosition, first);
    std::memcpy(destination + first, mStore, copied - first);
    mReadPosition = (mReadPosition + copied) % mCapacity;
    mCount -= copied;
    return copied;
}

void KXCircularBuffer::Write(const uint8_t* source, uint32_t count)
{
    const uint64_t needed = uint64_t(mCount) + count;
    if (needed > mCapacity && mGrowable && needed <= std::numeric_limits<uint32_t>::max())
        Grow(uint32_t(needed));
    if (uint64_t(mCount) + count > mCapacity) {
        // Full (or the store could not grow): keep the newest bytes of the block.
        const uint32_t room = mCapacity - mCount;
        source += count - room;
        count = room;
    }
    if (count == 0)
        return;
    const uint32_t writePosition = uint32_t((uint64_t(mReadPosition) + mCount) % mCapacity);
    const uint32_t first = std::min(count, mCapacity - writePosition);
    std::memcpy(mStore + writePosition, source, first);
    std::memcpy(mStore, source + first, count - first);
    mCount += count;
}

void KXCircularBuffer::Grow(uint32_t size)
{
    if (mCapacity >= size)
        return;
    uint8_t* store = new (std::nothrow) uint8_t[size];
    if (!store)
        return;
    const uint32_t count = mCount;
    Read(store, count);
    delete[] mStore;
    mStore = store;
    mCapacity = size;
    mReadPosition = 0;
    mCount = count;
}

void KXCircularBuffer::Clear()
{
    mReadPosition = 0;
    mCount = 0;
}
