#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/NibbleBufferEntry.h"

// A raw track capture (about two revolutions) cut into sync gaps, fields and bit slips,
// and the search for the entry where the track begins to repeat.
class NibbleBufferMap {
public:
    // Repeat candidates are fields that start within this window: one revolution of a
    // 5.25-inch track holds roughly 6000-6400 nibbles at 300 rpm and 4 us per bit, and a
    // nibble-image track has room for 6656.
    static constexpr uint32_t kMinTrackLength = 4500;
    static constexpr uint32_t kMaxTrackLength = 6656;

    explicit NibbleBufferMap(std::vector<uint8_t> capture);
    static NibbleBufferMap nibbleBufferMapWithBuffer(std::vector<uint8_t> capture)
    {
        return NibbleBufferMap(std::move(capture));
    }

    const std::vector<NibbleBufferEntry>& entries() const { return mMap; }
    const std::vector<uint8_t>& buffer() const { return *mBuffer; }

    // Whether the byte can start a gap pattern; remembers which one.
    bool isFirstGapByte(uint8_t byte);

    // Entry index of the first field starting at kMinTrackLength or later, or -1.
    int FindFirstRepeatCandidate() const;
    // Entry index of the next field after entry n, or -1 once an entry starts beyond
    // kMaxTrackLength.
    int FindNextRepeatCandidate(int n) const;
    // How well the entries from n on repeat those from 0 on, 0-1.
    double assessRepeatStartingAt(int n) const;
    // The start of the best-repeating candidate field, or -1.
    int determineTrackLengthWithAccuracy(double& accuracy) const;
    // Start of the longest gap among the entries that end within the first `length`
    // bytes (the earliest of equal ones), 0 when there is none.
    uint32_t findLongestGapBefore(uint32_t length) const;

    std::string description() const;

private:
    void buildMap();
    void add(NibbleBufferEntry::Type type, uint32_t start, uint32_t length);

    std::vector<NibbleBufferEntry> mMap;
    std::shared_ptr<const std::vector<uint8_t>> mBuffer;
    int32_t mCurrentGapSequence = -1;
    int32_t mCurrentByteMode = 0;
};
