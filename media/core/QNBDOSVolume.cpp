/*
 * Reads and edits a DOS file system held as a flat image of tracks and 256-byte sectors. Private
 * iterators follow the chains through GetSector, which checks the range: catalog sectors, a file's
 * track/sector lists and its data sectors. AddFile drives a writer object that allocates sectors
 * and fills lists, and puts the whole image back if that throws. Free space is recorded only in
 * the VTOC bitmap. Errors travel as exceptions inside; AddFile, DeleteFile, ReadFile and SetLocked
 * turn them into codes or empty results.
 */
#include "media/core/QNBDOSVolume.h"

#include "core/KXException.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// VTOC fields (Beneath Apple DOS, figure 4.3).
constexpr uint32_t kVTOCCatalogTrack = 0x01;
constexpr uint32_t kVTOCCatalogSector = 0x02;
constexpr uint32_t kVTOCRelease = 0x03;
constexpr uint32_t kVTOCVolume = 0x06;
constexpr uint32_t kVTOCPairsPerList = 0x27;
constexpr uint32_t kVTOCLastTrack = 0x30;
constexpr uint32_t kVTOCDirection = 0x31;
constexpr uint32_t kVTOCTracks = 0x34;
constexpr uint32_t kVTOCSectors = 0x35;
constexpr uint32_t kVTOCBytesPerSector = 0x36;
constexpr uint32_t kVTOCBitmap = 0x38;

// 122 pairs of two bytes starting at 0x0C end exactly at byte 256 (12 + 244), so nothing follows
// them in a list sector.
constexpr uint8_t kPairsPerList = 122;
constexpr uint32_t kFirstPair = 0x0C;
constexpr uint32_t kListOffset = 0x05;
// Takes the place of the list's track number in byte 0 of an entry; no volume has a track 255, so
// the two cannot be confused.
constexpr uint8_t kDeleted = 0xFF;

// Catalog entries: seven of 35 bytes per catalog sector.
constexpr std::array<uint32_t, 7> kEntryOffsets = {0x0B, 0x2E, 0x51, 0x74, 0x97, 0xBA, 0xDD};
constexpr uint32_t kEntryType = 2;
constexpr uint32_t kEntryName = 3;
constexpr uint32_t kEntryLength = 33;

// The type byte of a catalog entry (Beneath Apple DOS, figure 4.5); bit 7 locks the file.
struct TypeCode {
    char letter;
    uint8_t code;
};
constexpr std::array<TypeCode, 8> kTypeCodes = {{
    {'A', 0x02}, {'B', 0x04}, {'I', 0x01}, {'R', 0x10},
    {'S', 0x08}, {'T', 0x00}, {'X', 0x20}, {'Y', 0x40},
}};

KXException VolumeError(int code) { return KXException("QNBDOSVolume", code); }

}  // namespace

// The data sectors of one file, in file order.
class QNBDOSSectorIterator {
public:
    QNBDOSSectorIterator(QNBDOSVolume& volume, uint8_t listTrack, uint8_t listSector, bool text)
        : mVolume(volume), mListTrack(listTrack), mListSector(listSector), mText(text)
    {
    }

    // False at the end of the file.
    bool Next(uint8_t& track, uint8_t& sector, uint32_t& offset)
    {
        for (;;) {
            if (mDone)
                return false;
            // The pairs of this list are used up; bytes 1 and 2 link to the next list, and 0, 0
            // there ends the file.
            if (mPair >= QNBDOSVolume::kBytesPerSector) {
                const uint8_t* list = mVolume.GetSector(mListTrack, mListSector);
                if (list[1] == 0 && list[2] == 0) {
                    mDone = true;
                    return false;
                }
                // mLists counts the first list too. A link leading back into the chain would
                // otherwise loop forever; the limit turns it into code 3.
                if (++mLists > mVolume.ChainLimit())
                    throw VolumeError(3);
                mListTrack = list[1];
                mListSector = list[2];
                mPair = kFirstPair;
            }
            const uint8_t* list = mVolume.GetSector(mListTrack, mListSector);
            uint32_t index = (mPair - kFirstPair) / 2;
            uint8_t t = list[mPair];
            uint8_t s = list[mPair + 1];
            mPair += 2;
            if (t == 0 && s == 0) {
                // Text files may have holes (random-access records never written);
                // every other type ends at its first empty pair.
                if (mText)
                    continue;
                mDone = true;
                return false;
            }
            track = t;
            sector = s;
            // The list's own base is added to the pair's index, so holes and earlier lists count:
            // the first pair of a second list with base 122 is at 122 x 256 = 31232.
            offset = (index + uint32_t(list[kListOffset] | (list[kListOffset + 1] << 8))) * QNBDOSVolume::kBytesPerSector;
            return true;
        }
    }

private:
    QNBDOSVolume& mVolume;
    uint8_t mListTrack;
    uint8_t mListSector;
    bool mText;
    uint32_t mPair = kFirstPair;
    uint32_t mLists = 1;
    bool mDone = false;
};

// The chain of one file's track/sector lists.
class QNBDOSListIterator {
public:
    QNBDOSListIterator(QNBDOSVolume& volume, uint8_t track, uint8_t sector)
        : mVolume(volume), mTrack(track), mSector(sector)
    {
    }

    bool Next(uint8_t& track, uint8_t& sector)
    {
        if (mTrack == 0 && mSector == 0)
            return false;
        if (++mCount > mVolume.ChainLimit())
            throw VolumeError(3);
        track = mTrack;
        sector = mSector;
        // The link is read before the sector is handed out, so the caller may free or overwrite
        // that sector without losing the chain.
        const uint8_t* list = mVolume.GetSector(mTrack, mSector);
        mTrack = list[1];
        mSector = list[2];
        return true;
    }

private:
    QNBDOSVolume& mVolume;
    uint8_t mTrack;
    uint8_t mSector;
    uint32_t mCount = 0;
};

// Every catalog entry along the chain from the VTOC; InUse says which hold a file.
class QNBDOSCatalogIterator {
public:
    explicit QNBDOSCatalogIterator(QNBDOSVolume& volume) : mVolume(volume)
    {
        const uint8_t* vtoc = volume.VTOC();
        mTrack = vtoc[kVTOCCatalogTrack];
        mSector = vtoc[kVTOCCatalogSector];
    }

    bool Next(QNBDOSVolume::Entry& entry)
    {
        for (;;) {
            if (mTrack == 0 && mSector == 0)
                return false;
            // mIndex is 0 just once per catalog sector, so this counts sectors, not entries,
            // against the limit.
            if (mIndex == 0 && ++mSectorsSeen > mVolume.ChainLimit())
                throw VolumeError(3);
            if (mIndex < kEntryOffsets.size()) {
                entry = {mTrack, mSector, kEntryOffsets[mIndex++]};
                return true;
            }
            const uint8_t* sector = mVolume.GetSector(mTrack, mSector);
            mTrack = sector[1];
            mSector = sector[2];
            mIndex = 0;
        }
    }

    // EncodeName sets the high bit of each character, so a name starting with 0 cannot come from
    // it and marks an unused entry.
    static bool InUse(const uint8_t* entry) { return entry[0] != kDeleted && entry[kEntryName] != 0; }

private:
    QNBDOSVolume& mVolume;
    uint8_t mTrack;
    uint8_t mSector;
    size_t mIndex = 0;
    uint32_t mSectorsSeen = 0;
};

// The file being added: its entry, the current track/sector list and the next pair in it.
class QNBDOSFileWriter {
public:
    QNBDOSFileWriter(QNBDOSVolume& volume, const std::string& name, char type, bool locked)
        : mVolume(volume), mText(QNBDOSVolume::TypeCodeForLetter(type) == 0)
    {
        // Deleting first lets the new file reuse the old one's entry and sectors. The result is
        // not looked at, as a name that does not exist yet gives 2.
        volume.DeleteFile(name);
        auto entry = volume.FindFreeEntry();
        if (!entry)
            throw VolumeError(4);
        mEntry = *entry;
        auto encoded = QNBDOSVolume::EncodeName(name);
        if (!encoded)
            throw VolumeError(5);
        if (!volume.AllocateSector(mListTrack, mListSector))
            throw VolumeError(4);
        uint8_t* bytes = volume.EntryBytes(mEntry);
        bytes[0] = mListTrack;
        bytes[1] = mListSector;
        bytes[kEntryType] = uint8_t(QNBDOSVolume::TypeCodeForLetter(type) | (locked ? 0x80 : 0));
        std::copy(encoded->begin(), encoded->end(), bytes + kEntryName);
        // Zeros make the link and the unused pairs read as 0, 0, which the iterators take as
        // empty.
        std::memset(volume.GetSector(mListTrack, mListSector), 0, QNBDOSVolume::kBytesPerSector);
    }

    void WritePiece(const uint8_t* piece)
    {
        // A further list is made just when another piece arrives, so a file of 122 pieces has one
        // list and the 123rd adds a second, whose base is stored as 7A 00. The old list has to get
        // its link before mListTrack and mListSector move on.
        if (mPair >= QNBDOSVolume::kBytesPerSector) {
            uint8_t track, sector;
            if (!mVolume.AllocateSector(track, sector))
                throw VolumeError(4);
            ++mSectorsUsed;
            uint8_t* list = mVolume.GetSector(mListTrack, mListSector);
            list[1] = track;
            list[2] = sector;
            uint8_t* next = mVolume.GetSector(track, sector);
            std::memset(next, 0, QNBDOSVolume::kBytesPerSector);
            next[kListOffset] = uint8_t(mPairsWritten);
            next[kListOffset + 1] = uint8_t(mPairsWritten >> 8);
            mListTrack = track;
            mListSector = sector;
            mPair = kFirstPair;
        }
        bool empty = std::all_of(piece, piece + QNBDOSVolume::kBytesPerSector, [](uint8_t b) { return b == 0; });
        // An empty piece of a text file becomes a hole: its pair stays 0, 0 and costs no sector.
        // Other types need the sector, because their reading ends at the first empty pair.
        if (!mText || !empty) {
            uint8_t track, sector;
            if (!mVolume.AllocateSector(track, sector))
                throw VolumeError(4);
            ++mSectorsUsed;
            uint8_t* list = mVolume.GetSector(mListTrack, mListSector);
            list[mPair] = track;
            list[mPair + 1] = sector;
            std::memcpy(mVolume.GetSector(track, sector), piece, QNBDOSVolume::kBytesPerSector);
        }
        mPair += 2;
        ++mPairsWritten;
    }

    void Finish()
    {
        // The count includes the list sectors, starting at 1 for the first: a binary file of 300
        // bytes takes two data sectors and one list, so 3.
        uint8_t* bytes = mVolume.EntryBytes(mEntry);
        bytes[kEntryLength] = uint8_t(mSectorsUsed);
        bytes[kEntryLength + 1] = uint8_t(mSectorsUsed >> 8);
    }

private:
    QNBDOSVolume& mVolume;
    bool mText;
    QNBDOSVolume::Entry mEntry;
    uint8_t mListTrack = 0;
    uint8_t mListSector = 0;
    uint32_t mPair = kFirstPair;
    uint32_t mSectorsUsed = 1;
    uint32_t mPairsWritten = 0;
};

// 0 selects 35 tracks. A bitmap of 50 tracks ends at 0x38 + 4 x 50 = 256, the end of the VTOC
// sector; one more track would write past it.
uint32_t QNBDOSVolume::CheckedTracks(uint32_t tracks)
{
    if (tracks == 0)
        tracks = 35;
    // The catalog lives on track 17 and the bitmap has room for 50 tracks.
    if (tracks <= kVTOCTrack || tracks > kMaximumTracks)
        throw VolumeError(1);
    return tracks;
}

uint32_t QNBDOSVolume::CheckedSectors(uint32_t sectors)
{
    if (sectors == 0)
        sectors = 16;
    // Track 17 needs at least sector 0 for the VTOC and sector 1 for the catalog.
    if (sectors < 2 || sectors > kMaximumSectors)
        throw VolumeError(1);
    return sectors;
}

QNBDOSVolume::QNBDOSVolume(uint32_t tracks, uint32_t sectors)
    : mTracks(CheckedTracks(tracks)), mSectors(CheckedSectors(sectors))
{
    mOwned.assign(size_t(mTracks) * mSectors * kBytesPerSector, 0);
    mImage = mOwned.data();
    mImageSize = mOwned.size();
    Format();
}

QNBDOSVolume::QNBDOSVolume(std::span<uint8_t> image, bool copy, uint32_t tracks, uint32_t sectors)
    : mTracks(CheckedTracks(tracks)), mSectors(CheckedSectors(sectors))
{
    mImageSize = size_t(mTracks) * mSectors * kBytesPerSector;
    if (image.size() < mImageSize)
        throw VolumeError(1);
    if (copy) {
        mOwned.assign(image.begin(), image.begin() + long(mImageSize));
        mImage = mOwned.data();
    } else {
        // Without a copy each change goes straight into the caller's memory, which has to stay
        // alive as long as the volume.
        mImage = image.data();
    }
}

QNBDOSVolume::~QNBDOSVolume() = default;

void QNBDOSVolume::Format()
{
    std::memset(mImage, 0, mImageSize);
    uint8_t* vtoc = VTOC();
    vtoc[0x00] = 0x04;
    vtoc[kVTOCCatalogTrack] = kVTOCTrack;
    vtoc[kVTOCCatalogSector] = uint8_t(mSectors - 1);
    vtoc[kVTOCRelease] = 3;
    vtoc[kVTOCVolume] = 254;
    vtoc[kVTOCPairsPerList] = kPairsPerList;
    vtoc[kVTOCLastTrack] = kVTOCTrack;
    vtoc[kVTOCDirection] = 0x01;
    vtoc[kVTOCTracks] = uint8_t(mTracks);
    vtoc[kVTOCSectors] = uint8_t(mSectors);
    vtoc[kVTOCBytesPerSector] = 0x00;
    vtoc[kVTOCBytesPerSector + 1] = 0x01;
    // The memory was zeroed, which in the bitmap means used, so each sector is first freed and the
    // reserved ones are then taken back.
    for (uint32_t t = 0; t < mTracks; ++t)
        for (uint32_t s = 0; s < mSectors; ++s)
            FreeSector(t, s);
    MarkSectorUsed(kVTOCTrack, 0);
    // The catalog chain runs downward, for 16 sectors from 15 to 1. Sector 1 gets no link: its
    // zeros end the chain. With 2 sectors the loop does not run and the catalog is sector 1 alone.
    for (uint32_t n = mSectors - 1; n >= 2; --n) {
        uint8_t* catalog = GetSector(kVTOCTrack, n);
        catalog[1] = kVTOCTrack;
        catalog[2] = uint8_t(n - 1);
        MarkSectorUsed(kVTOCTrack, n);
    }
    MarkSectorUsed(kVTOCTrack, 1);
    // Track 0 is kept from files; its sector 0 could not be listed anyway, since a pair of 0, 0
    // means no sector.
    for (uint32_t s = 0; s < mSectors; ++s)
        MarkSectorUsed(0, s);
}

uint8_t* QNBDOSVolume::GetSector(uint32_t track, uint32_t sector)
{
    if (track >= mTracks || sector >= mSectors)
        throw VolumeError(1);
    const size_t index = size_t(track) * mSectors + sector;
    if (!mUnread.empty() && mUnread[index])
        mTouchedUnread = true;
    return mImage + index * kBytesPerSector;
}

void QNBDOSVolume::SetUnreadSectors(const std::vector<std::pair<uint32_t, uint32_t>>& sectors)
{
    mUnread.assign(size_t(mTracks) * mSectors, false);
    for (const auto& [track, sector] : sectors)
        if (track < mTracks && sector < mSectors)
            mUnread[size_t(track) * mSectors + sector] = true;
}

namespace {

// Bit of sector s in the track's bitmap: byte 0 holds sectors 15-8, byte 1 sectors 7-0,
// the highest sector in bit 7 (Beneath Apple DOS, figure 4.3).
struct BitmapBit {
    uint32_t byte;
    uint8_t mask;
};
BitmapBit BitFor(uint32_t track, uint32_t sector)
{
    // Each track has four bytes, of which the first two are used: track 17, sector 9 is byte 0x38
    // + 68 = 124, mask 0x02. A set bit means free.
    return {kVTOCBitmap + 4 * track + (sector >= 8 ? 0 : 1), uint8_t(1u << (sector % 8))};
}

}  // namespace

void QNBDOSVolume::FreeSector(uint32_t track, uint32_t sector)
{
    // Called for its range check: a track that is too high would otherwise change a byte outside
    // the volume's part of the bitmap.
    GetSector(track, sector);
    BitmapBit bit = BitFor(track, sector);
    VTOC()[bit.byte] |= bit.mask;
}

void QNBDOSVolume::MarkSectorUsed(uint32_t track, uint32_t sector)
{
    GetSector(track, sector);
    BitmapBit bit = BitFor(track, sector);
    VTOC()[bit.byte] &= uint8_t(~bit.mask);
}

bool QNBDOSVolume::IsSectorUsed(uint32_t track, uint32_t sector)
{
    GetSector(track, sector);
    BitmapBit bit = BitFor(track, sector);
    return (VTOC()[bit.byte] & bit.mask) == 0;
}

uint32_t QNBDOSVolume::CountFreeSectors()
{
    uint32_t free = 0;
    for (uint32_t t = 0; t < mTracks; ++t)
        for (uint32_t s = 0; s < mSectors; ++s)
            free += IsSectorUsed(t, s) ? 0 : 1;
    return free;
}

bool QNBDOSVolume::AllocateSector(uint8_t& track, uint8_t& sector)
{
    uint8_t* vtoc = VTOC();
    // The stored track comes from the image and may be any byte; the remainder keeps it in range,
    // and track 0 is swapped for 1 because files get no sectors there.
    uint32_t current = vtoc[kVTOCLastTrack] % mTracks;
    if (current == 0)
        current = 1;
    int direction = vtoc[kVTOCDirection] == 1 ? 1 : -1;
    // The walk goes outward from the catalog track and turns back at either end, so it
    // passes track 17 twice per round: one round is as many checks as there are tracks.
    // Stopping at the first return to the start track would, when the start is 17 going
    // upward, give up before ever looking at tracks 1-16.
    for (uint32_t checks = 0; checks < mTracks; ++checks) {
        for (int s = int(mSectors) - 1; s >= 0; --s) {
            if (!IsSectorUsed(current, uint32_t(s))) {
                MarkSectorUsed(current, uint32_t(s));
                vtoc[kVTOCLastTrack] = uint8_t(current);
                vtoc[kVTOCDirection] = direction > 0 ? 0x01 : 0xFF;
                track = uint8_t(current);
                sector = uint8_t(s);
                return true;
            }
        }
        // With 35 tracks, going up from 34 turns to 17 and then down; going down from 1 turns to
        // 18 and then up.
        int next = int(current) + direction;
        if (next >= int(mTracks)) {
            next = kVTOCTrack;
            direction = -1;
        } else if (next <= 0) {
            next = kVTOCTrack + 1;
            direction = 1;
        }
        current = uint32_t(next);
    }
    return false;
}

std::optional<std::vector<uint8_t>> QNBDOSVolume::EncodeName(const std::string& name)
{
    if (name.size() > kNameLength)
        return std::nullopt;
    // 0xA0 is a space with the high bit set, so "HI" is stored as C8 C9 followed by A0 bytes.
    // Letters are not changed to upper case.
    std::vector<uint8_t> encoded(kNameLength, 0xA0);
    for (size_t i = 0; i < name.size(); ++i)
        encoded[i] = uint8_t(name[i]) | 0x80;
    return encoded;
}

uint8_t QNBDOSVolume::TypeCodeForLetter(char letter)
{
    for (const TypeCode& type : kTypeCodes)
        if (type.letter == letter)
            return type.code;
    return 0x00;
}

char QNBDOSVolume::LetterForTypeCode(uint8_t code)
{
    for (const TypeCode& type : kTypeCodes)
        if (type.code == code)
            return type.letter;
    // Codes with several type bits set are not in the table and show as 'Y'; bit 7 has to be
    // masked off by the caller.
    return 'Y';
}

std::optional<QNBDOSVolume::Entry> QNBDOSVolume::FindEntry(const std::string& name)
{
    auto encoded = EncodeName(name);
    if (!encoded)
        return std::nullopt;
    QNBDOSCatalogIterator catalog(*this);
    Entry entry;
    while (catalog.Next(entry)) {
        const uint8_t* bytes = EntryBytes(entry);
        // The padded names are compared in full, so case matters but spaces at the end do not. The
        // first match wins.
        if (QNBDOSCatalogIterator::InUse(bytes) && std::equal(encoded->begin(), encoded->end(), bytes + kEntryName))
            return entry;
    }
    return std::nullopt;
}

std::optional<QNBDOSVolume::Entry> QNBDOSVolume::FindFreeEntry()
{
    QNBDOSCatalogIterator catalog(*this);
    Entry entry;
    while (catalog.Next(entry))
        if (!QNBDOSCatalogIterator::InUse(EntryBytes(entry)))
            return entry;
    return std::nullopt;
}

int QNBDOSVolume::AddFile(const std::string& name, const std::vector<uint8_t>& data, char type, bool locked)
{
    // The writer changes the bitmap, lists and catalog as it goes and deletes an old file of that
    // name first. Restoring this copy undoes all of it, so a full disk (4) leaves the old file in
    // place.
    std::vector<uint8_t> saved(mImage, mImage + mImageSize);
    try {
        QNBDOSFileWriter writer(*this, name, type, locked);
        std::array<uint8_t, kBytesPerSector> piece;
        for (size_t at = 0; at < data.size(); at += kBytesPerSector) {
            size_t length = std::min<size_t>(kBytesPerSector, data.size() - at);
            // The last piece is padded with zeros: 600 bytes make pieces of 256, 256 and 88 bytes,
            // the last with 168 zeros. Empty data writes no piece and leaves an entry with one
            // empty list.
            piece.fill(0);
            std::memcpy(piece.data(), data.data() + at, length);
            writer.WritePiece(piece.data());
        }
        writer.Finish();
        return 0;
    } catch (const KXException& error) {
        std::memcpy(mImage, saved.data(), mImageSize);
        return error.GetCode();
    }
}

int QNBDOSVolume::DeleteFile(const std::string& name)
{
    try {
        auto entry = FindEntry(name);
        if (!entry)
            return 2;
        uint8_t* bytes = EntryBytes(*entry);
        uint8_t listTrack = bytes[0];
        uint8_t listSector = bytes[1];
        // Bit 7 is the lock, so it is masked off; otherwise a locked text file would stop at its
        // first hole and keep the sectors after it marked used.
        bool text = (bytes[kEntryType] & 0x7F) == 0;
        QNBDOSSectorIterator sectors(*this, listTrack, listSector, text);
        uint8_t track, sector;
        uint32_t offset;
        // Freeing only sets bits in the bitmap, so the lists can still be walked afterwards to
        // free their own sectors.
        while (sectors.Next(track, sector, offset))
            FreeSector(track, sector);
        QNBDOSListIterator lists(*this, listTrack, listSector);
        while (lists.Next(track, sector))
            FreeSector(track, sector);
        bytes = EntryBytes(*entry);
        // The list's track is kept in the last byte of the name, because the next line overwrites
        // byte 0 with the mark; the list's sector stays in byte 1.
        bytes[kEntryName + kNameLength - 1] = listTrack;
        bytes[0] = kDeleted;
        return 0;
    } catch (const KXException& error) {
        return error.GetCode();
    }
}

// A missing file and a damaged chain both give an empty optional; an empty vector means a file
// without data sectors.
std::optional<std::vector<uint8_t>> QNBDOSVolume::ReadFile(const std::string& name)
{
    try {
        auto entry = FindEntry(name);
        if (!entry)
            return std::nullopt;
        return ReadFile(*entry);
    } catch (const KXException&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> QNBDOSVolume::ReadFile(const Entry& entry)
{
    try {
        const uint8_t* bytes = EntryBytes(entry);
        QNBDOSSectorIterator sectors(*this, bytes[0], bytes[1], (bytes[kEntryType] & 0x7F) == 0);
        std::vector<uint8_t> data;
        uint8_t track, sector;
        uint32_t offset;
        while (sectors.Next(track, sector, offset)) {
            // A hole leaves offset ahead of the data: with pairs 0 and 2 filled, the second sector
            // belongs at 512 while 256 bytes are there, so 256 zeros go in between. The result is
            // whole sectors, including the padding AddFile put in.
            if (data.size() < offset)
                data.resize(offset, 0);
            const uint8_t* contents = GetSector(track, sector);
            data.insert(data.end(), contents, contents + kBytesPerSector);
        }
        return data;
    } catch (const KXException&) {
        return std::nullopt;
    }
}

int QNBDOSVolume::SetLocked(const std::string& name, bool locked)
{
    try {
        auto entry = FindEntry(name);
        if (!entry)
            return 2;
        uint8_t& type = EntryBytes(*entry)[kEntryType];
        type = locked ? uint8_t(type | 0x80) : uint8_t(type & 0x7F);
        return 0;
    } catch (const KXException& error) {
        return error.GetCode();
    }
}

int QNBDOSVolume::LockFile(const std::string& name) { return SetLocked(name, true); }

int QNBDOSVolume::UnlockFile(const std::string& name) { return SetLocked(name, false); }

bool QNBDOSVolume::FileExists(const std::string& name)
{
    try {
        return FindEntry(name).has_value();
    } catch (const KXException&) {
        return false;
    }
}

bool QNBDOSVolume::IsValid()
{
    const uint8_t* vtoc = VTOC();
    // Just fields of the VTOC are compared; the catalog chain is not followed, so damage there
    // still shows up later as an exception.
    return vtoc[kVTOCCatalogTrack] < mTracks && vtoc[kVTOCCatalogSector] < mSectors && vtoc[kVTOCRelease] == 3 &&
           vtoc[kVTOCPairsPerList] == kPairsPerList;
}

std::vector<uint8_t> QNBDOSVolume::GetTrackData(uint32_t track)
{
    const uint8_t* start = GetSector(track, 0);
    return std::vector<uint8_t>(start, start + size_t(mSectors) * kBytesPerSector);
}

void QNBDOSVolume::SetTrackData(uint32_t track, const std::vector<uint8_t>& bytes)
{
    uint8_t* start = GetSector(track, 0);
    std::memcpy(start, bytes.data(), std::min<size_t>(bytes.size(), size_t(mSectors) * kBytesPerSector));
}

std::vector<QNBDOSVolume::CatalogFile> QNBDOSVolume::ListCatalog()
{
    std::vector<CatalogFile> files;
    QNBDOSCatalogIterator catalog(*this);
    Entry entry;
    while (catalog.Next(entry)) {
        const uint8_t* bytes = EntryBytes(entry);
        if (!QNBDOSCatalogIterator::InUse(bytes))
            continue;
        std::string name;
        for (uint32_t i = 0; i < kNameLength; ++i)
            name.push_back(char(bytes[kEntryName + i] & 0x7F));
        // For a name of spaces find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole name is erased and the listing ends at that entry.
        name.erase(name.find_last_not_of(' ') + 1);
        if (name.empty())
            break;
        files.push_back({name, LetterForTypeCode(bytes[kEntryType] & 0x7F), (bytes[kEntryType] & 0x80) != 0, entry});
    }
    return files;
}
