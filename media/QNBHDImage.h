#pragma once

#include "media/QNBBlockVolume.h"
#include "media/core/Header2IMG.h"

#include <cstdint>
#include <memory>
#include <string>

// A hard-disk image file: raw ProDOS-order blocks ("hdv", and "po" files of hard-disk
// size) or a 2IMG container ("2mg", "2img"). Opened images hold an exclusive flock, so a
// second process or document cannot open them. Errors are the HDErr codes, never thrown:
//   0 success; 1 not a hard-disk image, a wrong 2IMG header, or blocks outside the file;
//   3 not a regular file (a FIFO, a device, a folder);
//   4 cannot open or lock; 5 already open or locked elsewhere; 6 short header, block
//   beyond the end on reading; 7 block beyond the end on writing; 8 cannot create;
//   10 more than 65535 blocks; 11 not open or a short read; 12 a diskette image (a 140 KB
//   "po", a "dsk", "nib", "woz" ...), which belongs in a Disk II; 13 the host could not
//   write a block or sync the image (also logged, as "HDErr" 13 with the path and the
//   host's reason);
//   1002 write-protected.
class QNBHDImage : public QNBBlockVolume {
public:
    enum HDImageType : int32_t { kNotHardDisk = 0, kRawBlocks = 1, k2IMG = 2 };
    static constexpr int kNotAFile = 3;
    static constexpr int kDisketteImage = 12;
    static constexpr int kWriteFailed = 13;
    // The context under which the codes travel as a KXException.
    static constexpr const char* kHardDiskErrorContext = "HDErr";

    explicit QNBHDImage(const std::string& path);
    ~QNBHDImage() override;
    QNBHDImage(const QNBHDImage&) = delete;
    QNBHDImage& operator=(const QNBHDImage&) = delete;

    int Open();
    int OpenReadOnly();
    int OpenDiskImage(const std::string& path, bool readOnly);
    // A blank image: none is made (and a file at the path stays as it was) unless all of
    // it can be, its blocks' room included. Stays open and locked. hostError, when given,
    // gets the errno of the host's refusal with code 8, and 0 otherwise.
    int Create(unsigned blockCount, int* hostError = nullptr);
    // Writes the header of a new image of that size into fd and makes it the image's;
    // hostError as for Create, with code 4.
    int Write2IMGHeader(int fd, unsigned blockCount, int* hostError = nullptr);
    int Verify2IMGHeader();
    void CloseDiskImage();

    HDImageType GetImageType() const { return mImageType; }
    const Header2IMG* GetHeader() const { return mHeader.get(); }

    bool IsWriteProtected() override { return mWriteProtected; }
    int Status(unsigned& blockCount) override;
    int ReadBlock(unsigned block, uint8_t* buffer) override;
    int WriteBlock(unsigned block, const uint8_t* buffer) override;
    // Syncs what was written; closing the image does it too.
    void FlushVolume() override;
    // The blocks are in the image as soon as they are written: a sync is all that is left,
    // and a refused one is the image's failure.
    std::vector<QNBWriteBackFailure> WriteBack() override;
    std::string GetFullPath() override { return mPath; }
    bool IsMountedFolder() override { return false; }

    // Whether a ".po" of this size is a hard disk rather than a 140 KB diskette: a whole
    // number of blocks, 1600 to 65535 of them.
    static bool DiskImageMightBeHDVFormat(const std::string& path);
    static bool DiskDataMightBeHDVFormat(const uint8_t* data, uint64_t length);
    static bool DataSizeIndicatesHDVFormat(uint64_t size);
    static HDImageType TypeForPath(const std::string& path);

private:
    uint64_t BlockOffset(unsigned block) const;
    // Syncs what was written: 0, or the errno of the refused sync, which is logged.
    int Sync();

    HDImageType mImageType;
    int mFd = -1;
    std::string mPath;
    bool mWriteProtected = false;
    uint32_t mLastBlock = 0;
    std::unique_ptr<Header2IMG> mHeader;
    bool mOpenedReadOnly = false;
};
