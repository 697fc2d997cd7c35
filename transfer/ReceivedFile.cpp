#include "transfer/ReceivedFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

int CreateExclusive(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// ".<name>.part-<random>" beside the target: hidden, so a directory listing for the
// Apple II leaves it out.
std::string HiddenNameBeside(const std::string& path)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::filesystem::path target(path);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".part-%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    return (target.parent_path() / ("." + target.filename().string() + suffix)).string();
}

} // namespace

std::unique_ptr<ReceivedFile> ReceivedFile::create(const std::string& path, bool replaceExisting, int& error)
{
    error = 0;
    if (!replaceExisting) {
        const int fd = CreateExclusive(path);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        return std::unique_ptr<ReceivedFile>(new ReceivedFile(path, path, fd));
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string hidden = HiddenNameBeside(path);
        const int fd = CreateExclusive(hidden);
        if (fd >= 0)
            return std::unique_ptr<ReceivedFile>(new ReceivedFile(path, hidden, fd));
        if (errno != EEXIST) {
            error = errno;
            return nullptr;
        }
    }
    error = EEXIST;
    return nullptr;
}

ReceivedFile::ReceivedFile(std::string path, std::string writtenPath, int fd)
    : mPath(std::move(path)), mWrittenPath(std::move(writtenPath)), mFd(fd)
{
}

ReceivedFile::~ReceivedFile()
{
    discard();
}

void ReceivedFile::discard()
{
    if (mFd < 0)
        return;
    ::close(mFd);
    mFd = -1;
    ::unlink(mWrittenPath.c_str());
}

int ReceivedFile::write(const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(mFd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int ReceivedFile::commit()
{
    int error = ::fsync(mFd) == 0 ? 0 : errno;
    if (::close(mFd) != 0 && !error)
        error = errno;
    mFd = -1;
    if (!error && mWrittenPath != mPath && ::rename(mWrittenPath.c_str(), mPath.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(mWrittenPath.c_str());
    return error;
}
