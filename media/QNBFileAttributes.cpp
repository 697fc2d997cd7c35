/*
 * Captures a host path's attributes in a snapshot and packs the snapshot, or a single lock
 * attribute, into a fixed-length byte string and back. Each Archive and its Unarchive share only
 * the field order and widths, so a change to one must be made in the other.
 */
#include "media/QNBFileAttributes.h"

#include "platform/PlatformFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Most significant byte first, dropping anything above the given width: 0x1ED in 4 bytes becomes
// 00 00 01 ED.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Moves `at` past the bytes it takes; the caller must already have checked that they exist.
uint64_t Get(const std::vector<uint8_t>& in, size_t& at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[at++];
    return value;
}

constexpr uint8_t kArchiveVersion = 1;
// 35 bytes: version, kind, permissions, owner, size, created, modified, immutable.
constexpr size_t kArchiveSize = 1 + 1 + 4 + 4 + 8 + 8 + 8 + 1;

} // namespace

QNBFileAttributes QNBFileAttributes::Read(const std::string& path)
{
    QNBFileAttributes attributes;
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return attributes;
    if (S_ISREG(info.stx_mode))
        attributes.kind = Kind::Regular;
    else if (S_ISDIR(info.stx_mode))
        attributes.kind = Kind::Directory;
    else
        attributes.kind = Kind::Other;
    attributes.permissions = info.stx_mode & 07777;
    attributes.owner = info.stx_uid;
    attributes.size = info.stx_size;
    attributes.modified = info.stx_mtime.tv_sec;
    // statx can succeed without a birth time, so the mask decides whether that field holds
    // anything.
    attributes.created = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
    if (attributes.kind != Kind::Other) {
        attributes.immutable = PlatformFiles::IsImmutable(path);
        if (auto created = PlatformFiles::GetAttribute(path, "quenby.created", 8); created && created->size() == 8) {
            int64_t seconds = 0;
            // Unsigned, because a sign-extended byte of 0x80 or more would overwrite the higher
            // bits already gathered.
            for (unsigned char c : *created)
                seconds = (seconds << 8) | c;
            attributes.created = seconds;
        }
    }
    return attributes;
}

std::vector<uint8_t> QNBFileAttributes::Archive() const
{
    std::vector<uint8_t> out;
    out.push_back(kArchiveVersion);
    out.push_back(uint8_t(kind));
    Put(out, permissions, 4);
    Put(out, owner, 4);
    Put(out, size, 8);
    Put(out, uint64_t(created), 8);
    Put(out, uint64_t(modified), 8);
    out.push_back(immutable ? 1 : 0);
    return out;
}

bool QNBFileAttributes::Unarchive(const std::vector<uint8_t>& bytes, QNBFileAttributes& attributes)
{
    // The exact size keeps every Get below in bounds, and a refusal leaves `attributes` untouched.
    if (bytes.size() != kArchiveSize || bytes[0] != kArchiveVersion || bytes[1] > uint8_t(Kind::Other))
        return false;
    size_t at = 1;
    attributes.kind = Kind(Get(bytes, at, 1));
    attributes.permissions = uint32_t(Get(bytes, at, 4)) & 07777;
    attributes.owner = uint32_t(Get(bytes, at, 4));
    attributes.size = Get(bytes, at, 8);
    // Dates before 1970 survive the unsigned trip: -1 is stored as eight FF bytes.
    attributes.created = int64_t(Get(bytes, at, 8));
    attributes.modified = int64_t(Get(bytes, at, 8));
    attributes.immutable = Get(bytes, at, 1) != 0;
    return true;
}

std::vector<uint8_t> QNBAttributeSet::Archive() const
{
    std::vector<uint8_t> out;
    out.push_back(uint8_t(key));
    Put(out, value, 4);
    return out;
}

bool QNBAttributeSet::Unarchive(const std::vector<uint8_t>& bytes, QNBAttributeSet& set)
{
    // One key byte and four value bytes, with no version byte.
    if (bytes.size() != 5 || bytes[0] > uint8_t(Key::Permissions))
        return false;
    size_t at = 0;
    set.key = Key(Get(bytes, at, 1));
    set.value = uint32_t(Get(bytes, at, 4));
    if (set.key == Key::Permissions)
        set.value &= 07777;
    return true;
}
