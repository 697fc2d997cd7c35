#pragma once

#include <cstdint>
#include <vector>

// A source of disk nibbles for the track decoder: a nibblized track or a bit stream.
class QNBNibbleProvider {
public:
    virtual ~QNBNibbleProvider() = default;
    // The next nibble; 0 once the provider is exhausted.
    virtual uint8_t nextNibble() = 0;
    virtual bool exhausted() const = 0;
};

// Walks a nibblized track twice around, so that a search sees every field of the
// circular track, also one that wraps over the track's end, and still ends on a bad track.
class QNBNibbleTrackNibbleProvider : public QNBNibbleProvider {
public:
    explicit QNBNibbleTrackNibbleProvider(std::vector<uint8_t> track)
        : mTrack(std::move(track)), mMaxIteratorIndex(2 * static_cast<int32_t>(mTrack.size()))
    {
    }

    uint8_t nextNibble() override
    {
        if (exhausted())
            return 0;
        uint8_t nibble = mTrack[index()];
        ++mIteratorIndex;
        return nibble;
    }
    bool exhausted() const override { return mIteratorIndex >= mMaxIteratorIndex; }

    size_t index() const { return mTrack.empty() ? 0 : static_cast<size_t>(mIteratorIndex) % mTrack.size(); }
    int32_t iteratorIndex() const { return mIteratorIndex; }
    void setIteratorIndex(int32_t index) { mIteratorIndex = index; }
    int32_t maxIteratorIndex() const { return mMaxIteratorIndex; }
    void setMaxIteratorIndex(int32_t index) { mMaxIteratorIndex = index; }
    const std::vector<uint8_t>& nibbilizedTrack() const { return mTrack; }

private:
    std::vector<uint8_t> mTrack;
    int32_t mIteratorIndex = 0;
    int32_t mMaxIteratorIndex;
};
