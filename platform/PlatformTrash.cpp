// Moving to the freedesktop Trash with POSIX alone, where the desktop's file manager lists
// what the machines deleted and can put it back. A file on the home's file system goes to
// the home trash, $XDG_DATA_HOME/Trash; one on another file system to the trash at the top
// of that file system, $topdir/.Trash/$uid (when an administrator made $topdir/.Trash,
// sticky) or $topdir/.Trash-$uid. Missing folders are made with mode 0700. Nothing is ever
// copied: a file that no rename can bring into its trash stays where it is and the move
// fails.
#include "platform/PlatformFiles.h"

#include "platform/HomeFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Makes the folder and every missing folder above it with mode 0700: the user's data and
// what the user deleted are for no one else to read. True when the path is a folder at
// the end.
bool MakeFolders(const fs::path& folder)
{
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// A folder of a trash on a shared file system: only the user's own, and never a link that
// another user laid to lead the files elsewhere. Made (mode 0700) when missing.
bool OwnFolder(const fs::path& folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

// The nearest existing folder at or above the path: where a missing folder would be made.
fs::path NearestExisting(fs::path path)
{
    struct stat info;
    while (stat(path.c_str(), &info) != 0 && path.has_relative_path())
        path = path.parent_path();
    return path;
}

dev_t DeviceOf(const fs::path& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_dev : dev_t(-1);
}

// The top folder of the file system that holds the folder (its mount point).
fs::path TopFolder(const fs::path& folder)
{
    const dev_t device = DeviceOf(folder);
    fs::path top = folder;
    while (top.has_relative_path() && DeviceOf(top.parent_path()) == device)
        top = top.parent_path();
    return top;
}

// The trash of the top folder: $topdir/.Trash/$uid when $topdir/.Trash is a real, sticky
// folder (one made for all users by an administrator), else $topdir/.Trash-$uid.
fs::path TopTrash(const fs::path& top)
{
    const std::string uid = std::to_string(getuid());
    struct stat shared;
    if (lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
        OwnFolder(top / ".Trash" / uid))
        return top / ".Trash" / uid;
    if (OwnFolder(top / (".Trash-" + uid)))
        return top / (".Trash-" + uid);
    return {};
}

// The path as the info file keeps it: percent-encoded bytes, as in a URL's path.
std::string PercentEncoded(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string LocalDeletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name in the trash: the file's own, or for the n-th of that name "stem.n.extension".
std::string TrashName(const fs::path& name, int n)
{
    if (n == 1)
        return name.string();
    return name.stem().string() + "." + std::to_string(n) + name.extension().string();
}

// Never over an item already in the trash. On a file system that cannot refuse a
// replacement in the rename itself, nor link (a folder, or no hard links), the item moves
// only while its new name is free.
bool MoveIntoTrash(const fs::path& from, const fs::path& to)
{
    if (PlatformFiles::RenameNoReplace(from.string(), to.string()))
        return true;
    if (errno != EPERM)
        return false;
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

bool PlatformFiles::MoveToTrash(const std::string& path)
{
    struct stat item;
    if (path.empty() || lstat(path.c_str(), &item) != 0)
        return false;
    // Where it lies, by its folder's real path: the item itself may be a link, which goes
    // to the trash as a link.
    fs::path given = fs::path(path).lexically_normal();
    if (given.filename().empty())
        given = given.parent_path();
    const fs::path name = given.filename();
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    char* real = realpath(given.has_parent_path() ? given.parent_path().c_str() : ".", nullptr);
    if (!real)
        return false;
    const fs::path folder = real;
    std::free(real);
    const fs::path original = folder / name;

    // The home trash serves the home's file system only: a rename cannot leave it. An
    // unset, empty or relative XDG_DATA_HOME means ~/.local/share.
    const std::string dataHome = XDGBaseFolder("XDG_DATA_HOME", ".local/share");
    fs::path trash;
    std::string recorded;
    if (DeviceOf(NearestExisting(fs::path(dataHome) / "Trash")) == item.st_dev) {
        trash = fs::path(dataHome) / "Trash";
        recorded = original.string();
    } else {
        const fs::path top = TopFolder(folder);
        trash = TopTrash(top);
        if (trash.empty())
            return false;
        // Relative to the top folder, so that the trash stays right wherever it is mounted.
        recorded = original.lexically_relative(top).string();
    }
    if (!MakeFolders(trash / "files") || !MakeFolders(trash / "info"))
        return false;
    if (DeviceOf(trash / "files") != item.st_dev) {
        errno = EXDEV;
        return false;
    }

    const std::string info = "[Trash Info]\nPath=" + PercentEncoded(recorded) +
                             "\nDeletionDate=" + LocalDeletionDate() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string trashName = TrashName(name, n);
        // The info file first, made exclusively: it claims the name in the trash.
        const fs::path infoPath = trash / "info" / (trashName + ".trashinfo");
        const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written =
            PlatformFiles::WriteWhole(fd, reinterpret_cast<const uint8_t*>(info.data()), info.size());
        const bool closed = close(fd) == 0;
        if (!written || !closed) {
            const int error = errno;
            unlink(infoPath.c_str());
            errno = error;
            return false;
        }
        if (MoveIntoTrash(given, trash / "files" / trashName))
            return true;
        const int error = errno;
        unlink(infoPath.c_str());
        errno = error;
        if (error != EEXIST && error != ENOTEMPTY)
            return false;
    }
    errno = EEXIST;
    return false;
}
