#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// A growable array of bits packed eight to a byte, most significant bit first, so that
// its storage bytes are exactly the track bytes of a WOZ file. Bits at or beyond
// count() are always 0. Preconditions are the caller's: a broken one is a programming
// error (asserted), never an out-of-bounds access.
class BitArray {
public:
    static constexpr int kBitsPerByte = 8;

    BitArray() = default;
    BitArray(bool repeating, int64_t count);
    BitArray(std::initializer_list<bool> bits);
    explicit BitArray(const std::vector<int>& integers);
    template <typename Iterator>
    BitArray(Iterator begin, Iterator end)
    {
        for (; begin != end; ++begin)
            append(static_cast<bool>(*begin));
    }
    // The first bitCount bits of the bytes; bytes beyond `length` read as 0.
    BitArray(const uint8_t* data, size_t length, int64_t bitCount);

    int64_t count() const { return mCount; }
    bool isEmpty() const { return mCount == 0; }
    std::optional<bool> first() const { return mCount ? std::optional<bool>((*this)[0]) : std::nullopt; }
    std::optional<bool> last() const { return mCount ? std::optional<bool>((*this)[mCount - 1]) : std::nullopt; }

    bool operator[](int64_t index) const
    {
        assert(index >= 0 && index < mCount);
        return (mStorage[static_cast<size_t>(index >> 3)] & (0x80u >> (index & 7))) != 0;
    }
    void set(int64_t index, bool bit)
    {
        assert(index >= 0 && index < mCount);
        uint8_t& byte = mStorage[static_cast<size_t>(index >> 3)];
        uint8_t mask = static_cast<uint8_t>(0x80u >> (index & 7));
        byte = bit ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    }

    // A copy of the storage bytes, spare bits 0.
    std::vector<uint8_t> bytes() const { return mStorage; }
    // The storage itself: valid while the array lives and is not changed.
    const std::vector<uint8_t>& storage() const { return mStorage; }
    std::string description() const;
    size_t hashValue() const;

    void append(bool bit);
    void insert(bool bit, int64_t at);
    bool removeLast();
    bool remove(int64_t at);
    void removeAll(bool keepingCapacity = false);
    void swapAt(int64_t i, int64_t j);

    friend bool operator==(const BitArray& a, const BitArray& b)
    {
        return a.mCount == b.mCount && a.mStorage == b.mStorage;
    }

private:
    void clearUnusedTrailingBits();

    int64_t mCount = 0;
    std::vector<uint8_t> mStorage;
};
