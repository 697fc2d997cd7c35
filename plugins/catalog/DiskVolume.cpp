#include "plugins/catalog/DiskVolume.h"

#include "core/KXException.h"
#include "media/core/TrackNibblizer.h"
#include "plugins/catalog/DOSCatalogIterator.h"
#include "plugins/catalog/PascalCatalogIterator.h"
#include "plugins/catalog/ProDosCatalogIterator.h"

#include <array>
#include <cstring>

namespace {

using SectorTable = std::array<uint8_t, 16>;

// Logical sector -> physical sector on the track, one row per file system (Beneath Apple
// DOS 3-23; Beneath Apple ProDOS 3-3; Pascal shares the ProDOS interleave, CP/M's is its
// own 3-sector step).
constexpr std::array<SectorTable, 4> kSkewing = {{
    {0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15},  // DOS 3.3
    {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15},  // UCSD Pascal
    {0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13},  // CP/M
    {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15},  // ProDOS
}};

}  // namespace

DiskVolume::DiskVolume(const uint8_t* image, size_t length, int ordering)
    : mImage(image), mOrdering(ordering), mTracks(unsigned(length / kTrackSize))
{
    if (length % kTrackSize != 0 || (ordering != kDOSOrder && ordering != kProDosOrder) ||
        length < kMinimumLength || length > kMaximumLength)
        throw KXException("DiskVolume", 2);
}

const uint8_t* DiskVolume::Sector(unsigned track, unsigned logicalSector, int skewing) const
{
    if (logicalSector >= kSectorsPerTrack || track >= mTracks)
        throw KXException("DiskVolume", 1);
    if (skewing < 0 || skewing >= int(kSkewing.size()))
        throw KXException("DiskVolume", 3);
    const SectorOrder& order = mOrdering == kDOSOrder ? kDOSSectorOrder : kProDOSSectorOrder;
    unsigned position = order[kSkewing[size_t(skewing)][logicalSector]];
    return mImage + track * kTrackSize + position * kSectorSize;
}

void DiskVolume::GetBlock(unsigned block, uint8_t* buffer, int skewing) const
{
    unsigned track = block / 8;
    unsigned sector = 2 * (block % 8);
    std::memcpy(buffer, Sector(track, sector, skewing), kSectorSize);
    std::memcpy(buffer + kSectorSize, Sector(track, sector + 1, skewing), kSectorSize);
}

void DiskVolume::GetPascalBlock(unsigned block, uint8_t* buffer) const
{
    GetBlock(block, buffer, kPascalSkewing);
}

void DiskVolume::GetProDosBlock(unsigned block, uint8_t* buffer)
{
    GetBlock(block, buffer, kProDosSkewing);
}

bool DiskVolume::IsDOSVolume()
{
    return DOSCatalogIterator::IsDOSVolume(*this);
}

bool DiskVolume::IsPascalVolume()
{
    return PascalCatalogIterator::IsPascalVolume(*this);
}

bool DiskVolume::IsProDosVolume()
{
    return ProDosCatalogIterator::IsProDosVolume(*this);
}
