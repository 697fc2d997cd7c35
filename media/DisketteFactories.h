#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/QNBDiskette.h"
#include "media/QNBNibbleDiskette.h"

class QNBDisketteStorage;

// A ".woz" path opens a bit-stream diskette, any other a nibble diskette.
std::unique_ptr<QNBDiskette> CreateDisketteForURL(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                  const std::string& path);
bool IsWozURL(const std::string& path);
// What a drive's state carries for the image diskette at path beyond the file
// (QNBDiskette::SerializeMedium of a state of that drive version), read without the
// diskette, for the one CreateDisketteForURL makes from path to take.
std::unique_ptr<QNBDiskette::StateMedium> ReadStateMediumForURL(AIIStream& stream, int32_t driveStateVersion,
                                                                const std::string& path);
std::unique_ptr<QNBDiskette> CreateBlankDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                 const std::string& path, QNBDiskette::DiskImageFormatType format);
std::unique_ptr<QNBDiskette> CreateDisketteForStorageWrapper(IMachineLock& computer,
                                                             std::weak_ptr<IMachineDocument> document,
                                                             std::shared_ptr<QNBDisketteStorageWrapper> wrapper);
std::unique_ptr<QNBDiskette> CreateDisketteForStorage(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                      std::unique_ptr<QNBDisketteStorage> storage);
// A host folder's DOS 3.3 diskette as a machine state holds it: the state's tracks over
// the folder, which is not read (a diskette built again from its files would place them
// elsewhere than the DOS in memory expects). The folder is registered as mounted. Throws
// KXException ("QNBDiskette", QNBDiskette::kNotBackFromState) whose text says which folder and
// why when the folder cannot take the diskette back: gone, no folder, or mounted elsewhere. folderImage: the volume the folder holds when it had refused the
// tracks' last write-back (the diskette then writes what differs once the host takes it);
// null when the folder took them.
std::unique_ptr<QNBDiskette> CreateFolderDisketteFromState(IMachineLock& computer,
                                                           std::weak_ptr<IMachineDocument> document,
                                                           const std::string& folder,
                                                           const QNBNibbleDiskette::CarriedTracks& tracks,
                                                           const std::vector<uint8_t>* folderImage = nullptr);
