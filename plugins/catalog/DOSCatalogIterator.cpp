#include "plugins/catalog/DOSCatalogIterator.h"

#include "core/KXException.h"
#include "media/core/QNBDOSVolume.h"
#include "plugins/catalog/DiskVolume.h"

namespace {

constexpr unsigned kVTOCTrack = 17;

// VTOC fields (Beneath Apple DOS 4-3).
constexpr unsigned kCatalogTrack = 1;
constexpr unsigned kCatalogSector = 2;
constexpr unsigned kPairsPerListSector = 39;
constexpr unsigned kTracksPerDisk = 52;
constexpr unsigned kSectorsPerTrack = 53;
constexpr unsigned kBytesPerSectorLow = 54;
constexpr unsigned kBytesPerSectorHigh = 55;

// Catalog entry fields (Beneath Apple DOS 4-6).
constexpr unsigned kEntryListTrack = 0;
constexpr unsigned kEntryType = 2;
constexpr unsigned kEntryName = 3;
constexpr unsigned kDOSNameLength = 30;
constexpr uint8_t kDeletedEntry = 0xFF;

}  // namespace

DOSCatalogIterator::DOSCatalogIterator(DiskVolume& volume) : mVolume(volume)
{
    try {
        const uint8_t* vtoc = volume.Sector(kVTOCTrack, 0, DiskVolume::kDOS33Skewing);
        uint8_t track = vtoc[kCatalogTrack];
        uint8_t sector = vtoc[kCatalogSector];
        if (track == 0 && sector == 0)
            return;
        mSector = volume.Sector(track, sector, DiskVolume::kDOS33Skewing);
        mSectorsFollowed = 1;
    } catch (const KXException&) {
        mSector = nullptr;
    }
}

bool DOSCatalogIterator::Next(std::string& name, char& type, bool& locked)
{
    while (mSector) {
        const uint8_t* entry = mSector + mOffset;
        if (entry[kEntryListTrack] == kDeletedEntry || entry[kEntryName] == 0) {
            NextCatalogEntry();
            continue;
        }
        std::string text;
        for (unsigned i = 0; i < kDOSNameLength; ++i)
            text += char(entry[kEntryName + i] & 0x7F);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        // DOS writes a catalog entry whole; a blank name marks the end of what it wrote.
        if (text.empty()) {
            mSector = nullptr;
            return false;
        }
        name = text;
        locked = (entry[kEntryType] & 0x80) != 0;
        type = QNBDOSVolume::LetterForTypeCode(entry[kEntryType] & 0x7F);
        NextCatalogEntry();
        return true;
    }
    return false;
}

void DOSCatalogIterator::NextCatalogEntry()
{
    if (!mSector)
        return;
    if (mOffset < kLastEntry) {
        mOffset += kEntrySize;
        return;
    }
    uint8_t track = mSector[kCatalogTrack];
    uint8_t sector = mSector[kCatalogSector];
    mSector = nullptr;
    mOffset = kFirstEntry;
    // A chain longer than the disk has sectors loops.
    if ((track == 0 && sector == 0) || mSectorsFollowed >= mVolume.GetSectorsPerVolume())
        return;
    try {
        mSector = mVolume.Sector(track, sector, DiskVolume::kDOS33Skewing);
        ++mSectorsFollowed;
    } catch (const KXException&) {
        mSector = nullptr;
    }
}

bool DOSCatalogIterator::IsDOSVolume(DiskVolume& volume)
{
    try {
        const uint8_t* vtoc = volume.Sector(kVTOCTrack, 0, DiskVolume::kDOS33Skewing);
        return vtoc[kCatalogTrack] < volume.GetNumTracks() && vtoc[kCatalogSector] < 16 &&
               vtoc[kPairsPerListSector] == 122 && vtoc[kTracksPerDisk] == volume.GetNumTracks() &&
               vtoc[kSectorsPerTrack] == 16 && vtoc[kBytesPerSectorLow] == 0 && vtoc[kBytesPerSectorHigh] == 1;
    } catch (const KXException&) {
        return false;
    }
}
