#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QNBHardDisk;

// A write-back of a volume that the host refused: the file it was for (an image file, a
// file of a folder volume, or the folder itself when its sync failed) and the host's
// errno. Damaged: the file was rewritten in place, the write stopped part-way and its old
// bytes could not be put back, so it holds neither its old content nor the new.
struct QNBWriteBackFailure {
    std::string path;
    int error = 0;
    bool damaged = false;
    // The changes wait in the volume (what ProDOS wrote to a folder volume's file): a
    // machine state saved with the volume keeps them.
    bool keptInVolume = false;
    bool operator==(const QNBWriteBackFailure&) const = default;
};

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
    // Everything the volume took in on the disk now: what it holds back written, then
    // synced. The write-backs that failed, for the eject, close and quit questions to name
    // (empty: all is on the disk). Under the machine lock.
    virtual std::vector<QNBWriteBackFailure> WriteBack();
    // Every second, on the main thread under the machine lock: what the volume holds back
    // is written when it is due. Failures the user has not been told of yet, told once.
    virtual std::vector<QNBWriteBackFailure> OnWriteBackTick() { return {}; }
    // The user let the volume's unsaved changes go: its ejection writes none of them.
    virtual void DiscardHeldWrites() {}
    virtual void OnVolumeInserted(QNBHardDisk* drive);
    virtual void OnVolumeEjected(bool endedWithSavedState);
    virtual std::string GetDiskID();
    // The last path component without its extension; empty without a path.
    virtual std::string GetDiskName();
};
