#pragma once

#include <cstdint>
#include <string>

class QNBHardDisk;

// A volume of 512-byte blocks that a hard-disk drive holds: an image file (QNBHDImage) or
// a host folder presented as a ProDOS volume (QNBProDosSharedDisk). Block results: 0
// success, kWriteProtected, kUnsupported (folder volumes), anything else a host failure.
class QNBBlockVolume {
public:
    static constexpr int kWriteProtected = 1002;
    static constexpr int kUnsupported = 1003;

    virtual ~QNBBlockVolume() = default;
    virtual bool IsWriteProtected() = 0;
    virtual int Status(unsigned& blockCount) = 0;
    virtual int ReadBlock(unsigned block, uint8_t* buffer) = 0;
    virtual int WriteBlock(unsigned block, const uint8_t* buffer) = 0;
    virtual void FlushVolume() = 0;
    virtual std::string GetFullPath() = 0;
    virtual bool IsMountedFolder() = 0;
    virtual void OnVolumeInserted(QNBHardDisk* drive);
    virtual void OnVolumeEjected(bool endedWithSavedState);
    virtual std::string GetDiskID();
    // The last path component without its extension; empty without a path.
    virtual std::string GetDiskName();
};
