#include "media/core/BitStreamDisketteTrack.h"

#include <algorithm>

#include "media/core/QNBTrackDenibbilizer.h"
#include "media/core/TrackNibblizer.h"
#include "media/core/WozDiskImage.h"

BitStreamDisketteTrack::BitStreamDisketteTrack(int64_t length) : mTrackBits(false, length) {}

BitStreamDisketteTrack::BitStreamDisketteTrack(const uint8_t* data, size_t size, int64_t length)
    : mTrackBits(data, size, length < 0 ? static_cast<int64_t>(size) * 8 : length)
{
}

namespace {

BitArray BitsOfImageTrack(const WozDiskImage& image, float logicalTrackNo)
{
    auto bits = image.track(logicalTrackNo);
    if (!bits)
        return BitArray(false, BitStreamDisketteTrack::kBlankTrackBits);
    return BitArray(bits->first.data(), bits->first.size(), bits->second);
}

} // namespace

BitStreamDisketteTrack::BitStreamDisketteTrack(const WozDiskImage& image, float logicalTrackNo)
    : mTrackBits(BitsOfImageTrack(image, logicalTrackNo))
{
}

void BitStreamDisketteTrack::store(WozDiskImage& in, float logicalTrackNo) const
{
    if (in.trackMap->physicalTrackNo(logicalTrackNo) == -1) {
        // A track beyond the format's maximum would make an image no reader takes.
        if (!in.canAddTrack())
            return;
        in.addTrack(logicalTrackNo, length());
    }
    in.replaceTrackBits(logicalTrackNo, mTrackBits.bytes(), length());
}

void BitStreamDisketteTrack::write(uint8_t byte, uint64_t at)
{
    int64_t size = length();
    if (size == 0)
        return;
    int64_t i = static_cast<int64_t>(at % static_cast<uint64_t>(size));
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
        mTrackBits.set(i, (byte & mask) != 0);
        if (++i == size)
            i = 0;
    }
}

void BitStreamDisketteTrack::writeZeroBits(uint64_t at, int64_t count)
{
    int64_t size = length();
    if (size == 0 || count <= 0)
        return;
    int64_t i = static_cast<int64_t>(at % static_cast<uint64_t>(size));
    for (int64_t n = std::min(count, size); n > 0; --n) {
        mTrackBits.set(i, false);
        if (++i == size)
            i = 0;
    }
}

double BitStreamDisketteTrack::relativePosition(uint64_t of) const
{
    uint64_t size = length() ? static_cast<uint64_t>(length()) : kBlankTrackBits;
    return static_cast<double>(of % size) / static_cast<double>(size);
}

std::optional<std::vector<uint8_t>> BitStreamDisketteTrack::dosDecoded() const
{
    // The decoder walks a shared copy: the provider must not outlive the bits it reads.
    auto self = std::make_shared<const BitStreamDisketteTrack>(*this);
    QNBTrackDenibbilizer decoder(std::make_shared<BitStreamTrackNibbleProvider>(self));
    std::vector<uint8_t> sectors(4096);
    bool filled[16] = {};
    for (int field = 0; field < 16; ++field) {
        std::optional<QNBTrackAddressField> address = decoder.findNextAddressField();
        if (!address || address->sectorNumber > 15)
            return std::nullopt;
        std::optional<std::array<uint8_t, 256>> data = decoder.sectorDataOfNextDataField();
        if (!data)
            return std::nullopt;
        uint8_t slot = kDOSSectorOrder[address->sectorNumber];
        std::copy(data->begin(), data->end(), sectors.begin() + 256 * slot);
        filled[slot] = true;
    }
    if (!std::all_of(std::begin(filled), std::end(filled), [](bool f) { return f; }))
        return std::nullopt;
    return sectors;
}

uint8_t BitStreamTrackNibbleProvider::nextNibble()
{
    if (!mTrack->bitAt(mCurrentIndex)) {
        while (mCurrentIndex < mMaxIndex) {
            ++mCurrentIndex;
            if (mTrack->bitAt(mCurrentIndex))
                break;
        }
    }
    if (mCurrentIndex >= mMaxIndex)
        return 0;
    uint8_t nibble = static_cast<uint8_t>(mTrack->read(static_cast<uint64_t>(mCurrentIndex), 8));
    mCurrentIndex += 8;
    return nibble;
}
