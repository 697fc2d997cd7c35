#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NibbleBufferMap;

// What the Apple II sends for one track of a nibble or half-track disk: 52 pages, about
// two revolutions read without any knowledge of the track's format.
constexpr size_t kNibbleCaptureLength = 52 * 256;
// One track of a nibble image.
constexpr size_t kNibbleImageTrackLength = 6656;

// Finds one revolution in the capture. On success `track` holds either that revolution
// (keepNaturalLength, for half-track images) or the revolution lengthened to 6656 bytes
// inside its longest gap (nibble images); a capture without a recognisable repeat becomes
// its first 6656 bytes with length 6656 and accuracy 0. Refuses (false, written to the
// system log) a capture shorter than kNibbleCaptureLength or one that starts with 0xFF.
// The track number is not used; `log`, when given, receives the map and the result.
bool AnalyzeTrackBuffer(const uint8_t* capture, size_t captureLength, std::vector<uint8_t>& track,
                        int& trackLength, double& accuracy, bool keepNaturalLength, int trackNumber,
                        std::string* log);

// The revolution of `length` bytes (at most 6656) at the start of `source`, with
// 6656 - length bytes of 0xFF inserted at the start of its longest gap.
void PadTrackAtLongestGap(const uint8_t* source, uint8_t* destination, uint32_t length,
                          const NibbleBufferMap& map);
