#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the desktop tools learn from an image's path and file: its content type (the MIME
// type's identifier, as the file manager would pass it), its names, the hard-disk size rule
// and its bytes.

inline constexpr const char* kGzipContentType = "org.gnu.gnu-zip-archive";

// One of the disk type identifiers of platform/DiskTypes.h, the gzip type for a ".gz" file,
// or "" for anything else. A "po" file is typed as a diskette whatever its size:
// IsHardDiskLike decides.
std::string ContentTypeForPath(const std::string& path);

// The last extension without its dot, as written; "" when there is none.
std::string PathExtension(const std::string& path);
// The last path component, and the same without its extension.
std::string DisplayName(const std::string& path);
std::string DisplayNameWithoutExtension(const std::string& path);

// A "po" file (any case) whose size is that of a hard-disk image is one, whatever its type.
bool IsHardDiskLike(const std::string& path);

// The size of a regular file (links followed); none for anything else or a missing file.
std::optional<uint64_t> RegularFileSize(const std::string& path);
// The whole file; none when it cannot be read or holds more than maxLength bytes (the
// callers check the size first, but a file may grow in between).
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, size_t maxLength);
