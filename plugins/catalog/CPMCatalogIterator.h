#pragma once

#include <array>
#include <cstdint>
#include <string>

class DiskVolume;

// The file names of an Apple II CP/M directory: track 3, logical sectors 0 to 7, 64 entries
// of 32 bytes (CP/M 2.2 Alteration Guide, "Disk Parameter Tables"; Microsoft SoftCard
// manual for the Apple II placement).
class CPMCatalogIterator {
public:
    explicit CPMCatalogIterator(DiskVolume& volume);

    // Every user-0 entry in turn: valid and the name "NAME.EXT" (or "NAME"), or not valid and
    // an empty name. False after the last entry.
    bool Next(std::string& name, bool& valid);

    static void StripTrailingSpace(std::string& text);
    static bool IsValidCPMName(const std::string& text, bool emptyAllowed);

private:
    static constexpr unsigned kEntrySize = 32;

    std::array<uint8_t, 2048> mDirectory{};
    unsigned mOffset = 0;
};
