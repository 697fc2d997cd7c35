#include "media/core/BitArray.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

size_t BytesFor(int64_t bits)
{
    return static_cast<size_t>((bits + 7) / 8);
}

} // namespace

BitArray::BitArray(bool repeating, int64_t count)
    : mCount(count), mStorage(BytesFor(count), repeating ? 0xFF : 0x00)
{
    assert(count >= 0);
    if (repeating)
        clearUnusedTrailingBits();
}

BitArray::BitArray(std::initializer_list<bool> bits) : BitArray(bits.begin(), bits.end()) {}

BitArray::BitArray(const std::vector<int>& integers)
{
    for (int value : integers)
        append(value != 0);
}

BitArray::BitArray(const uint8_t* data, size_t length, int64_t bitCount) : BitArray(false, bitCount)
{
    // Data shorter than the bit count is allowed: the missing bytes read as 0.
    size_t copied = std::min(mStorage.size(), length);
    if (copied)
        std::copy(data, data + copied, mStorage.begin());
    clearUnusedTrailingBits();
}

void BitArray::clearUnusedTrailingBits()
{
    if (mStorage.empty())
        return;
    size_t used = BytesFor(mCount);
    std::fill(mStorage.begin() + static_cast<long>(std::min(used, mStorage.size())), mStorage.end(), 0);
    if (mCount % 8 != 0)
        mStorage[used - 1] &= static_cast<uint8_t>(0xFF << (8 - mCount % 8));
}

std::string BitArray::description() const
{
    std::string text = "[";
    for (int64_t i = 0; i < mCount; ++i) {
        if (i)
            text += ", ";
        text += (*this)[i] ? "true" : "false";
    }
    return text + "]";
}

size_t BitArray::hashValue() const
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(mStorage.data()), mStorage.size()));
}

void BitArray::append(bool bit)
{
    if (mStorage.size() < static_cast<size_t>((mCount + 8) / 8))
        mStorage.push_back(0);
    ++mCount;
    set(mCount - 1, bit);
}

void BitArray::insert(bool bit, int64_t at)
{
    assert(at >= 0 && at <= mCount);
    append(false);
    for (int64_t i = mCount - 1; i > at; --i)
        set(i, (*this)[i - 1]);
    set(at, bit);
}

bool BitArray::removeLast()
{
    assert(mCount > 0);
    bool bit = (*this)[mCount - 1];
    set(mCount - 1, false);
    --mCount;
    return bit;
}

bool BitArray::remove(int64_t at)
{
    assert(at >= 0 && at < mCount);
    bool bit = (*this)[at];
    for (int64_t i = at; i + 1 < mCount; ++i)
        set(i, (*this)[i + 1]);
    removeLast();
    return bit;
}

void BitArray::removeAll(bool keepingCapacity)
{
    mCount = 0;
    if (keepingCapacity)
        mStorage.clear();
    else
        std::vector<uint8_t>().swap(mStorage);
}

void BitArray::swapAt(int64_t i, int64_t j)
{
    if (i == j)
        return;
    bool a = (*this)[i];
    set(i, (*this)[j]);
    set(j, a);
}
