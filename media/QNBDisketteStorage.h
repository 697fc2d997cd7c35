#pragma once

#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "media/core/TrackCollection.h"
#include "media/core/TrackNibblizer.h"

// Diskette contents that come from somewhere other than an image file (a host folder, a
// download). Its errors are KXExceptions that reach the diskette's caller.
class QNBDisketteStorage {
public:
    virtual ~QNBDisketteStorage() = default;
    virtual void ReadTracks(TrackCollectionType& tracks) = 0;
    virtual void WriteTracks(const TrackCollectionType& tracks, bool final) = 0;
    virtual std::string GetName() = 0;
    virtual bool IsWriteProtected() = 0;
    virtual std::string GetLocation() = 0;
    // The location kind the diskette reports: 2 a host folder, 5 a downloaded image.
    virtual int GetLocationKind() = 0;
    // The sectors the last WriteTracks could not take from the tracks (they do not read
    // back): what stands on them keeps its earlier contents. Empty when all was taken.
    virtual std::vector<UnreadSector> UnreadSectors() { return {}; }
    // Among them the ones that the rest depends on: the last WriteTracks changed nothing.
    virtual bool UnreadSectorsStoppedTheWrite() { return false; }
    // What the last WriteTracks did that the user must hear of although it wrote all (a
    // folder made again); none after it was taken once.
    virtual std::optional<std::string> TakeNotice() { return std::nullopt; }
};

// Shared by the diskette that reads the storage and the document's record of mounted disks;
// the last shared_ptr deletes the storage.
class QNBDisketteStorageWrapper {
public:
    explicit QNBDisketteStorageWrapper(std::unique_ptr<QNBDisketteStorage> storage)
        : mDisketteStorage(std::move(storage)) {}
    static std::shared_ptr<QNBDisketteStorageWrapper> wrapperWithDisketteStorage(std::unique_ptr<QNBDisketteStorage> storage)
    {
        return std::make_shared<QNBDisketteStorageWrapper>(std::move(storage));
    }
    const std::unique_ptr<QNBDisketteStorage> mDisketteStorage;
};
