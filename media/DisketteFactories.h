#pragma once

#include <memory>
#include <string>

#include "media/QNBDiskette.h"

class QNBDisketteStorage;

// A ".woz" path opens a bit-stream diskette, any other a nibble diskette.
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
