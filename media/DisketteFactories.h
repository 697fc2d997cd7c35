#pragma once

#include <memory>
#include <string>

#include "media/QNBDiskette.h"

class QNBDisketteStorage;

// The bit-stream (woz) diskette is not built yet: a woz path is refused with code 8.
std::unique_ptr<QNBDiskette> CreateDisketteForURL(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                  const std::string& path);
bool IsWozURL(const std::string& path);
std::unique_ptr<QNBDiskette> CreateBlankDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                 const std::string& path, QNBDiskette::DiskImageFormatType format);
std::unique_ptr<QNBDiskette> CreateDisketteForStorageWrapper(IMachineLock& computer,
                                                             std::weak_ptr<IMachineDocument> document,
                                                             std::shared_ptr<QNBDisketteStorageWrapper> wrapper);
std::unique_ptr<QNBDiskette> CreateDisketteForStorage(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                      std::unique_ptr<QNBDisketteStorage> storage);
