/*
 * Keeps raw bytes in one heap block described by three sizes: the length in use, the capacity
 * offered to users and the real size of the block. Construction, copying, growth and loading all
 * take their blocks from one allocator that throws on failure. A stored buffer has its sizes
 * checked before they are adopted.
 */
#include "core/KXByteBuf.h"

#include "core/AIIStream.h"
#include "core/KXException.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::unique_ptr<uint8_t[]> Allocate(uint32_t size)
{
    uint8_t* block = new (std::nothrow) uint8_t[size];
    if (!block)
        throw KXException("KXByteBuf", 1);
    return std::unique_ptr<uint8_t[]>(block);
}

} // namespace

KXByteBuf::KXByteBuf(uint32_t capacity)
    : mData(Allocate(capacity == 0 ? 1 : capacity)),
      mCapacity(capacity == 0 ? 1 : capacity),
      mLength(0),
      mAllocated(mCapacity)
{
}

KXByteBuf::KXByteBuf(const KXByteBuf& other)
    : mData(Allocate(std::max<uint32_t>(other.mCapacity, 1))),
      mCapacity(other.mCapacity),
      mLength(std::min(other.mLength, other.mCapacity)),
      mAllocated(std::max<uint32_t>(other.mCapacity, 1))
{
    std::memcpy(mData.get(), other.mData.get(), mLength);
}

KXByteBuf& KXByteBuf::operator=(const KXByteBuf& other)
{
    if (this != &other) {
        // The copy is finished before anything is swapped, so a failed allocation leaves this
        // object as it was; the old block is freed with the local copy.
        KXByteBuf copy(other);
        std::swap(mData, copy.mData);
        std::swap(mCapacity, copy.mCapacity);
        std::swap(mLength, copy.mLength);
        std::swap(mAllocated, copy.mAllocated);
    }
    return *this;
}

KXByteBuf::~KXByteBuf() = default;

void KXByteBuf::Reserve(uint32_t capacity)
{
    // The real block size decides, not mCapacity: after loading a capacity of 100 into a 4096-byte
    // block, Reserve(4096) only raises mCapacity.
    if (capacity > mAllocated) {
        std::unique_ptr<uint8_t[]> block = Allocate(capacity);
        std::memcpy(block.get(), mData.get(), std::min(mLength, mAllocated));
        mData = std::move(block);
        mAllocated = capacity;
    }
    mCapacity = std::max(mCapacity, capacity);
}

void KXByteBuf::Serialize(AIIStream& stream) const
{
    // A length beyond the block would write bytes that are not ours; the reader refuses a
    // length above the capacity, so such a state could not be read back anyway.
    if (mLength > mCapacity || mCapacity > mAllocated)
        throw KXException("KXByteBuf", 2);
    stream.WriteInt32(1);
    stream.WriteInt32(int32_t(mCapacity));
    stream.WriteInt32(int32_t(mLength));
    stream.WriteBytes(mData.get(), int(mLength));
}

void KXByteBuf::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        throw KXException("AIIComputerPart", 1);
    // A negative stored value turns into a huge unsigned one, so -1 becomes 4294967295 and fails
    // the limit below.
    uint32_t capacity = uint32_t(stream.ReadInt32());
    uint32_t length = uint32_t(stream.ReadInt32());
    if (capacity > kMaxStoredCapacity || length > capacity)
        throw KXException("AIIStream", 2);
    // Comes before the allocation, so a length beyond the remaining bytes is refused while the old
    // block and sizes still stand.
    stream.CheckAvailable(length, 1);
    if (capacity > mAllocated) {
        mData = Allocate(capacity);
        mAllocated = capacity;
    }
    stream.ReadBytes(mData.get(), int(length));
    mCapacity = capacity;
    mLength = length;
}
