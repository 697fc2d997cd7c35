#pragma once

#include <cstdint>
#include <string>

class DiskVolume;

// The file names of a DOS 3.3 catalog (Beneath Apple DOS, chapter 4): the VTOC on track 17
// sector 0 names the first catalog sector, each catalog sector holds seven 35-byte entries
// and links to the next.
class DOSCatalogIterator {
public:
    explicit DOSCatalogIterator(DiskVolume& volume);

    // The next file in use: its name without trailing blanks, its type letter (T I A B S R
    // X, Y for anything else) and its lock. False at the end of the catalog.
    bool Next(std::string& name, char& type, bool& locked);

    static bool IsDOSVolume(DiskVolume& volume);

private:
    void NextCatalogEntry();

    static constexpr unsigned kFirstEntry = 11;
    static constexpr unsigned kEntrySize = 35;
    static constexpr unsigned kLastEntry = kFirstEntry + 6 * kEntrySize;

    DiskVolume& mVolume;
    const uint8_t* mSector = nullptr;
    unsigned mOffset = kFirstEntry;
    unsigned mSectorsFollowed = 0;
};
