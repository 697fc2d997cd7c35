#include "platform/FileSystemCalls.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int IFileSystemCalls::CreateUnique(char* pathTemplate, int flags) { return mkostemp(pathTemplate, flags); }

int IFileSystemCalls::CreateNew(const char* path, int flags, mode_t mode)
{
    return open(path, flags | O_CREAT | O_EXCL, mode);
}

ssize_t IFileSystemCalls::WriteAt(int fd, const void* data, size_t length, off_t offset)
{
    return pwrite(fd, data, length, offset);
}

int IFileSystemCalls::Allocate(int fd, off_t offset, off_t length) { return posix_fallocate(fd, offset, length); }

int IFileSystemCalls::Sync(int fd) { return fsync(fd); }

int IFileSystemCalls::SyncFileSystem(int fd) { return syncfs(fd); }

int IFileSystemCalls::Rename(const char* from, const char* to) { return rename(from, to); }

namespace {
std::atomic<IFileSystemCalls*> gInstalledCalls{nullptr};
}

IFileSystemCalls& FileSystemCalls::Current()
{
    if (IFileSystemCalls* installed = gInstalledCalls.load())
        return *installed;
    static IFileSystemCalls system;
    return system;
}

void FileSystemCalls::Install(IFileSystemCalls* calls) { gInstalledCalls.store(calls); }
