#pragma once

#include <cstdint>
#include <vector>

// The half-track ("qnt") image: big-endian, the file length minus 8, the tag "D5NI", the
// number of records, then per kept position its quarter-track number, its length and its
// bytes. `positions[h]` is half-track position h; an empty one gets no record.
std::vector<uint8_t> HalfTrackImageBytes(const std::vector<std::vector<uint8_t>>& positions);
