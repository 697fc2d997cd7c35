#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// File services the disk media need of the host: exclusive locks, extended attributes,
// type and creator codes, the immutable flag, the Trash, and replacements and renames that
// never lose a file. Attribute names are given without the Linux "user." namespace.
class PlatformFiles {
public:
    // Opens a regular file and takes flock(LOCK_EX | LOCK_NB). flock locks belong to the
    // open file description, so a second open in this same process is refused as well. A
    // FIFO or a device is opened without blocking and refused (EINVAL). Returns the
    // descriptor, or -1 with error set to the errno of the failing call (EWOULDBLOCK when
    // another holder has the lock).
    static int OpenLocked(const std::string& path, bool writable, int& error);
    static void CloseLocked(int fd);

    // False when the user may not write the file or folder, when its mode grants nobody
    // write permission (root included: root could write it, but its owner marked it
    // read-only), or when it carries our immutable flag.
    static bool IsWritable(const std::string& path);

    // Whether the path still names the file open on fd (same device and inode): a file
    // moved away, and another put in its place, is no longer ours to write.
    static bool NamesFile(const std::string& path, int fd);

    // A missing attribute reads as nullopt (ENODATA); at most maxLength bytes are read.
    static std::optional<std::string> GetAttribute(const std::string& path, const std::string& name,
                                                   size_t maxLength = 4096);
    static std::optional<std::string> GetAttribute(int fd, const std::string& name,
                                                   size_t maxLength = 4096);
    static bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);
    static bool RemoveAttribute(const std::string& path, const std::string& name);

    // HFS type and creator, kept as 8 bytes in user.quenby.hfs; failures are ignored.
    static void SetHFSCodes(const std::string& path, uint32_t type, uint32_t creator);
    static bool GetHFSCodes(const std::string& path, uint32_t& type, uint32_t& creator);

    // Linux's own immutable flag needs CAP_LINUX_IMMUTABLE; ours is an attribute plus the
    // owner's write permission cleared, so ordinary users can lock and unlock their files.
    static bool SetImmutable(const std::string& path, bool immutable);
    static bool IsImmutable(const std::string& path);

    // Moves the file into the freedesktop Trash. Defined in PlatformTrash.cpp, part of the
    // platform library only (it needs Qt); platformfiles alone does not provide it.
    static bool MoveToTrash(const std::string& path);

    // Writes data into a new file beside path, syncs it, carries over the user.* attributes,
    // takes the lock on it and renames it over path: readers never see a half-written file,
    // and fd (the locked descriptor of path) is replaced by the new file's locked descriptor,
    // so the lock is never let go. False (nothing changed) on any failure, and when path
    // no longer names the file open on fd.
    static bool ReplaceKeepingLock(const std::string& path, int& fd, const std::vector<uint8_t>& data);

    // The file's bytes, at most limit of them: longer is set when it holds more (the result
    // then stops before the read that passed the limit). None when it cannot be read.
    static std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, size_t limit, bool& longer);

    // Renames without ever overwriting an existing target (EEXIST then).
    static bool RenameNoReplace(const std::string& from, const std::string& to);

    // Writes all of data at offset 0, truncates to its length and syncs; every short write
    // is continued and every failure reported.
    static bool WriteWhole(int fd, const uint8_t* data, size_t length);
};

// Four-character codes as the big-endian numbers the HFS type and creator fields hold.
constexpr uint32_t FourCharCode(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
