#pragma once

#include <memory>
#include <string>

class IAIIDevice;
class QNBDisketteStorageWrapper;

// One disk in a drive of a machine, as much as it takes to put it back into a rebuilt
// machine: what kind of disk, where it comes from, which drive held it, and for a folder or
// a download the storage the diskette was made over (a download goes back in from memory).
struct MountedDiskInfo {
    // Kinds: what GetDisketteLocation and GetVolumeLocation report.
    enum : int {
        kNothing = 0,
        kDisketteImage = 1,
        kDOSFolder = 2,
        kHardDiskImage = 3,
        kProDosFolder = 4,
        kDownloadedDiskette = 5,
    };

    // The disk of a drive (a QNBDiskDrive or a QNBHardDisk); kind 0 for anything else.
    static MountedDiskInfo mountedDiskInfoFromDevice(IAIIDevice* device, int slot, int connection);

    int mDiskStorageType = kNothing;
    // A path, or for a download its URL.
    std::string mDiskID;
    int mSlotNo = 0;
    int mConnectionNo = 0;
    std::shared_ptr<QNBDisketteStorageWrapper> mDisketteStorageWrapper;
};
