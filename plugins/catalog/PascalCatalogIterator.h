#pragma once

#include <array>
#include <cstdint>
#include <string>

class DiskVolume;

// The file names of a UCSD Pascal directory: blocks 2 to 5, a 26-byte volume entry followed
// by at most 77 file entries of 26 bytes (Apple Pascal Operating System Reference Manual,
// "The Directory").
class PascalCatalogIterator {
public:
    static constexpr unsigned kMaximumFiles = 77;

    explicit PascalCatalogIterator(DiskVolume& volume);

    bool Next(std::string& name, unsigned& fileKind);

    static bool IsPascalVolume(DiskVolume& volume);

private:
    static constexpr unsigned kEntrySize = 26;

    std::array<uint8_t, 2048> mDirectory{};
    unsigned mOffset = kEntrySize;
    unsigned mReturned = 0;
    unsigned mFileCount = 0;
};
