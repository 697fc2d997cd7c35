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

// Why a sector could not be read back from the nibbles of its track.
enum class SectorFault : uint8_t {
    kNone,
    // No address field of the track names the sector (none that is whole, that is).
    kNoAddressField,
    // Its address field is there, but no data field follows it where it belongs.
    kNoDataField,
    // Its data field is there but does not decode: written part-way, or damaged.
    kDataDamaged,
    // Data on a half track, which no sector image holds (the sector is -1 then).
    kHalfTrack,
};

// One track read back as the read routines of DOS 3.3 and ProDOS read it: each sector
// where its address field stands on the circular track, wherever that is, skipping
// fields that are damaged, of another track, or of a sector already read (Beneath Apple
// DOS, chapter 3: RWTS looks at every address field that passes until it finds the
// sector it wants). A field that wraps over the end of the nibbles is read whole.
struct DecodedTrack {
    // By physical sector; all zeros where the sector was not read.
    std::array<std::array<uint8_t, 256>, 16> sectors{};
    std::array<SectorFault, 16> faults;
    // The volume of the last sector read; -1 when none was.
    int volume = -1;
    bool Whole() const;
};
DecodedTrack DecodeTrack(const NibbleTrack& nibbles, int trackNumber);

// A sector that a sector image could not take from the nibbles: it keeps the bytes it held.
struct UnreadSector {
    int halfTrack = 0;
    // Physical sector; -1 for a half track's data.
    int sector = 0;
    SectorFault fault = SectorFault::kNone;
    bool operator==(const UnreadSector&) const = default;
};

// Decodes a collection into 4096-byte tracks and returns how many tracks it decoded;
// throws KXException("QNBDiskette", 99) when a track does not decode.
int DecodeTrackCollection(const SectorOrder& order, const TrackCollectionType& tracks,
                          std::vector<uint8_t>& image, int& volume, bool allowHalfTracks);
// The same, catching the failure: false when the tracks do not decode.
bool DenibblizeTracks(const TrackCollectionType& tracks, std::vector<uint8_t>& image, int format,
                      bool allowHalfTracks);
