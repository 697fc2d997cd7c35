#pragma once

#include <cstdint>
#include <optional>
#include <string>

class AIIStream;

// What a disk's file held when a machine state named it: its length and the CRC-32 of its
// bytes. A state's tracks and head positions go with those bytes only: a file that differs
// when the state is read again was changed, replaced or damaged since, and is never taken
// for the one the state knew.
struct FileFingerprint {
    uint64_t length = 0;
    uint32_t crc = 0;

    bool operator==(const FileFingerprint&) const = default;

    // None when the file cannot be read to its end (gone, no regular file, refused).
    static std::optional<FileFingerprint> Of(const std::string& path);

    // In a state: whether one was taken, then the length and the CRC.
    static void Write(AIIStream& stream, const std::optional<FileFingerprint>& fingerprint);
    static std::optional<FileFingerprint> Read(AIIStream& stream);
};
