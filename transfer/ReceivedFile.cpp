#include "transfer/ReceivedFile.h"

#include <cerrno>

#include "platform/FileSystemCalls.h"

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

int ReceivedFile::reserve(uint64_t length)
{
    return FileSystemCalls::Current().Allocate(mFile->Descriptor(), 0, off_t(length));
}

int ReceivedFile::write(const uint8_t* bytes, size_t length)
{
    const int error = PlatformFiles::WriteAt(mFile->Descriptor(), bytes, length, mLength);
    if (error == 0)
        mLength += off_t(length);
    return error;
}

int ReceivedFile::sync()
{
    return FileSystemCalls::Current().Sync(mFile->Descriptor()) == 0 ? 0 : errno;
}

int ReceivedFile::commit()
{
    // A new name never takes the place of a file that appeared since it was looked at.
    return mFile->Commit(mReplaceExisting);
}
