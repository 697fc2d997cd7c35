#pragma once

#include <cstdint>
#include <vector>

// The nibblized tracks of a diskette, indexed by half-track (whole track t at entry 2t).
// An empty entry is an unformatted (half) track.
using NibbleTrack = std::vector<uint8_t>;
using TrackCollectionType = std::vector<NibbleTrack>;

// Entries a collection holds: 82 when read from image files, 100 from diskette storages.
constexpr int kStorageTrackEntries = 100;
