#include "transfer/ReceivedFile.h"

#include <cerrno>

#include <unistd.h>

std::unique_ptr<ReceivedFile> ReceivedFile::create(const std::string& path, bool replaceExisting, int& error)
{
    std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(path, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<ReceivedFile>(new ReceivedFile(path, std::move(file), replaceExisting));
}

ReceivedFile::ReceivedFile(std::string path, std::unique_ptr<FileBeingSaved> file, bool replaceExisting)
    : mPath(std::move(path)), mFile(std::move(file)), mReplaceExisting(replaceExisting)
{
}

ReceivedFile::~ReceivedFile() = default;

int ReceivedFile::write(const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(mFile->Descriptor(), bytes, length);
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
    // A new name never takes the place of a file that appeared since it was looked at.
    return mFile->Commit(mReplaceExisting);
}
