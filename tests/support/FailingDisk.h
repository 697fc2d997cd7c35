#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/FileSystemCalls.h"

namespace quenby::test {

// How the disk under a whole-file write fails; the defaults fail nothing.
struct DiskFaults {
    // Making a new file fails with this errno: ENOSPC for a file system without room for
    // one more file, EACCES, EPERM or EROFS for a folder that refuses new files.
    int createError = 0;
    // Bytes by which files may still grow in all; a write past them stops short and the
    // next gets ENOSPC, as on a file system that fills up. A deleted file gives nothing back.
    uint64_t spaceLeft = std::numeric_limits<uint64_t>::max();
    // Writes at or past this offset of any file fail with EIO, as a disk that fails part-way.
    off_t failingFrom = -1;
    // Bytes that may still be written in all, to any file at any offset; past them every
    // write fails with EIO, as a disk that dies part-way and then takes no old bytes back
    // either.
    uint64_t dyingAfter = std::numeric_limits<uint64_t>::max();
    // fsync and syncfs fail with this errno.
    int syncError = 0;
    int renameError = 0;
    // Only renames onto this path fail (an image made immutable, over which no new file
    // goes); empty: every rename.
    std::string renameOnto = {};
};

// The system's file calls with those failures, installed while it exists.
class FailingDisk final : public IFileSystemCalls {
public:
    explicit FailingDisk(const DiskFaults& faults) : mFaults(faults) { FileSystemCalls::Install(this); }
    ~FailingDisk() override { FileSystemCalls::Install(nullptr); }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    int CreateUnique(char* pathTemplate, int flags) override
    {
        if (mFaults.createError) {
            errno = mFaults.createError;
            return -1;
        }
        return IFileSystemCalls::CreateUnique(pathTemplate, flags);
    }

    int CreateNew(const char* path, int flags, mode_t mode) override
    {
        if (mFaults.createError) {
            errno = mFaults.createError;
            return -1;
        }
        return IFileSystemCalls::CreateNew(path, flags, mode);
    }

    ssize_t WriteAt(int fd, const void* data, size_t length, off_t offset) override
    {
        std::lock_guard lock(mMutex);
        if (mFaults.dyingAfter == 0) {
            errno = EIO;
            return -1;
        }
        length = size_t(std::min<uint64_t>(length, mFaults.dyingAfter));
        if (mFaults.failingFrom >= 0) {
            if (offset >= mFaults.failingFrom) {
                errno = EIO;
                return -1;
            }
            length = std::min<size_t>(length, size_t(mFaults.failingFrom - offset));
        }
        struct stat info;
        if (fstat(fd, &info) != 0)
            return -1;
        // Only bytes past the file's end take room: an overwrite in place needs none.
        const off_t growFrom = std::max<off_t>(info.st_size, offset);
        const off_t end = offset + off_t(length);
        if (end > growFrom && uint64_t(end - growFrom) > mFaults.spaceLeft) {
            const off_t room = growFrom + off_t(mFaults.spaceLeft) - offset;
            if (room <= 0) {
                errno = ENOSPC;
                return -1;
            }
            length = size_t(room);
        }
        const ssize_t written = IFileSystemCalls::WriteAt(fd, data, length, offset);
        if (written > 0 && offset + written > growFrom)
            mFaults.spaceLeft -= uint64_t(offset + written - growFrom);
        if (written > 0 && mFaults.dyingAfter != std::numeric_limits<uint64_t>::max())
            mFaults.dyingAfter -= uint64_t(written);
        return written;
    }

    // Room is taken whole or not at all, as posix_fallocate does.
    int Allocate(int fd, off_t offset, off_t length) override
    {
        std::lock_guard lock(mMutex);
        if (mFaults.failingFrom >= 0 && offset + length > mFaults.failingFrom)
            return EIO;
        struct stat info;
        if (fstat(fd, &info) != 0)
            return errno;
        const off_t end = offset + length;
        const uint64_t growth = end > info.st_size ? uint64_t(end - info.st_size) : 0;
        if (growth > mFaults.spaceLeft)
            return ENOSPC;
        const int result = IFileSystemCalls::Allocate(fd, offset, length);
        if (result == 0)
            mFaults.spaceLeft -= growth;
        return result;
    }

    int Sync(int fd) override
    {
        if (mFaults.syncError) {
            errno = mFaults.syncError;
            return -1;
        }
        return IFileSystemCalls::Sync(fd);
    }

    int SyncFileSystem(int fd) override
    {
        if (mFaults.syncError) {
            errno = mFaults.syncError;
            return -1;
        }
        return IFileSystemCalls::SyncFileSystem(fd);
    }

    int Rename(const char* from, const char* to) override
    {
        if (mFaults.renameError && (mFaults.renameOnto.empty() || mFaults.renameOnto == to)) {
            errno = mFaults.renameError;
            return -1;
        }
        return IFileSystemCalls::Rename(from, to);
    }

private:
    std::mutex mMutex;
    DiskFaults mFaults;
};

// The ways a whole file's write can fail, each with the errno that its writer reports: the
// new file refused (no room for it, or a folder that takes none), the disk full at once or
// after partWay bytes, failing from partWay, a sync or a rename refused.
struct DiskFaultCase {
    const char* name;
    DiskFaults faults;
    int error;
};
inline std::vector<DiskFaultCase> WholeFileFaultCases(uint64_t partWay)
{
    return {
        {"no room for a new file", {.createError = ENOSPC}, ENOSPC},
        {"a folder that takes no new file", {.createError = EACCES}, EACCES},
        {"full at once", {.spaceLeft = 0}, ENOSPC},
        {"full part way", {.spaceLeft = partWay}, ENOSPC},
        {"failing part way", {.failingFrom = off_t(partWay)}, EIO},
        {"a sync that fails", {.syncError = EIO}, EIO},
        {"a rename that fails", {.renameError = EIO}, EIO},
    };
}

// Each of those ways over a new file and over one that is there already.
struct DiskFaultOverFile {
    std::string name;
    DiskFaults faults;
    int error;
    bool existing;
};
inline std::vector<DiskFaultOverFile> WholeFileFaultsOverNewAndExisting(uint64_t partWay)
{
    std::vector<DiskFaultOverFile> cases;
    for (const DiskFaultCase& fault : WholeFileFaultCases(partWay))
        for (bool existing : {false, true})
            cases.push_back({std::string(fault.name) + (existing ? ", over an existing file" : ", a new file"),
                             fault.faults, fault.error, existing});
    return cases;
}

} // namespace quenby::test
