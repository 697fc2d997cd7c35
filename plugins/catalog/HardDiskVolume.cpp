#include "plugins/catalog/HardDiskVolume.h"

#include "core/KXException.h"
#include "media/QNBHDImage.h"

HardDiskVolume::HardDiskVolume(const std::string& path) : mImage(std::make_unique<QNBHDImage>(path))
{
    if (int result = mImage->OpenReadOnly())
        throw KXException("QNBHDImage", result);
}

HardDiskVolume::~HardDiskVolume() = default;

void HardDiskVolume::GetProDosBlock(unsigned block, uint8_t* buffer)
{
    if (int result = mImage->ReadBlock(block, buffer))
        throw KXException("QNBHDImage", result);
}

unsigned HardDiskVolume::GetNumberOfBlocks()
{
    unsigned count = 0;
    return mImage->Status(count) == 0 ? count : 0;
}
