#include "media/FileFingerprint.h"

#include <array>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/PlatformFiles.h"

std::optional<FileFingerprint> FileFingerprint::Of(const std::string& path)
{
    int error = 0;
    const int file = PlatformFiles::OpenRegularFile(path, error);
    if (file < 0)
        return std::nullopt;
    FileFingerprint fingerprint;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::array<uint8_t, 65536> buffer;
    for (;;) {
        const ssize_t count = ::read(file, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(file);
            return std::nullopt;
        }
        if (count == 0)
            break;
        crc = crc32(crc, buffer.data(), uInt(count));
        fingerprint.length += uint64_t(count);
    }
    ::close(file);
    fingerprint.crc = uint32_t(crc);
    return fingerprint;
}

void FileFingerprint::Write(AIIStream& stream, const std::optional<FileFingerprint>& fingerprint)
{
    stream.WriteBool(fingerprint.has_value());
    if (!fingerprint)
        return;
    stream.WriteInt64(int64_t(fingerprint->length));
    stream.WriteInt32(int32_t(fingerprint->crc));
}

std::optional<FileFingerprint> FileFingerprint::Read(AIIStream& stream)
{
    if (!stream.ReadBool())
        return std::nullopt;
    const int64_t length = stream.ReadInt64();
    const int32_t crc = stream.ReadInt32();
    if (length < 0)
        throw KXException("AIIStream", 6);
    return FileFingerprint{uint64_t(length), uint32_t(crc)};
}
