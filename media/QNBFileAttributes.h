#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A snapshot of the host attributes that a ProDOS folder volume uses: kind, permission
// bits, owner, size, dates and our immutable substitute. Links are never followed (a link
// reads as kind Other), so nothing outside the folder enters the volume through one.
struct QNBFileAttributes {
    enum class Kind : uint8_t { None = 0, Regular = 1, Directory = 2, Other = 3 };

    Kind kind = Kind::None;
    uint32_t permissions = 0; // mode & 07777
    uint32_t owner = 0;
    uint64_t size = 0;
    int64_t created = 0;  // seconds since 1970
    int64_t modified = 0; // seconds since 1970
    bool immutable = false;

    bool IsValid() const { return kind != Kind::None; }
    bool IsDirectory() const { return kind == Kind::Directory; }
    bool IsRegular() const { return kind == Kind::Regular; }

    // None when the path cannot be examined. The creation date is the one kept in
    // user.quenby.created when present (Linux cannot set a file's birth time), else the
    // birth time where the file system records it, else the modification date.
    static QNBFileAttributes Read(const std::string& path);

    // Our archive of the snapshot (machine state): a version byte and fixed-width fields.
    std::vector<uint8_t> Archive() const;
    static bool Unarchive(const std::vector<uint8_t>& bytes, QNBFileAttributes& attributes);
};

// One attribute of the folder lock: the immutable substitute or the permission bits.
struct QNBAttributeSet {
    enum class Key : uint8_t { None = 0, Immutable = 1, Permissions = 2 };
    Key key = Key::None;
    uint32_t value = 0;

    std::vector<uint8_t> Archive() const;
    static bool Unarchive(const std::vector<uint8_t>& bytes, QNBAttributeSet& set);
};
