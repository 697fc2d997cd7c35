#include "media/DisketteFactories.h"

#include "core/KXException.h"
#include "media/QNBBitStreamDiskette.h"
#include "media/QNBDisketteStorage.h"
#include "media/QNBNibbleDiskette.h"

#include <strings.h>

bool IsWozURL(const std::string& path)
{
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot + 1, "woz") == 0;
}

std::unique_ptr<QNBDiskette> CreateDisketteForURL(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                  const std::string& path)
{
    if (IsWozURL(path))
        return std::make_unique<QNBBitStreamDiskette>(computer, std::move(document), path, true);
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document), path);
}

std::unique_ptr<QNBDiskette> CreateBlankDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                 const std::string& path, QNBDiskette::DiskImageFormatType format)
{
    if (format == QNBDiskette::kFormatWOZ)
        return std::make_unique<QNBBitStreamDiskette>(computer, std::move(document), path, false);
    if (format == QNBDiskette::kFormatNone)
        throw KXException("QNBDiskette", 7, path.c_str());
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document), path, format);
}

std::unique_ptr<QNBDiskette> CreateDisketteForStorageWrapper(IMachineLock& computer,
                                                             std::weak_ptr<IMachineDocument> document,
                                                             std::shared_ptr<QNBDisketteStorageWrapper> wrapper)
{
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document), std::move(wrapper));
}

std::unique_ptr<QNBDiskette> CreateDisketteForStorage(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                      std::unique_ptr<QNBDisketteStorage> storage)
{
    return CreateDisketteForStorageWrapper(computer, std::move(document),
                                           QNBDisketteStorageWrapper::wrapperWithDisketteStorage(std::move(storage)));
}
