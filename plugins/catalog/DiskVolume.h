#pragma once

#include "plugins/catalog/ProDosBlockProvider.h"

#include <cstddef>
#include <cstdint>

// A 16-sector diskette image of 35 to 40 tracks in memory (the caller keeps the bytes
// alive), read through the sector numbering of each Apple II file system. Failures are
// KXException("DiskVolume", code): 1 track or sector out of range, 2 image size or ordering
// not acceptable, 3 skewing type out of range.
class DiskVolume : public ProDosBlockProvider {
public:
    // How the image file lays out the sectors of a track: "dsk" and "do" images keep DOS 3.3
    // logical order, "po" images ProDOS block order.
    enum ImageOrderingType : int { kDOSOrder = 0, kProDosOrder = 1 };
    // The file system whose logical sector numbering a read means.
    enum SkewingType : int { kDOS33Skewing = 0, kPascalSkewing = 1, kCPMSkewing = 2, kProDosSkewing = 3 };

    static constexpr unsigned kSectorSize = 256;
    static constexpr unsigned kSectorsPerTrack = 16;
    static constexpr size_t kTrackSize = kSectorSize * kSectorsPerTrack;
    static constexpr size_t kMinimumLength = 35 * kTrackSize;
    static constexpr size_t kMaximumLength = 40 * kTrackSize;

    DiskVolume(const uint8_t* image, size_t length, int ordering);

    // The 256 bytes of a logical sector, in place.
    const uint8_t* Sector(unsigned track, unsigned logicalSector, int skewing) const;
    void GetPascalBlock(unsigned block, uint8_t* buffer) const;
    void GetProDosBlock(unsigned block, uint8_t* buffer) override;
    unsigned GetNumberOfBlocks() override { return GetSectorsPerVolume() / 2; }

    unsigned GetNumTracks() const { return mTracks; }
    unsigned GetSectorsPerTrack() const { return kSectorsPerTrack; }
    unsigned GetSectorsPerVolume() const { return mTracks * kSectorsPerTrack; }

    bool IsDOSVolume();
    bool IsPascalVolume();
    bool IsProDosVolume();

private:
    void GetBlock(unsigned block, uint8_t* buffer, int skewing) const;

    const uint8_t* mImage;
    int mOrdering;
    unsigned mTracks;
};
