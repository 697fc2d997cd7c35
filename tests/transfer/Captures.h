#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class BitStreamDisketteTrack;

namespace quenby::test {

// What the Apple II captures of a track: 13312 bytes read from `start` on, around the
// track as often as needed.
std::vector<uint8_t> CaptureOfNibbles(const std::vector<uint8_t>& track, size_t start);

// Index of the first byte after the n-th sync gap (a run of at least five 0xFF) of a
// nibble track: the transfer program starts its capture where a gap ends.
size_t StartAfterGap(const std::vector<uint8_t>& track, int gap);

// A bit-stream track as the Disk II's latch reads it, from the first bit after the sync
// gap that ends at or after `fromBit`: 13312 nibbles, and in `revolution` how many nibbles
// one turn of the track gave from that start.
std::vector<uint8_t> CaptureOfBitStream(const BitStreamDisketteTrack& track, int64_t fromBit, size_t& revolution);

// 13312 disk bytes without any sync gap (no 0xFF, nothing a gap pattern starts with).
std::vector<uint8_t> CaptureWithoutGaps(unsigned seed);

// The 16 sectors of a DOS 3.3 track of any length, in DOS order (4096 bytes), when
// every sector is found and decodes.
std::optional<std::vector<uint8_t>> SectorsOfNibbleTrack(const std::vector<uint8_t>& nibbles);

} // namespace quenby::test
