#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/core/TrackCollection.h"

// The 6-and-2 group code of DOS 3.3 and ProDOS 16-sector tracks (Beneath Apple DOS,
// chapter 3): sector images to nibble streams and back.

// The 64 disk bytes that carry 6-bit values (write translation).
extern const std::array<uint8_t, 64> kSixAndTwoWriteTable;
// Disk byte to 6-bit value; bytes that are not data nibbles map to themselves.
extern const std::array<uint8_t, 256> kSixAndTwoReadTable;
// True for the 73 nibbles a diskette may hold: the 64 data nibbles plus the marks
// $95 $A5 $A9 $AA $CA $CC $D2 $D4 $D5.
bool IsValidNibble(uint8_t nibble);

// Physical sector (0-15) to the 256-byte sector's index in a DOS- or ProDOS-order image.
using SectorOrder = std::array<uint8_t, 16>;
extern const SectorOrder kDOSSectorOrder;
extern const SectorOrder kProDOSSectorOrder;
// Format 1 is DOS order; any other value ProDOS order.
const SectorOrder& SectorOrderForFormat(int format);

constexpr int kNibblizedTrackLength = 6304;
constexpr int kNibImageTrackLength = 6656;
constexpr int kSectorImageTrackLength = 4096;

void AppendSyncGap(std::vector<uint8_t>& out, int length);
void AppendAddressField(std::vector<uint8_t>& out, uint8_t volume, uint8_t track, uint8_t sector);
void AppendDataField(std::vector<uint8_t>& out, const uint8_t* sector);
void PrenibblizeSector(const uint8_t* sector, uint8_t values[342]);
// Writes 342 nibbles and returns the checksum nibble.
uint8_t EncodeSixAndTwo(const uint8_t values[342], uint8_t nibbles[342]);
void NibblizeTrack(const SectorOrder& order, const uint8_t* trackBytes, uint8_t volume,
                   uint8_t track, std::vector<uint8_t>& out);

// Track i of the image (4096 bytes at 4096 x i) becomes entry 2i, with volume 254.
void NibblizeSectorImage(const uint8_t* image, int trackCount, TrackCollectionType& tracks,
                         int format);
// Entry 2i (0 <= i < 35) receives the 6656 bytes at 6656 x i; `length` bounds the image.
void NibImageToTracks(const uint8_t* image, size_t length, TrackCollectionType& tracks);

// Decodes a collection into 4096-byte tracks and returns how many tracks it decoded;
// throws KXException("QNBDiskette", 99) when a track does not decode.
int DecodeTrackCollection(const SectorOrder& order, const TrackCollectionType& tracks,
                          std::vector<uint8_t>& image, int& volume, bool allowHalfTracks);
// The same, catching the failure: false when the tracks do not decode.
bool DenibblizeTracks(const TrackCollectionType& tracks, std::vector<uint8_t>& image, int format,
                      bool allowHalfTracks);
