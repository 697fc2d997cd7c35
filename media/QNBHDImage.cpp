#include "media/QNBHDImage.h"

#include "media/WriteBackLog.h"
#include "platform/DiskTypes.h"
#include "platform/FileSystemCalls.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string LowerExtension(const std::string& path)
{
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

uint64_t FileLength(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
}

bool ReadWhole(int fd, uint8_t* buffer, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, buffer + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

QNBHDImage::HDImageType QNBHDImage::TypeForPath(const std::string& path)
{
    std::string extension = LowerExtension(path);
    if (extension == "hdv")
        return kRawBlocks;
    if (extension == "2img" || extension == "2mg")
        return k2IMG;
    if (extension == "po")
        return DiskImageMightBeHDVFormat(path) ? kRawBlocks : kNotHardDisk;
    return kNotHardDisk;
}

QNBHDImage::QNBHDImage(const std::string& path) : mImageType(TypeForPath(path)), mPath(path) {}

QNBHDImage::~QNBHDImage()
{
    CloseDiskImage();
}

bool QNBHDImage::DataSizeIndicatesHDVFormat(uint64_t size)
{
    return size % 512 == 0 && size >= 819200 && size <= 33553920;
}

bool QNBHDImage::DiskDataMightBeHDVFormat(const uint8_t*, uint64_t length)
{
    return DataSizeIndicatesHDVFormat(length);
}

namespace {

// A file that a Disk II takes: the user meant a diskette, and is told where it goes.
bool IsDisketteImageFile(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::string type = DiskTypes::TypeForPath(path, info.st_size);
    return type == kDiskTypeSectorImage || type == kDiskTypeNibbleImage || type == kDiskTypeHalfTrackImage ||
           type == kDiskTypeWozImage;
}

} // namespace

bool QNBHDImage::DiskImageMightBeHDVFormat(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    return DataSizeIndicatesHDVFormat(uint64_t(info.st_size));
}

int QNBHDImage::Open()
{
    return mFd >= 0 ? 5 : OpenDiskImage(mPath, false);
}

int QNBHDImage::OpenReadOnly()
{
    return mFd >= 0 ? 5 : OpenDiskImage(mPath, true);
}

int QNBHDImage::OpenDiskImage(const std::string& path, bool readOnly)
{
    if (mImageType == kNotHardDisk)
        return IsDisketteImageFile(path) ? kDisketteImage : 1;
    if (mFd >= 0)
        return 5;
    // A FIFO or a device would block the open or never end: only files are images.
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return 4;
    if (!S_ISREG(info.st_mode))
        return kNotAFile;
    mOpenedReadOnly = readOnly;
    if (!PlatformFiles::IsWritable(path))
        mWriteProtected = true;
    if (readOnly)
        mWriteProtected = true;
    int error = 0;
    mFd = PlatformFiles::OpenLocked(path, !mWriteProtected, error);
    if (mFd < 0)
        return error == EWOULDBLOCK ? 5 : 4;
    uint64_t length = FileLength(mFd);
    if (mImageType == kRawBlocks) {
        if (length < 512) {
            CloseDiskImage();
            return 1;
        }
        mLastBlock = uint32_t(std::min<uint64_t>(length / 512, 65535) - 1);
        return 0;
    }
    int result = Verify2IMGHeader();
    if (result == 0)
        result = mHeader->CheckAgainstFileSize(length);
    if (result != 0) {
        CloseDiskImage();
        return result;
    }
    mLastBlock = mHeader->blockCount - 1;
    if (!mWriteProtected && (mHeader->flags & Header2IMG::kLockedFlag))
        mWriteProtected = true;
    return 0;
}

int QNBHDImage::Verify2IMGHeader()
{
    mHeader = std::make_unique<Header2IMG>();
    return mHeader->ReadFromFile(mFd);
}

int QNBHDImage::Write2IMGHeader(int fd, unsigned blockCount, int* hostError)
{
    auto header = std::make_unique<Header2IMG>();
    header->blockCount = blockCount;
    header->dataLength = blockCount * Header2IMG::kBlockSize;
    const auto bytes = header->ToBytes();
    if (const int error = PlatformFiles::WriteAt(fd, bytes.data(), bytes.size(), 0)) {
        if (hostError)
            *hostError = error;
        return 4;
    }
    mHeader = std::move(header);
    return 0;
}

int QNBHDImage::Create(unsigned blockCount, int* hostError)
{
    int ignored = 0;
    int& refusal = hostError ? *hostError : ignored;
    refusal = 0;
    if (blockCount > Header2IMG::kMaxBlocks)
        return 10;
    if (mFd >= 0)
        return 5;
    if (mImageType == kNotHardDisk)
        return 1;
    // Made beside its place and put there only once whole, so that a disk that is full or
    // fails on the way leaves no part of an image, and any old file stays as it was.
    std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(mPath, refusal);
    if (!file)
        return 8;
    if (mImageType == k2IMG && Write2IMGHeader(file->Descriptor(), blockCount, &refusal) != 0)
        return 8;
    // The blocks are zeros, and their room is taken now: a sparse file would run out of it
    // only when the Apple II writes, long after the image was said to be made. Opening
    // checks that every block the header promises lies in the file.
    const uint64_t offset = mImageType == k2IMG ? Header2IMG::kSize : 0;
    refusal = FileSystemCalls::Current().Allocate(file->Descriptor(), 0, off_t(offset + uint64_t(blockCount) * 512));
    if (refusal == 0)
        refusal = file->Commit();
    if (refusal != 0)
        return 8;
    return OpenDiskImage(mPath, false);
}

void QNBHDImage::CloseDiskImage()
{
    if (mFd < 0)
        return;
    // What the Apple II wrote reaches the disk before the image is let go: at an ejection,
    // when the machine ends, and when a signal ends the program.
    FlushVolume();
    // A write-protected image gets nothing, attributes included; nor does another file
    // the user put at the path.
    if (!mOpenedReadOnly && !mWriteProtected && PlatformFiles::NamesFile(mPath, mFd)) {
        uint32_t type = mImageType == kRawBlocks ? FourCharCode("QHDV")
                        : mImageType == k2IMG    ? FourCharCode("Q2MG")
                                                 : FourCharCode("????");
        PlatformFiles::SetHFSCodes(mPath, type, FourCharCode("Qnby"));
    }
    PlatformFiles::CloseLocked(mFd);
    mFd = -1;
}

uint64_t QNBHDImage::BlockOffset(unsigned block) const
{
    uint64_t offset = uint64_t(block) * 512;
    if (mImageType == k2IMG && mHeader)
        offset += mHeader->dataOffset;
    return offset;
}

int QNBHDImage::Status(unsigned& blockCount)
{
    if (mFd < 0)
        return 11;
    uint64_t count = (mImageType == k2IMG && mHeader) ? mHeader->blockCount : FileLength(mFd) / 512;
    blockCount = unsigned(std::min<uint64_t>(count, 65535));
    return 0;
}

int QNBHDImage::ReadBlock(unsigned block, uint8_t* buffer)
{
    if (mFd < 0)
        return 11;
    if (block > mLastBlock)
        return 6;
    return ReadWhole(mFd, buffer, 512, BlockOffset(block)) ? 0 : 11;
}

int QNBHDImage::WriteBlock(unsigned block, const uint8_t* buffer)
{
    if (mFd < 0)
        return 11;
    if (mWriteProtected)
        return kWriteProtected;
    if (block > mLastBlock)
        return 7;
    const int error = PlatformFiles::WriteAt(mFd, buffer, 512, off_t(BlockOffset(block)));
    if (error == 0)
        return 0;
    LogRefusedWriteBack(mPath, error);
    return kWriteFailed;
}

void QNBHDImage::FlushVolume() { (void)Sync(); }

int QNBHDImage::Sync()
{
    if (mFd < 0 || mWriteProtected)
        return 0;
    if (FileSystemCalls::Current().Sync(mFd) == 0)
        return 0;
    const int error = errno ? errno : EIO;
    LogRefusedWriteBack(mPath, error);
    return error;
}

std::vector<QNBWriteBackFailure> QNBHDImage::WriteBack()
{
    if (const int error = Sync())
        return {{mPath, error}};
    return {};
}
