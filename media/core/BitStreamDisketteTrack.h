#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/core/BitArray.h"
#include "media/core/QNBNibbleProvider.h"

class WozDiskImage;

// One track of a bit-stream diskette as the head sees it: a circular stream of bits.
// Positions grow with the rotation and are taken modulo the length; a track of length 0
// reads as 0 and ignores writes.
class BitStreamDisketteTrack {
public:
    // The length of the blank track that stands in for a head position without a track.
    static constexpr int64_t kBlankTrackBits = 51200;

    explicit BitStreamDisketteTrack(int64_t length);
    // The first `length` bits of the bytes; a negative length takes them all.
    BitStreamDisketteTrack(const uint8_t* data, size_t size, int64_t length);
    // The track the image maps at the logical track number (quarter-track steps), or a
    // blank track of kBlankTrackBits zero bits when it maps none.
    BitStreamDisketteTrack(const WozDiskImage& image, float logicalTrackNo);

    // Writes the bits back into the image, adding a track entry when the position has none.
    void store(WozDiskImage& in, float logicalTrackNo) const;

    int64_t length() const { return mTrackBits.count(); }
    std::vector<uint8_t> data() const { return mTrackBits.bytes(); }
    const std::vector<uint8_t>& dataNoCopy() const { return mTrackBits.storage(); }

    // The 16 DOS 3.3 sectors in DOS logical order, when all 16 decode.
    std::optional<std::vector<uint8_t>> dosDecoded() const;

    // Up to the last 32 of `count` bits from the position, the first read highest.
    uint32_t read(uint64_t at, int64_t count) const
    {
        int64_t size = length();
        if (size == 0 || count == 0)
            return 0;
        int64_t i = static_cast<int64_t>(at % static_cast<uint64_t>(size));
        uint32_t result = 0;
        for (int64_t n = 0; n < count; ++n) {
            result = (result << 1) | (mTrackBits[i] ? 1u : 0u);
            if (++i == size)
                i = 0;
        }
        return result;
    }
    void write(uint8_t byte, uint64_t at);
    void writeZeroBits(uint64_t at, int64_t count);
    double relativePosition(uint64_t of) const;

    bool bitAt(int64_t index) const
    {
        int64_t size = length();
        return size != 0 && mTrackBits[index % size];
    }

private:
    BitArray mTrackBits;
};

// Reads a bit-stream track as nibbles for the track decoder: zero bits before a nibble
// are skipped and the eight bits from the next one bit are taken, two revolutions at most.
class BitStreamTrackNibbleProvider : public QNBNibbleProvider {
public:
    explicit BitStreamTrackNibbleProvider(std::shared_ptr<const BitStreamDisketteTrack> track)
        : mMaxIndex(2 * track->length()), mTrack(std::move(track))
    {
    }
    uint8_t nextNibble() override;
    bool exhausted() const override { return mCurrentIndex >= mMaxIndex; }

private:
    int64_t mCurrentIndex = 0;
    int64_t mMaxIndex;
    std::shared_ptr<const BitStreamDisketteTrack> mTrack;
};
