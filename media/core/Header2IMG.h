#pragma once

#include <array>
#include <cstdint>

// The 64-byte header of a 2IMG hard-disk image (the container's public layout: magic
// "2IMG", creator, header length, version, image format, flags, block count, data offset
// and length, comment and creator-data chunks, 16 reserved bytes; numbers little-endian).
// The magic and creator are held as numbers whose most significant byte is the first
// character, so "2IMG" compares with FourChar("2IMG").
class Header2IMG {
public:
    static constexpr uint32_t kSize = 64;
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint32_t kMagic = 0x32494D47;   // "2IMG"
    static constexpr uint32_t kCreator = 0x516E6279; // "Qnby"
    static constexpr uint32_t kProDosOrder = 1;
    static constexpr uint32_t kLockedFlag = 0x80000000;
    static constexpr uint32_t kMaxBlocks = 65535;

    // The values written for a new image, with a block count of 0.
    Header2IMG();

    // Takes the header from the first 64 bytes: 6 when fewer are given, 1 for a wrong
    // magic or image format, 10 for 65536 blocks or more, else 0.
    int ReadFromBytes(const uint8_t* bytes, uint64_t length);
    std::array<uint8_t, kSize> ToBytes() const;
    // Reads or writes the header at offset 0 of an open file (results as ReadFromBytes;
    // writing returns 0, or 4 when the write fails).
    int ReadFromFile(int fd);
    int WriteToFile(int fd) const;

    // Opening refuses a header whose blocks do not all lie in the file: no blocks, a data
    // offset inside the header, or offset + blocks x 512 beyond the file's length (1).
    // Otherwise a block number that passes the range check could read past the end, and a
    // write could grow the file.
    int CheckAgainstFileSize(uint64_t fileSize) const;

    uint32_t magic;
    uint32_t creator;
    uint16_t headerLength;
    uint16_t version;
    uint32_t imageFormat;
    uint32_t flags;
    uint32_t blockCount;
    uint32_t dataOffset;
    uint32_t dataLength;
    uint32_t commentOffset;
    uint32_t commentLength;
    uint32_t creatorDataOffset;
    uint32_t creatorDataLength;
    std::array<uint8_t, 16> reserved{};
};
