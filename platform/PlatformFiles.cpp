#include "platform/PlatformFiles.h"

#include "platform/FileSystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::string UserName(const std::string& name) { return "user." + name; }

constexpr const char* kHFSAttribute = "quenby.hfs";
constexpr const char* kImmutableAttribute = "quenby.immutable";

std::string Folder(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void CopyUserAttributes(int from, int to)
{
    std::vector<char> names(65536);
    ssize_t length = flistxattr(from, names.data(), names.size());
    if (length <= 0)
        return;
    for (ssize_t i = 0; i < length;) {
        std::string name(&names[i]);
        i += name.size() + 1;
        if (name.rfind("user.", 0) != 0)
            continue;
        std::vector<char> value(65536);
        ssize_t n = fgetxattr(from, name.c_str(), value.data(), value.size());
        if (n >= 0)
            fsetxattr(to, name.c_str(), value.data(), n, 0);
    }
}

// Writes data at offset 0, continuing every short write, until all of it is out or a
// write fails: how many bytes went out.
size_t WrittenFromStart(int fd, const uint8_t* data, size_t length)
{
    IFileSystemCalls& calls = FileSystemCalls::Current();
    size_t done = 0;
    while (done < length) {
        ssize_t n = calls.WriteAt(fd, data + done, length - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

}  // namespace

int PlatformFiles::OpenLocked(const std::string& path, bool writable, int& error)
{
    // Opening a FIFO for reading waits for a writer: never block, and keep only files.
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    error = 0;
    return fd;
}

void PlatformFiles::CloseLocked(int fd)
{
    if (fd < 0)
        return;
    flock(fd, LOCK_UN);
    close(fd);
}

bool PlatformFiles::IsWritable(const std::string& path)
{
    return WriteRefusal(path) == 0;
}

int PlatformFiles::WriteRefusal(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return errno;
    if (access(path.c_str(), W_OK) != 0)
        return errno;
    return (info.st_mode & 0222) == 0 || IsImmutable(path) ? EACCES : 0;
}

bool PlatformFiles::NamesFile(const std::string& path, int fd)
{
    struct stat named, open;
    return fd >= 0 && stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

int PlatformFiles::OpenFolderHandle(const std::string& path)
{
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void PlatformFiles::CloseFolderHandle(int handle)
{
    if (handle >= 0)
        close(handle);
}

std::optional<std::string> PlatformFiles::FolderPathOfHandle(int handle)
{
    // A folder deleted while the handle holds it has no links left; the kernel then also
    // names it with " (deleted)" after its old path.
    struct stat info;
    if (handle < 0 || fstat(handle, &info) != 0 || info.st_nlink == 0)
        return std::nullopt;
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size())
        return std::nullopt;
    target.resize(size_t(length));
    return target;
}

std::optional<std::string> PlatformFiles::GetAttribute(const std::string& path, const std::string& name,
                                                       size_t maxLength)
{
    std::string value(maxLength, '\0');
    ssize_t n = getxattr(path.c_str(), UserName(name).c_str(), value.data(), maxLength);
    if (n < 0 && errno == ERANGE) {
        // The attribute is longer than asked for: read it whole and keep the first bytes.
        ssize_t full = getxattr(path.c_str(), UserName(name).c_str(), nullptr, 0);
        if (full < 0)
            return std::nullopt;
        std::string whole(full, '\0');
        n = getxattr(path.c_str(), UserName(name).c_str(), whole.data(), whole.size());
        if (n < 0)
            return std::nullopt;
        whole.resize(std::min<size_t>(n, maxLength));
        return whole;
    }
    if (n < 0)
        return std::nullopt;
    value.resize(n);
    return value;
}

std::optional<std::string> PlatformFiles::GetAttribute(int fd, const std::string& name, size_t maxLength)
{
    ssize_t full = fgetxattr(fd, UserName(name).c_str(), nullptr, 0);
    if (full < 0)
        return std::nullopt;
    std::string whole(full, '\0');
    ssize_t n = fgetxattr(fd, UserName(name).c_str(), whole.data(), whole.size());
    if (n < 0)
        return std::nullopt;
    whole.resize(std::min<size_t>(n, maxLength));
    return whole;
}

bool PlatformFiles::SetAttribute(const std::string& path, const std::string& name, const std::string& value)
{
    return setxattr(path.c_str(), UserName(name).c_str(), value.data(), value.size(), 0) == 0;
}

bool PlatformFiles::RemoveAttribute(const std::string& path, const std::string& name)
{
    return removexattr(path.c_str(), UserName(name).c_str()) == 0 || errno == ENODATA;
}

void PlatformFiles::SetHFSCodes(const std::string& path, uint32_t type, uint32_t creator)
{
    char bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char(type >> (24 - 8 * i));
        bytes[4 + i] = char(creator >> (24 - 8 * i));
    }
    SetAttribute(path, kHFSAttribute, std::string(bytes, 8));
}

bool PlatformFiles::GetHFSCodes(const std::string& path, uint32_t& type, uint32_t& creator)
{
    auto value = GetAttribute(path, kHFSAttribute, 8);
    if (!value || value->size() != 8)
        return false;
    type = creator = 0;
    for (int i = 0; i < 4; ++i) {
        type = (type << 8) | uint8_t((*value)[i]);
        creator = (creator << 8) | uint8_t((*value)[4 + i]);
    }
    return true;
}

bool PlatformFiles::SetImmutable(const std::string& path, bool immutable)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    // A change refused half-way is taken back, so the file keeps the protection it had;
    // errno stays the refusal's.
    if (immutable) {
        if (!SetAttribute(path, kImmutableAttribute, "1"))
            return false;
        if (chmod(path.c_str(), info.st_mode & ~S_IWUSR & 07777) == 0)
            return true;
        const int refusal = errno;
        RemoveAttribute(path, kImmutableAttribute);
        errno = refusal;
        return false;
    }
    if (chmod(path.c_str(), (info.st_mode | S_IWUSR) & 07777) != 0)
        return false;
    if (RemoveAttribute(path, kImmutableAttribute))
        return true;
    const int refusal = errno;
    chmod(path.c_str(), info.st_mode & 07777);
    errno = refusal;
    return false;
}

bool PlatformFiles::IsImmutable(const std::string& path)
{
    return GetAttribute(path, kImmutableAttribute, 1).has_value();
}

bool PlatformFiles::WriteWhole(int fd, const uint8_t* data, size_t length)
{
    return WrittenFromStart(fd, data, length) == length && ftruncate(fd, off_t(length)) == 0 &&
           FileSystemCalls::Current().Sync(fd) == 0;
}

int PlatformFiles::WriteAt(int fd, const void* data, size_t length, off_t offset)
{
    IFileSystemCalls& calls = FileSystemCalls::Current();
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t wrote = calls.WriteAt(fd, bytes, length, offset);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (wrote == 0)
            return ENOSPC;
        bytes += wrote;
        length -= size_t(wrote);
        offset += wrote;
    }
    return 0;
}

bool PlatformFiles::RewriteInPlace(int fd, const std::vector<uint8_t>& data, bool* damaged)
{
    if (damaged)
        *damaged = false;
    struct stat info;
    if (fstat(fd, &info) != 0 || uint64_t(info.st_size) != data.size())
        return false;
    std::vector<uint8_t> old(data.size());
    for (size_t done = 0; done < old.size();) {
        ssize_t n = pread(fd, old.data() + done, old.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    IFileSystemCalls& calls = FileSystemCalls::Current();
    const size_t written = WrittenFromStart(fd, data.data(), data.size());
    if (written == data.size() && calls.Sync(fd) == 0)
        return true;
    // Only the bytes that went out need to come back; a sync that failed leaves all of them
    // in doubt.
    if (written > 0 && !(WrittenFromStart(fd, old.data(), written) == written && calls.Sync(fd) == 0) && damaged)
        *damaged = true;
    return false;
}

bool PlatformFiles::ReplaceKeepingLock(const std::string& path, int& fd, const std::vector<uint8_t>& data,
                                       int* creationError)
{
    if (creationError)
        *creationError = 0;
    if (fd >= 0 && !NamesFile(path, fd))
        return false;
    std::string folder = Folder(path);
    std::string temporary = folder + "/.quenby-replace-XXXXXX";
    int newFd = FileSystemCalls::Current().CreateUnique(temporary.data(), O_CLOEXEC);
    if (newFd < 0) {
        if (creationError)
            *creationError = errno;
        return false;
    }
    struct stat info;
    bool ok = (fd < 0 || fstat(fd, &info) != 0 || fchmod(newFd, info.st_mode & 07777) == 0) &&
              WriteWhole(newFd, data.data(), data.size()) && flock(newFd, LOCK_EX | LOCK_NB) == 0;
    if (ok && fd >= 0)
        CopyUserAttributes(fd, newFd);
    // Looked at again just before the rename: the write may have taken a while.
    ok = ok && (fd < 0 || NamesFile(path, fd));
    if (!ok || FileSystemCalls::Current().Rename(temporary.c_str(), path.c_str()) != 0) {
        // The refusal is the caller's to tell, not the clearing up's.
        const int refusal = errno;
        unlink(temporary.c_str());
        close(newFd);
        errno = refusal;
        return false;
    }
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    CloseLocked(fd);
    fd = newFd;
    return true;
}

bool PlatformFiles::RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link refuses an existing target too.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

int PlatformFiles::OpenRegularFile(const std::string& path, int& error)
{
    // Looked at before it is opened: opening a device can do something (a serial line
    // raises its modem lines), and opening a FIFO for reading waits for a writer.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // What was looked at may have been replaced since: the open file is looked at again.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return -1;
    }
    error = 0;
    return fd;
}

std::optional<std::vector<uint8_t>> PlatformFiles::ReadFile(const std::string& path, size_t limit, bool& longer)
{
    int error = 0;
    return ReadFile(path, limit, longer, error);
}

std::optional<std::vector<uint8_t>> PlatformFiles::ReadFile(const std::string& path, size_t limit, bool& longer,
                                                            int& error)
{
    longer = false;
    const int fd = OpenRegularFile(path, error);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = errno;
        close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    if (uint64_t(info.st_size) > limit) {
        longer = true;
        close(fd);
        return data;
    }
    data.reserve(size_t(info.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN too: a file that says it is regular but would make us wait (/proc/kmsg).
        if (n < 0) {
            error = errno;
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // The file grew while it was read.
        if (data.size() + size_t(n) > limit) {
            longer = true;
            data.clear();
            break;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
    error = 0;
    return data;
}

int PlatformFiles::CreateBeside(const std::string& path, const char* tag, std::string& created, int& error)
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    const std::string folder = Folder(path);
    const auto slash = path.rfind('/');
    // Kept short enough for the suffix to fit within a name's 255 bytes.
    const std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 200);
    for (int attempt = 0; attempt < 32; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%06x", unsigned(generator() & 0xFFFFFF));
        const std::string candidate = folder + "/." + name + "." + tag + suffix;
        const int fd = FileSystemCalls::Current().CreateNew(candidate.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = candidate;
            error = 0;
            return fd;
        }
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

int PlatformFiles::SaveFile(const std::string& path, const uint8_t* data, size_t length)
{
    int error = 0;
    std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(path, error);
    if (!file)
        return error;
    errno = 0;
    if (!WriteWhole(file->Descriptor(), data, length))
        return errno ? errno : EIO;
    return file->Commit();
}

std::unique_ptr<FileBeingSaved> FileBeingSaved::Create(const std::string& path, int& error)
{
    std::string target = path;
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists) {
        // Never a device or a FIFO: a file renamed over it would take the device's place.
        if (!S_ISREG(info.st_mode)) {
            error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) {
            error = errno;
            return nullptr;
        }
        target = resolved;
        if (const int refusal = PlatformFiles::WriteRefusal(target)) {
            error = refusal;
            return nullptr;
        }
    } else if (errno != ENOENT) {
        error = errno;
        return nullptr;
    } else if (struct stat link; lstat(path.c_str(), &link) == 0) {
        // A link that leads nowhere: where it would lead is not known to be a file.
        error = EINVAL;
        return nullptr;
    }
    std::string written;
    const int fd = PlatformFiles::CreateBeside(target, "save", written, error);
    if (fd < 0)
        return nullptr;
    if (exists) {
        fchmod(fd, info.st_mode & 07777);
        int ignored = 0;
        if (const int old = PlatformFiles::OpenRegularFile(target, ignored); old >= 0) {
            CopyUserAttributes(old, fd);
            close(old);
        }
    }
    error = 0;
    return std::unique_ptr<FileBeingSaved>(new FileBeingSaved(target, written, fd));
}

FileBeingSaved::~FileBeingSaved()
{
    if (mFd < 0)
        return;
    close(mFd);
    unlink(mWritten.c_str());
}

int FileBeingSaved::Commit(bool replace)
{
    if (mFd < 0)
        return EBADF;
    int error = FileSystemCalls::Current().Sync(mFd) == 0 ? 0 : errno;
    if (close(mFd) != 0 && !error)
        error = errno;
    mFd = -1;
    if (!error) {
        const bool renamed = replace ? FileSystemCalls::Current().Rename(mWritten.c_str(), mTarget.c_str()) == 0
                                     : PlatformFiles::RenameNoReplace(mWritten, mTarget);
        if (!renamed)
            error = errno;
    }
    if (error) {
        unlink(mWritten.c_str());
        return error;
    }
    const int dir = open(Folder(mTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}
