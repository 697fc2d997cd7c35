#pragma once

#include "media/QNBDiskette.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>
#include "media/core/TrackCollection.h"
#include "media/core/TrackNibblizer.h"

// A diskette kept as nibblized tracks: from a dsk/do/po/nib/qnt image (plain or gzip), a
// blank image file, or a storage.
class QNBNibbleDiskette : public QNBDiskette {
public:
    // Throws KXException ("QNBDiskette", 1, 2, 3, 4, 5, 8, 9, 10 or 11). Saving throws 12
    // when the path no longer names the image, and kImageDamaged while the image file is
    // damaged.
    QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, const std::string& path);
    // A blank diskette, whose empty file is made at once (CreateBlankFile).
    QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, const std::string& path,
                      DiskImageFormatType format);
    QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                      std::shared_ptr<QNBDisketteStorageWrapper> storage);
    // A storage diskette as a machine state brought it back: these tracks, not the
    // storage's own, which the storage took already (QNBFolderDisketteStorage::TakeTracks).
    // stateChanges: the storage does not hold all of them yet; they are then written back
    // as a state's changes are, also to a storage that came back write-protected once it
    // takes them.
    QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                      std::shared_ptr<QNBDisketteStorageWrapper> storage, TrackCollectionType tracks,
                      bool stateChanges);
    ~QNBNibbleDiskette() override;

    bool IsBitStream() override { return false; }
    std::optional<std::string> GetName() override;
    bool IsWriteProtected() override;
    std::optional<std::string> GetPath() override { return mPath; }
    bool IsFolderDiskette() override;
    std::shared_ptr<QNBDisketteStorageWrapper> GetStorageWrapper() override { return mStorage; }
    std::string GetLocation(int& kind) override;
    // The head's accesses also tell whether a write is under way: from the first nibble
    // written to the next one read, or to the motor's stop.
    uint8_t ReadNibble(uint32_t halfTrack, uint64_t& position) override;
    void WriteNibble(uint32_t halfTrack, uint64_t& position, uint8_t value) override;
    uint32_t ReadBits(uint32_t, uint64_t, uint64_t, int32_t, int32_t& count, bool& overflow) override
    {
        count = 0;
        overflow = false;
        return 0;
    }
    void WriteBits(uint32_t, uint64_t, uint64_t, uint8_t) override {}
    void WriteZeroBits(uint32_t, uint64_t, uint64_t) override {}
    void StartRotation(uint64_t) override;
    void StopRotation(uint64_t) override;
    std::optional<NibbleTrack> GetTrackData(uint32_t halfTrack) override;
    const NibbleTrack* GetTrackDataNoCopy(uint32_t halfTrack) override;
    // A sector image takes every sector that reads back from its nibbles; one that does
    // not (written part-way, or in a format of a program's own) keeps the bytes the image
    // held, and is named by UnsavedChangesText. So is a half track's data, which neither a
    // sector nor a nibble image holds.
    bool Save(bool final) override;
    bool NeedsFinalSave() override { return mStorageNeedsFinalSave; }
    std::optional<std::string> UnsavedChangesText() override;
    bool UnsavedWhileWriting() override;
    // An image the host refused to write still holds the bytes SerializeMedium compares
    // with (a new blank diskette's, none); a folder's diskette is carried whole, with the
    // volume the folder last took.
    bool StateCarriesUnsavedChanges() override;
    // The tracks that the image file, as last written, does not give back nibble for
    // nibble: a sector image's tracks as DOS wrote them, a sector written part-way, a half
    // track.
    void SerializeMedium(AIIStream& stream) override;
    void DeserializeMedium(AIIStream& stream, int32_t driveStateVersion) override;
    // An image diskette's tracks as SerializeMedium wrote them.
    static std::unique_ptr<StateMedium> ReadStateMedium(AIIStream& stream);
    void ApplyStateMedium(StateMedium& medium) override;
    // The tracks SerializeMedium wrote, by their half-track entries below entries, read
    // without a diskette to take them (the drive reads a state through whether or not the
    // diskette can come back). Throws KXException ("AIIStream", 6) for a record out of bounds.
    using CarriedTracks = std::vector<std::pair<uint32_t, NibbleTrack>>;
    static CarriedTracks ReadCarriedTracks(AIIStream& stream, size_t entries);

    DiskImageFormatType GetFormat() const { return mFormat; }
    int GetVolume() const { return mVolume; }

protected:
    void LetGoOfFile() override;
    std::optional<std::string> SettledUnsavedChangesText() override;
    bool LastSaveRefused() override;

private:
    // Throws KXException ("QNBDiskette", 6, or kImageDamaged when a rewrite in place was
    // cut short and left the file neither old nor new, or 12).
    void WriteImageData(const std::vector<uint8_t>& image);
    void Release();
    // Where the changes go, as the user knows it: the image file or the storage's location.
    std::string WhereSaved();
    std::string UnreadText(const std::vector<UnreadSector>& unread, bool writing, bool stoppedTheWrite);

    std::optional<std::string> mPath;
    std::optional<std::string> mName;
    bool mCompressed = false;
    // A blank diskette: its name was chosen before its format's data existed.
    bool mCreatedBlank = false;
    TrackCollectionType mTracks;
    DiskImageFormatType mFormat = kFormatNone;
    std::shared_ptr<QNBDisketteStorageWrapper> mStorage;
    int mVolume = 254;
    // The image file holds neither its old contents nor the new ones: a rewrite in place
    // was cut short and its old bytes could not be put back. Only Save touches it, and
    // saves never overlap.
    bool mImageDamaged = false;
    // The errno of the host's refusal that stopped the last write of the image file, for
    // its log line; 0 when the host refused nothing. Only Save touches it.
    int mHostRefusal = 0;
    // Under the machine lock: a write is under way (the last access wrote), and the motor
    // turns.
    bool mWriting = false;
    bool mSpinning = false;
    // What the last save left, guarded by mSavedMutex: the image as the file holds it
    // (inflated), the sectors it could not take, whether the drive was writing when the
    // tracks were taken, and the errno of a host's refusal (0: the save was written). Only
    // a save changes them (saves never overlap), so a save reads them without the mutex.
    mutable std::mutex mSavedMutex;
    std::vector<uint8_t> mImageBytes;
    std::vector<UnreadSector> mUnread;
    bool mUnreadWhileWriting = false;
    // A storage wrote nothing for them (a folder whose catalog does not read back).
    bool mUnreadStoppedTheWrite = false;
    int mRefusal = 0;
    // A storage got a periodic save after which no final one came yet.
    std::atomic<bool> mStorageNeedsFinalSave{false};
    // The storage's last write-back failed: it holds less than the tracks.
    std::atomic<bool> mStorageBehind{false};
};

// The DOS volume number of a sector image, for the disk-properties panel.
int32_t ReadDOSVolumeNumber(const std::string& path);
// False when nothing was written (no 16-sector image, a volume beyond 255, a failure).
bool WriteDOSVolumeNumber(const std::string& path, uint32_t volume);
