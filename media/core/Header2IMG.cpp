#include "media/core/Header2IMG.h"

#include <cerrno>
#include <unistd.h>

#include "media/core/ByteOrder.h"

namespace {

// The magic and creator are characters in file order: the first is the most significant.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutBe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

} // namespace

Header2IMG::Header2IMG()
    : magic(kMagic), creator(kCreator), headerLength(kSize), version(1), imageFormat(kProDosOrder), flags(0),
      blockCount(0), dataOffset(kSize), dataLength(0), commentOffset(0), commentLength(0), creatorDataOffset(0),
      creatorDataLength(0)
{
}

int Header2IMG::ReadFromBytes(const uint8_t* bytes, uint64_t length)
{
    if (length < kSize)
        return 6;
    magic = Be32(bytes);
    creator = Be32(bytes + 4);
    headerLength = Le16(bytes + 8);
    version = Le16(bytes + 10);
    imageFormat = Le32(bytes + 12);
    flags = Le32(bytes + 16);
    blockCount = Le32(bytes + 20);
    dataOffset = Le32(bytes + 24);
    dataLength = Le32(bytes + 28);
    commentOffset = Le32(bytes + 32);
    commentLength = Le32(bytes + 36);
    creatorDataOffset = Le32(bytes + 40);
    creatorDataLength = Le32(bytes + 44);
    for (size_t i = 0; i < reserved.size(); ++i)
        reserved[i] = bytes[48 + i];
    if (magic != kMagic || imageFormat != kProDosOrder)
        return 1;
    if (blockCount > kMaxBlocks)
        return 10;
    return 0;
}

std::array<uint8_t, Header2IMG::kSize> Header2IMG::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    PutBe32(&bytes[0], magic);
    PutBe32(&bytes[4], creator);
    PutLe16(&bytes[8], headerLength);
    PutLe16(&bytes[10], version);
    PutLe32(&bytes[12], imageFormat);
    PutLe32(&bytes[16], flags);
    PutLe32(&bytes[20], blockCount);
    PutLe32(&bytes[24], dataOffset);
    PutLe32(&bytes[28], dataLength);
    PutLe32(&bytes[32], commentOffset);
    PutLe32(&bytes[36], commentLength);
    PutLe32(&bytes[40], creatorDataOffset);
    PutLe32(&bytes[44], creatorDataLength);
    for (size_t i = 0; i < reserved.size(); ++i)
        bytes[48 + i] = reserved[i];
    return bytes;
}

int Header2IMG::ReadFromFile(int fd)
{
    uint8_t bytes[kSize];
    size_t done = 0;
    while (done < kSize) {
        ssize_t n = pread(fd, bytes + done, kSize - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ReadFromBytes(bytes, done);
}

int Header2IMG::WriteToFile(int fd) const
{
    auto bytes = ToBytes();
    size_t done = 0;
    while (done < kSize) {
        ssize_t n = pwrite(fd, bytes.data() + done, kSize - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 4;
        done += size_t(n);
    }
    return 0;
}

int Header2IMG::CheckAgainstFileSize(uint64_t fileSize) const
{
    if (blockCount == 0 || dataOffset < kSize)
        return 1;
    if (uint64_t(dataOffset) + uint64_t(blockCount) * kBlockSize > fileSize)
        return 1;
    return 0;
}
