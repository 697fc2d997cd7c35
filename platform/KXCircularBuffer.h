#pragma once

#include <cstdint>

// A byte ring between a producer and a consumer that run at their own pace (the sound
// thread and the audio output's callback). A fixed ring never allocates after it is made:
// when a block does not fit, the block's oldest bytes are dropped, so what is played stays
// as recent as the ring allows. A growable ring grows to fit instead. No lock of its own:
// its owner's lock guards it.
class KXCircularBuffer final {
public:
    // A store that cannot be allocated leaves the capacity 0: a fixed ring then takes
    // nothing and reads nothing.
    KXCircularBuffer(uint32_t capacity, bool growable);
    ~KXCircularBuffer();
    KXCircularBuffer(const KXCircularBuffer&) = delete;
    KXCircularBuffer& operator=(const KXCircularBuffer&) = delete;

    // Copies up to count unread bytes out, oldest first; the number copied.
    uint32_t Read(uint8_t* destination, uint32_t count);
    void Write(const uint8_t* source, uint32_t count);
    // A larger store with the unread bytes in order; nothing when size is not larger.
    void Grow(uint32_t size);
    void Clear();

    uint32_t Capacity() const { return mCapacity; }
    uint32_t Count() const { return mCount; }

private:
    bool mGrowable;
    uint8_t* mStore = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mCount = 0;
    uint32_t mReadPosition = 0; // offset of the oldest unread byte in mStore
};
