#include "app/document/MountedDiskInfo.h"

#include "media/QNBDiskDrive.h"
#include "media/QNBDisketteStorage.h"
#include "media/QNBHardDisk.h"

MountedDiskInfo MountedDiskInfo::mountedDiskInfoFromDevice(IAIIDevice* device, int slot, int connection)
{
    MountedDiskInfo info;
    info.mSlotNo = slot;
    info.mConnectionNo = connection;
    if (auto* drive = dynamic_cast<QNBDiskDrive*>(device)) {
        info.mDiskID = drive->GetDisketteLocation(info.mDiskStorageType);
        if (info.mDiskStorageType != kNothing)
            info.mDisketteStorageWrapper = drive->GetDisketteStorageWrapper();
    } else if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(device)) {
        info.mDiskID = hardDisk->GetVolumeLocation(info.mDiskStorageType);
    }
    return info;
}
