#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quenby::test {

// Paths where a program expects a file and finds something else, for the cases that must
// neither hang nor be taken for a file.
enum class SpecialKind {
    Fifo,     // a named pipe: opening it for reading waits for a writer
    ZeroLink, // a link to /dev/zero: endless zeros
    Folder,
    Full,     // a device whose every write fails (ENOSPC), as /dev/full
};

inline const char* SpecialKindName(SpecialKind kind)
{
    switch (kind) {
    case SpecialKind::Fifo: return "FIFO";
    case SpecialKind::ZeroLink: return "link to /dev/zero";
    case SpecialKind::Folder: return "folder";
    case SpecialKind::Full: return "/dev/full";
    }
    return "?";
}

// A file name for one.
inline const char* SpecialKindFileName(SpecialKind kind)
{
    switch (kind) {
    case SpecialKind::Fifo: return "fifo";
    case SpecialKind::ZeroLink: return "zero";
    case SpecialKind::Folder: return "folder";
    case SpecialKind::Full: return "full";
    }
    return "special";
}

inline const std::vector<SpecialKind>& AllSpecialKinds()
{
    static const std::vector<SpecialKind> kinds = {SpecialKind::Fifo, SpecialKind::ZeroLink, SpecialKind::Folder,
                                                   SpecialKind::Full};
    return kinds;
}

// Makes one at path (nothing may be there). The full device is a node of its own where the
// test may make one (root): a program that wrongly replaced it would replace that node,
// not the system's /dev/full. Elsewhere it is a link to /dev/full, which an ordinary user
// cannot replace. False when it cannot be made.
inline bool MakeSpecial(SpecialKind kind, const std::filesystem::path& path)
{
    switch (kind) {
    case SpecialKind::Fifo: return ::mkfifo(path.c_str(), 0666) == 0;
    case SpecialKind::ZeroLink: return ::symlink("/dev/zero", path.c_str()) == 0;
    case SpecialKind::Folder: return ::mkdir(path.c_str(), 0777) == 0;
    case SpecialKind::Full:
        return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ||
               (::geteuid() != 0 && ::symlink("/dev/full", path.c_str()) == 0);
    }
    return false;
}

// Whether the thing at path is still what MakeSpecial made.
inline bool IsStillSpecial(SpecialKind kind, const std::filesystem::path& path)
{
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0)
        return false;
    switch (kind) {
    case SpecialKind::Fifo: return S_ISFIFO(link.st_mode);
    case SpecialKind::ZeroLink: return S_ISLNK(link.st_mode) && std::filesystem::read_symlink(path) == "/dev/zero";
    case SpecialKind::Folder: return S_ISDIR(link.st_mode);
    case SpecialKind::Full:
        return S_ISCHR(link.st_mode) || (S_ISLNK(link.st_mode) && std::filesystem::read_symlink(path) == "/dev/full");
    }
    return false;
}

// A file of size bytes that takes no room (sparse): larger than a program reads.
inline bool MakeOversized(const std::filesystem::path& path, uintmax_t size)
{
    std::error_code error;
    { std::ofstream touch(path); }
    std::filesystem::resize_file(path, size, error);
    return !error;
}

} // namespace quenby::test
