#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/QNBDisketteStorage.h"
#include "media/core/QNBDOSVolume.h"

class KXException;
class QNBDOSFolderRegistry;
class QNBDOSMappingData;

// A host folder seen by the emulated machine as a DOS 3.3 diskette. The diskette is built
// whole from the folder's files as its mapping names and types them (a 50-track DOS
// volume, track 0 left without boot code), and every save brings the folder up to date
// from the diskette's catalog; the final save moves host files the catalog no longer
// lists to the Trash. While mounted, the diskette is the master copy of the folder, but a
// host file is written only when its DOS file changed since the diskette last read or
// wrote it: a file DOS never touched keeps the user's own bytes, times and attributes,
// which its DOS form does not carry (line ends, bit 7, the rest of the last sector).
//
// Failures are KXException ("QNBDisketteStorage", code): 2 a file does not fit (too large,
// disk or catalog full), 3 another failure while a file is added (text: the host file),
// 4 the DOS volume on the tracks cannot be read (text: the folder's name), 5 a
// host file or the mapping cannot be written, 6 the folder cannot be made again (text of
// both: the host refused the write-back of that path, and why, in WriteBackFailureText's
// words). The diskette over the storage logs a failed write-back in the error's words.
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
    // Instead of ReadTracks, for a diskette a machine state brings back: the tracks stand for
    // the folder as the diskette last wrote it, so a host file whose DOS file they leave as
    // it is stays as the user has it. Sectors that do not read back hold nothing yet; false
    // when there are any (a sector the state caught on its way), which the folder still
    // has to take.
    bool TakeTracks(const TrackCollectionType& tracks);
    // After TakeTracks, when the state's diskette held changes the folder had refused: the
    // folder holds this volume image instead (FolderImage, as the state saved it), and the
    // next write-back writes what the tracks changed since.
    void TakeFolderImage(std::vector<uint8_t> image);
    // The volume image as the folder last gave it or took it; any thread.
    std::vector<uint8_t> FolderImage() const;
    // After TakeTracks, when the folder does not hold all the state's diskette holds: a
    // folder that refuses writes (it came back write-protected) still takes those changes
    // once the host lets it be written; until then each write-back fails with the host's
    // reason. DOS's own writes stay refused, as the diskette is write-protected.
    void TakeStateChangesWhenWritable() { mTakesStateChanges = true; }
    void WriteTracks(const TrackCollectionType& tracks, bool final) override;
    std::string GetName() override;
    bool IsWriteProtected() override { return mWriteProtected; }
    std::string GetLocation() override { return mFolderPath; }
    int GetLocationKind() override { return 2; }
    // A file that stands on a sector that does not read back keeps its host file as it was
    // (and is moved to the Trash by no final save); the rest are written. Sectors of the
    // catalog or the VTOC that do not read back leave the whole folder as it was.
    std::vector<UnreadSector> UnreadSectors() override { return mUnread; }
    bool UnreadSectorsStoppedTheWrite() override { return mUnreadStoppedTheWrite; }
    // The folder was moved away or deleted while mounted, and the last write-back made it
    // again at its path: what happened and where the files are now, once.
    std::optional<std::string> TakeNotice() override;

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
    // The error of a write the host refused with that errno: its text says the path and why.
    static KXException HostRefusal(int code, const std::string& path, int error);

    // What a host file stood for when the diskette last read or wrote it.
    struct KnownFile {
        std::string dosName;
        char type = 'T';
        bool locked = false;
        int64_t macFormat = 0;
        std::vector<uint8_t> dosData;
        // More than one DOS file went to this host file (names differing in case only):
        // which one it holds is the write-back's order, so it is never left alone. A
        // shared file therefore never equals the file of one catalog entry.
        bool shared = false;

        bool operator==(const KnownFile&) const = default;
    };
    struct CatalogHostFile {
        HostFile host;
        KnownFile known;
    };

    // The host file a catalog file becomes, as the old mapping formats it; none when the
    // file is left out. Throws code 4 when the file cannot be read.
    std::optional<CatalogHostFile> ConvertCatalogFile(QNBDOSVolume& volume, const QNBDOSVolume::CatalogFile& file,
                                                      const QNBDOSMappingData* oldMapping,
                                                      QNBDOSMappingData& newMapping);
    std::vector<QNBDOSVolume::CatalogFile> ListCatalog(QNBDOSVolume& volume);
    // What each host file of the volume's catalog stands for, as the mapping formats it.
    std::map<std::string, KnownFile> KnownFilesOf(QNBDOSVolume& volume, const QNBDOSMappingData* mapping);
    static void Remember(std::map<std::string, KnownFile>& known, CatalogHostFile&& file);
    // Its DOS file is the one the host file was last read from or written from, and the
    // host file is still there.
    bool IsUnchangedSinceKnown(const CatalogHostFile& file) const;

    std::string mFolderPath;
    bool mWriteProtected;
    bool mTakesStateChanges = false;
    QNBDOSFolderRegistry& mRegistry;
    // Goes with the folder wherever it is moved, so the user hears where it went.
    int mFolderHandle = -1;
    std::optional<std::string> mNotice;
    // By host name; filled when the diskette is built and after every write-back.
    std::map<std::string, KnownFile> mKnownFiles;
    // The volume's image as the folder last gave it or took it: what a sector that does not
    // read back keeps. Written by the storage's own calls only; guarded by mImageMutex for
    // the machine state's writer, which reads it while a write-back may be on its way.
    std::vector<uint8_t> mImage;
    mutable std::mutex mImageMutex;
    std::vector<UnreadSector> mUnread;
    bool mUnreadStoppedTheWrite = false;
};
