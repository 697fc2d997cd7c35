/*
 * Supplies the default behaviour of a block volume: write-back flushes and reports no failures,
 * and the disk ID and name both come from the full path.
 */
#include "media/QNBBlockVolume.h"

std::vector<QNBWriteBackFailure> QNBBlockVolume::WriteBack()
{
    FlushVolume();
    return {};
}

void QNBBlockVolume::OnVolumeInserted(QNBHardDisk*) {}

void QNBBlockVolume::OnVolumeEjected(bool) {}

std::string QNBBlockVolume::GetDiskID()
{
    return GetFullPath();
}

std::string QNBBlockVolume::GetDiskName()
{
    std::string path = GetFullPath();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return {};
    std::string name = path.substr(path.rfind('/') + 1);
    auto dot = name.rfind('.');
    // A leading dot stays: ".hdv" is kept whole.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}
