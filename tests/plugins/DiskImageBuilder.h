#pragma once

// Small Apple II disk images made in memory for the catalog tests, laid out from the file
// systems' references rather than from the readers' own tables.

#include "media/core/QNBDOSVolume.h"
#include "media/core/WozDiskImage.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quenby::test {

constexpr size_t kDisketteBytes = 143360;

// Beneath Apple ProDOS: a "po" image holds block b at byte 512 b. The position of DOS logical
// sector s within a track of a "po" image (the transfer tool's format description).
constexpr std::array<unsigned, 16> kProDosOrderPositionOfDOSSector = {0, 14, 13, 12, 11, 10, 9, 8,
                                                                     7, 6,  5,  4,  3,  2,  1, 15};

// A "po" image converted to the "dsk" layout (DOS logical order) and back.
inline std::vector<uint8_t> ProDosOrderToDOSOrder(const std::vector<uint8_t>& po)
{
    std::vector<uint8_t> dsk(po.size());
    for (size_t track = 0; track < po.size() / 4096; ++track)
        for (unsigned s = 0; s < 16; ++s)
            std::memcpy(&dsk[track * 4096 + s * 256], &po[track * 4096 + kProDosOrderPositionOfDOSSector[s] * 256], 256);
    return dsk;
}

inline std::vector<uint8_t> DOSOrderToProDosOrder(const std::vector<uint8_t>& dsk)
{
    std::vector<uint8_t> po(dsk.size());
    for (size_t track = 0; track < dsk.size() / 4096; ++track)
        for (unsigned s = 0; s < 16; ++s)
            std::memcpy(&po[track * 4096 + kProDosOrderPositionOfDOSSector[s] * 256], &dsk[track * 4096 + s * 256], 256);
    return po;
}

struct ProDosEntry {
    uint8_t storageType;  // 1 seedling file, $D subdirectory
    std::string name;
    uint8_t fileType = 0x06;
    uint16_t keyPointer = 0;
};

inline ProDosEntry File(const std::string& name, uint8_t type = 0x06) { return {0x1, name, type, 7}; }
inline ProDosEntry Subdirectory(const std::string& name, uint16_t key) { return {0xD, name, 0x0F, key}; }

// A ProDOS volume in ProDOS block order (Beneath Apple ProDOS, chapter 4).
class ProDosImage {
public:
    explicit ProDosImage(unsigned blocks = 280) : bytes(size_t(blocks) * 512, 0) {}

    uint8_t* Block(unsigned block) { return &bytes[size_t(block) * 512]; }

    // A directory over the given blocks, linked in that order: its header (storage $F for the
    // volume directory, $E for a subdirectory) in the first slot, then the entries, 13 slots
    // to a block.
    void WriteDirectory(const std::vector<unsigned>& blocks, uint8_t headerStorage, const std::string& name,
                        const std::vector<ProDosEntry>& entries)
    {
        for (size_t i = 0; i < blocks.size(); ++i) {
            uint8_t* block = Block(blocks[i]);
            std::memset(block, 0, 512);
            unsigned previous = i ? blocks[i - 1] : 0;
            unsigned next = i + 1 < blocks.size() ? blocks[i + 1] : 0;
            block[0] = uint8_t(previous);
            block[1] = uint8_t(previous >> 8);
            block[2] = uint8_t(next);
            block[3] = uint8_t(next >> 8);
        }
        uint8_t* header = Block(blocks[0]) + 4;
        WriteName(header, headerStorage, name);
        header[0x1F] = 39;  // entry length
        header[0x20] = 13;  // entries per block
        header[0x21] = uint8_t(entries.size());
        if (headerStorage == 0xF) {
            header[0x23] = 6;  // bit map pointer
            header[0x25] = uint8_t(bytes.size() / 512);
            header[0x26] = uint8_t(bytes.size() / 512 >> 8);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            size_t slot = i + 1;
            uint8_t* entry = Block(blocks.at(slot / 13)) + 4 + (slot % 13) * 39;
            WriteName(entry, entries[i].storageType, entries[i].name);
            entry[0x10] = entries[i].fileType;
            entry[0x11] = uint8_t(entries[i].keyPointer);
            entry[0x12] = uint8_t(entries[i].keyPointer >> 8);
        }
    }

    std::vector<uint8_t> bytes;

private:
    static void WriteName(uint8_t* entry, uint8_t storageType, const std::string& name)
    {
        entry[0] = uint8_t(storageType << 4 | (name.size() & 0x0F));
        std::memcpy(entry + 1, name.data(), std::min<size_t>(name.size(), 15));
    }
};

// A UCSD Pascal volume in ProDOS block order (Pascal shares the ProDOS interleave): the
// directory in blocks 2 to 5 (Apple Pascal Operating System Reference Manual).
inline std::vector<uint8_t> PascalImage(const std::string& volumeName, const std::vector<std::string>& files,
                                        int fileCount = -1)
{
    std::vector<uint8_t> po(kDisketteBytes, 0);
    uint8_t* directory = &po[2 * 512];
    directory[2] = 6;
    directory[6] = uint8_t(volumeName.size());
    std::memcpy(directory + 7, volumeName.data(), volumeName.size());
    directory[14] = 280 & 0xFF;
    directory[15] = 280 >> 8;
    directory[16] = uint8_t(fileCount < 0 ? files.size() : size_t(fileCount));
    for (size_t i = 0; i < files.size(); ++i) {
        uint8_t* entry = directory + 26 * (i + 1);
        entry[0] = uint8_t(6 + i);
        entry[2] = uint8_t(7 + i);
        entry[4] = 2;  // code file
        entry[6] = uint8_t(files[i].size());
        std::memcpy(entry + 7, files[i].data(), std::min<size_t>(files[i].size(), 15));
    }
    return po;
}

// The CP/M directory sectors of a "dsk" image: track 3, CP/M logical sector k at this position
// of the track (cpmtools' "apple-do" skew table).
constexpr std::array<unsigned, 16> kCPMSectorPositionInDOSOrder = {0, 6, 12, 3, 9, 15, 14, 5, 11, 2, 8, 7, 13, 4, 10, 1};

struct CPMEntry {
    uint8_t user;
    std::string name;       // up to 8 characters
    std::string extension;  // up to 3
    uint8_t extent = 0;
};

// A "dsk" image whose CP/M directory holds these entries and $E5 elsewhere.
inline std::vector<uint8_t> CPMImage(const std::vector<CPMEntry>& entries)
{
    std::vector<uint8_t> directory(2048, 0xE5);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* entry = &directory[i * 32];
        std::memset(entry, 0, 32);
        entry[0] = entries[i].user;
        std::memset(entry + 1, ' ', 11);
        std::memcpy(entry + 1, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 8));
        std::memcpy(entry + 9, entries[i].extension.data(), std::min<size_t>(entries[i].extension.size(), 3));
        entry[12] = entries[i].extent;
        entry[15] = 0x80;
    }
    std::vector<uint8_t> dsk(kDisketteBytes, 0xE5);
    for (unsigned k = 0; k < 8; ++k)
        std::memcpy(&dsk[3 * 4096 + kCPMSectorPositionInDOSOrder[k] * 256], &directory[k * 256], 256);
    return dsk;
}


// A small tree: the volume VOL with a file and a subdirectory SUB (key block 10) holding a
// file and a subdirectory DEEP (key block 11) holding one more.
inline ProDosImage SmallTree()
{
    ProDosImage image;
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "VOL", {File("README", 0x04), Subdirectory("SUB", 10)});
    image.WriteDirectory({10}, 0xE, "SUB", {File("GAME", 0xFF), Subdirectory("DEEP", 11)});
    image.WriteDirectory({11}, 0xE, "DEEP", {File("DATA", 0xE2)});
    return image;
}


inline std::vector<uint8_t> DOSDisk(const std::vector<std::string>& files)
{
    QNBDOSVolume volume(35, 16);
    for (const std::string& name : files)
        volume.AddFile(name, std::vector<uint8_t>(10, 0x55), 'B', false);
    auto image = volume.GetImage();
    return {image.begin(), image.end()};
}

inline std::vector<uint8_t> ProDosDisk(const std::string& volume, const std::vector<std::string>& files)
{
    ProDosImage image;
    std::vector<ProDosEntry> entries;
    for (const std::string& name : files)
        entries.push_back(File(name, 0x04));
    image.WriteDirectory({2, 3, 4, 5}, 0xF, volume, entries);
    return image.bytes;
}

// A WOZ image of the catalog of a DOS disk is beyond these tests; a WOZ image whose track does
// not decode still carries its metadata (and reads as a custom disk).
inline std::vector<uint8_t> WozWithMetadata(const std::map<std::string, std::string>& meta)
{
    WozDiskImage image;
    image.addTrack(0.0f, 51200);
    image.replaceTrackBits(0.0f, std::vector<uint8_t>(6400, 0xFF), 51200);
    image.meta = std::make_shared<WozImageMetaChunk>();
    image.meta->elements = meta;
    return image.diskImage();
}

inline std::filesystem::path Put(const std::filesystem::path& folder, const std::string& name,
                                 const std::vector<uint8_t>& bytes)
{
    std::filesystem::path path = folder / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

} // namespace quenby::test
