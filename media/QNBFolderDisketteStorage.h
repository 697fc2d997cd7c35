#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/QNBDisketteStorage.h"

class QNBDOSFolderRegistry;
class QNBDOSMappingData;

// A host folder seen by the emulated machine as a DOS 3.3 diskette. The diskette is built
// whole from the folder's files as its mapping names and types them (a 50-track DOS
// volume, track 0 left without boot code), and every save brings the folder up to date
// from the diskette's catalog; the final save moves host files the catalog no longer
// lists to the Trash. While mounted, the diskette is the master copy of the folder.
//
// Failures are KXException ("QNBDisketteStorage", code): 2 a file does not fit (too large,
// disk or catalog full), 3 another failure while a file is added (text: the host file),
// 4 the tracks or the DOS volume on them cannot be read (text: the folder's name), 5 a
// host file cannot be written (text: its name), 6 the folder cannot be made again (text:
// its path).
class QNBFolderDisketteStorage : public QNBDisketteStorage {
public:
    static constexpr uint32_t kTracks = 50;
    static constexpr uint32_t kSectors = 16;
    static constexpr size_t kVolumeBytes = size_t(kTracks) * kSectors * 256;

    // Takes the folder path and whether the folder is writable now.
    explicit QNBFolderDisketteStorage(const QNBDOSMappingData& mapping);
    QNBFolderDisketteStorage(const QNBDOSMappingData& mapping, QNBDOSFolderRegistry& registry);
    ~QNBFolderDisketteStorage() override;

    void ReadTracks(TrackCollectionType& tracks) override;
    void WriteTracks(const TrackCollectionType& tracks, bool final) override;
    std::string GetName() override;
    bool IsWriteProtected() override { return mWriteProtected; }
    std::string GetLocation() override { return mFolderPath; }
    int GetLocationKind() override { return 2; }

    struct HostFile {
        std::vector<uint8_t> data;
        int64_t macFormat = 0;
        std::string hostName;
    };

    static std::vector<uint8_t> ConvertHostFile(const std::vector<uint8_t>& data, char type, int64_t macFormat,
                                                int64_t startingAddress);
    // None when the file is left out of the folder.
    static std::optional<HostFile> ConvertDOSFile(const QNBDOSMappingData* oldMapping, QNBDOSMappingData& newMapping,
                                                  const std::string& dosName, const std::vector<uint8_t>& data,
                                                  char type);
    bool HostFileNeedsWrite(const std::string& hostName, const std::vector<uint8_t>& data, char type, bool locked,
                            int64_t macFormat);
    void WriteHostFile(const std::string& hostName, const std::vector<uint8_t>& data, char type, bool locked,
                       int64_t macFormat);

private:
    std::string mFolderPath;
    bool mWriteProtected;
    QNBDOSFolderRegistry& mRegistry;
};
