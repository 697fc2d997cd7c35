#pragma once

#include <cstddef>
#include <sys/types.h>

// The system calls through which PlatformFiles and the hard-disk images put a file's bytes
// on the disk. A disk that
// fills up or fails part-way, an fsync or a rename that fails, a folder that refuses new
// files: a real system gives these at any moment, and tests install calls that give them
// on demand (tests/support/FailingDisk.h). The defaults are the system's own calls.
class IFileSystemCalls {
public:
    virtual ~IFileSystemCalls() = default;
    // mkostemp: a new file, named from the template, open for reading and writing.
    virtual int CreateUnique(char* pathTemplate, int flags);
    // open with O_CREAT | O_EXCL added to flags: a new file at the path, never one that is
    // there already.
    virtual int CreateNew(const char* path, int flags, mode_t mode);
    // pwrite: may write fewer bytes than asked.
    virtual ssize_t WriteAt(int fd, const void* data, size_t length, off_t offset);
    // posix_fallocate: the blocks of the range taken now, the file grown to its end; 0 or
    // an errno (ENOSPC when the disk has no room for them), not through errno.
    virtual int Allocate(int fd, off_t offset, off_t length);
    virtual int Sync(int fd);
    // syncfs: everything written to the file system that holds fd, metadata included.
    virtual int SyncFileSystem(int fd);
    virtual int Rename(const char* from, const char* to);
};

// The calls in use: the system's, until a test installs its own.
class FileSystemCalls {
public:
    static IFileSystemCalls& Current();
    // Null puts the system's calls back.
    static void Install(IFileSystemCalls* calls);
};
