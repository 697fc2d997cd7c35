#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// A DOS 3.3 file system on a sector image in memory: VTOC, free-sector bitmap, catalog and
// track/sector lists as Beneath Apple DOS (chapter 4) lays them out. Track t sector s lives
// at byte (t x sectors + s) x 256, in logical DOS sector numbers. Failures inside are
// KXException ("QNBDOSVolume", code): 1 track or sector out of range, 3 a catalog or
// track/sector list chain that loops, 4 no free catalog entry or sector, 5 a name longer
// than 30 characters.
class QNBDOSVolume {
public:
    static constexpr uint32_t kBytesPerSector = 256;
    static constexpr uint32_t kNameLength = 30;
    static constexpr uint32_t kVTOCTrack = 17;
    // The VTOC's bitmap ends at $FF with the 50th track.
    static constexpr uint32_t kMaximumTracks = 50;
    static constexpr uint32_t kMaximumSectors = 16;

    // One catalog entry's place: the catalog sector and the entry's byte offset in it.
    struct Entry {
        uint8_t track = 0;
        uint8_t sector = 0;
        uint32_t offset = 0;
    };

    struct CatalogFile {
        std::string name;
        char type = 'T';
        bool locked = false;
        Entry entry;
    };

    // An owned, zeroed image of that geometry, formatted (0 tracks means 35, 0 sectors 16).
    QNBDOSVolume(uint32_t tracks, uint32_t sectors);
    // An existing image: a copy the volume owns, or the given bytes in place (not owned;
    // they must outlive the volume). Code 1 when the image is smaller than the geometry.
    QNBDOSVolume(std::span<uint8_t> image, bool copy, uint32_t tracks, uint32_t sectors);
    virtual ~QNBDOSVolume();
    QNBDOSVolume(const QNBDOSVolume&) = delete;
    QNBDOSVolume& operator=(const QNBDOSVolume&) = delete;

    void Format();
    uint8_t* GetSector(uint32_t track, uint32_t sector);
    void FreeSector(uint32_t track, uint32_t sector);
    void MarkSectorUsed(uint32_t track, uint32_t sector);
    bool IsSectorUsed(uint32_t track, uint32_t sector);
    bool AllocateSector(uint8_t& track, uint8_t& sector);

    // 30 bytes: the name with bit 7 set, padded with $A0; none when longer than 30 bytes.
    static std::optional<std::vector<uint8_t>> EncodeName(const std::string& name);
    static uint8_t TypeCodeForLetter(char letter);
    static char LetterForTypeCode(uint8_t code);

    std::optional<Entry> FindEntry(const std::string& name);
    std::optional<Entry> FindFreeEntry();
    // 0 or the failing code; the volume is unchanged after a failure.
    int AddFile(const std::string& name, const std::vector<uint8_t>& data, char type, bool locked);
    int DeleteFile(const std::string& name);
    // Whole sectors, holes of text files filled with zeros; none when absent or unreadable.
    std::optional<std::vector<uint8_t>> ReadFile(const std::string& name);
    // The file of a catalog entry, also when its name cannot be looked up (name bytes
    // with bit 7 clear).
    std::optional<std::vector<uint8_t>> ReadFile(const Entry& entry);
    int LockFile(const std::string& name);
    int UnlockFile(const std::string& name);
    bool FileExists(const std::string& name);
    bool IsValid();

    std::vector<uint8_t> GetTrackData(uint32_t track);
    void SetTrackData(uint32_t track, const std::vector<uint8_t>& bytes);

    // The catalog's files in use, in catalog order (the catalog iterator's walk).
    std::vector<CatalogFile> ListCatalog();

    // Sectors whose bytes are not what the diskette holds (they did not read back from
    // its tracks), by logical track and sector. Every access to one through the file
    // system, catalog and lists included, is noted until the note is cleared.
    void SetUnreadSectors(const std::vector<std::pair<uint32_t, uint32_t>>& sectors);
    bool TouchedUnreadSector() const { return mTouchedUnread; }
    void ClearTouchedUnreadSector() { mTouchedUnread = false; }

    uint32_t GetTrackCount() const { return mTracks; }
    uint32_t GetSectorsPerTrack() const { return mSectors; }
    uint32_t CountFreeSectors();
    std::span<const uint8_t> GetImage() const { return {mImage, mImageSize}; }

private:
    friend class QNBDOSFileWriter;
    friend class QNBDOSSectorIterator;
    friend class QNBDOSListIterator;
    friend class QNBDOSCatalogIterator;

    static uint32_t CheckedTracks(uint32_t tracks);
    static uint32_t CheckedSectors(uint32_t sectors);
    uint8_t* VTOC() { return GetSector(kVTOCTrack, 0); }
    uint8_t* EntryBytes(const Entry& entry) { return GetSector(entry.track, entry.sector) + entry.offset; }
    // A chain longer than the volume has sectors loops.
    uint32_t ChainLimit() const { return mTracks * mSectors; }
    int SetLocked(const std::string& name, bool locked);

    std::vector<uint8_t> mOwned;
    uint8_t* mImage = nullptr;
    size_t mImageSize = 0;
    uint32_t mTracks;
    uint32_t mSectors;
    std::vector<bool> mUnread;
    bool mTouchedUnread = false;
};
