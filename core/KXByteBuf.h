#pragma once

#include <cstdint>
#include <memory>

class AIIStream;

// A growable block of bytes with its allocated size and the part in use; the sound
// generators keep their sample buffers in it. Users read and write the three fields
// directly; the block always holds at least mCapacity bytes.
class KXByteBuf {
public:
    // A capacity of 0 allocates and records 1. An allocation that fails throws
    // ("KXByteBuf", 1), here, in the copy and in growth.
    explicit KXByteBuf(uint32_t capacity);
    KXByteBuf(const KXByteBuf& other);
    KXByteBuf& operator=(const KXByteBuf& other);
    virtual ~KXByteBuf();

    // Grows the block to at least `capacity` bytes, keeping the bytes in use.
    void Reserve(uint32_t capacity);

    // Stream form: int32 version 1, int32 capacity, int32 length, then the bytes in use.
    virtual void Serialize(AIIStream& stream) const;
    // Refuses another version with ("AIIComputerPart", 1). A stored capacity is an
    // allocation size that a valid state may hold well beyond the bytes that follow, so it
    // is refused only above kMaxStoredCapacity; a length above the capacity or the bytes
    // that remain fails with ("AIIStream", 2). Nothing changes when it fails.
    virtual void Deserialize(AIIStream& stream);

    // The largest capacity a stored buffer may claim.
    static constexpr uint32_t kMaxStoredCapacity = 64u * 1024 * 1024;

    std::unique_ptr<uint8_t[]> mData;
    uint32_t mCapacity;
    uint32_t mLength;

private:
    // The size of the block, which a smaller stored capacity may leave above mCapacity.
    uint32_t mAllocated;
};
