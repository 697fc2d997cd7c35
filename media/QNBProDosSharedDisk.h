#pragma once

#include "core/AIISerializable.h"
#include "core/KXException.h"
#include "media/QNBBlockVolume.h"
#include "media/QNBFileAttributes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNBProDosBlock;
class QNBProDosUnknownBlock;
class QNBVirtualProDosCatalog;

// A host folder seen by the emulated machine as a ProDOS volume of 65535 blocks. The
// catalog lays the folder out as block objects at mount time; reads come from them block
// by block. While the volume is in a drive the top folder is locked: its permission bits
// cleared and our immutable substitute set, with the saved bits restored exactly at
// ejection. Each host access in between unlocks it to the saved bits plus owner rwx.
//
// The lock is undone through a descriptor taken at insertion, so a folder the host renamed
// meanwhile is unlocked all the same. Before locking, the folder's mode and immutable flag
// are written into an attribute with the locking process: a process killed before it could
// unlock leaves them for the next mount, which gives them back first.
//
// Exceptions ("QNBProDosSharedDisk", code, path): 1 missing, unreadable or not a folder;
// 2 not owned by the user; 3 the owner may not read and search it; 4 already open, or
// locked by another process that still runs; 5 a restored folder is no longer locked;
// 6 the home folder or the root, 7 a folder everyone may write (world-writable or sticky),
// 8 a system folder (/etc, /usr, /var ... and what lies under them): never locked;
// 9 a link that leads to a folder of 6 or 8 (a link is no folder to lock, but where it
// leads is the reason to tell).
class QNBProDosSharedDisk : public QNBBlockVolume, public AIISerializable {
public:
    static constexpr unsigned kBlockCount = 65535;
    static constexpr int kSharedFolder = 7;
    static constexpr int kSystemFolder = 8;
    static constexpr int kLinkToRefusedFolder = 9;

    explicit QNBProDosSharedDisk(const std::string& folderPath);
    // For the stream factory; Deserialize fills it.
    QNBProDosSharedDisk();
    ~QNBProDosSharedDisk() override;
    QNBProDosSharedDisk(const QNBProDosSharedDisk&) = delete;
    QNBProDosSharedDisk& operator=(const QNBProDosSharedDisk&) = delete;

    void Open();

    bool IsWriteProtected() override { return mWriteProtected; }
    int Status(unsigned& blockCount) override;
    int ReadBlock(unsigned block, uint8_t* buffer) override;
    int WriteBlock(unsigned block, const uint8_t* buffer) override;
    // Syncs the folder's file system: everything the volume reported written is on the disk.
    void FlushVolume() override;
    // The files whose content or date the host does not have yet written, then the sync.
    std::vector<QNBWriteBackFailure> WriteBack() override;
    // Held writes go to the host once ProDOS has written nothing through kQuietTicks ticks
    // of the one-second timer (it has finished with the file): the tick after the first one
    // that finds it quiet, one to two seconds after its last write. At the latest they go
    // every kLatestTicks seconds, the diskettes' period, at which failed ones are tried
    // again too.
    std::vector<QNBWriteBackFailure> OnWriteBackTick() override;
    void DiscardHeldWrites() override { mDiscardHeldWrites = true; }
    static constexpr int kQuietTicks = 2;
    static constexpr int kLatestTicks = 30;
    std::string GetFullPath() override { return mFolderPath; }
    bool IsMountedFolder() override { return true; }
    void OnVolumeInserted(QNBHardDisk* drive) override;
    void OnVolumeEjected(bool endedWithSavedState) override;

    void Serialize(AIIStream& stream) override;
    // Reads the whole volume, then takes the folder back; when it cannot (gone, no folder,
    // not as this machine left it), NotBackFromState says why, and the volume has touched
    // nothing of the folder and must go.
    void Deserialize(AIIStream& stream) override;
    const std::optional<KXException>& NotBackFromState() const { return mNotBackFromState; }
    // Some file holds bytes ProDOS wrote that its host file does not hold yet.
    bool HoldsPendingWrites() const;
    std::string GetClassName() const override;

    // Brackets every host access of the catalog; calls nest.
    void UnlockFolder();
    void Relock();
    // After a restore the drive records itself without OnVolumeInserted.
    void SetDrive(QNBHardDisk* drive) { mDrive = drive; }
    void NotifyRenamed();

    QNBProDosBlock* FindBlock(uint16_t block) const;
    QNBProDosUnknownBlock* FindUnknownBlock(uint16_t block) const;
    int StoreUnknownBlock(uint16_t block, const uint8_t* data);
    void ReplaceBlock(uint16_t block, std::unique_ptr<QNBProDosBlock> object);
    void RemoveBlock(uint16_t block);
    uint16_t AllocateBlock();
    uint16_t GetFirstBitmapBlock() const { return 6; }
    QNBVirtualProDosCatalog* GetCatalog() const { return mCatalog.get(); }
    void SetFullPath(const std::string& path) { mFolderPath = path; }
    std::map<uint16_t, std::unique_ptr<QNBProDosBlock>>& Blocks() { return mBlocks; }
    int GetUnlockDepth() const { return mUnlockDepth; }

    // The whole content of the regular host file at path (never through a link): false,
    // with error set, when it cannot be read.
    static bool ReadHostFile(const std::string& path, std::vector<uint8_t>& content, int& error);
    // The host file at path takes content whole: written beside it, synced and renamed over
    // it, so that the path holds the old content or all of the new, never a part. A folder
    // that refuses new files leaves no way but a rewrite in place, done only for content of
    // the file's own length, whose old bytes can be put back when the rewrite fails part-way;
    // a file that would grow or shrink there keeps its old content. 0, or the errno of what
    // failed (nothing changed then, unless damaged is set: a rewrite in place stopped
    // part-way and the old bytes could not be put back).
    int WriteHostFile(const std::string& path, const std::vector<uint8_t>& content, bool* damaged = nullptr);
    // A host change that failed while a block was written: the system log's line names it.
    void NoteHostFailure(const std::string& path, int error);
    // The write that failed was refused for a failure the log has named already (ProDOS
    // closing again a file whose close failed): no second line.
    void NoteFailureLoggedAlready() { mFailureLogged = true; }
    // A write-back of held content that failed: kept, logged and told once. A file that
    // fails again before it was written is neither logged nor told again, unless it is
    // left damaged now; once damaged, it stays so until it is written whole.
    void NoteHeldWriteFailure(QNBWriteBackFailure failure);
    // Something may be held back from the host: the next write-back looks at every file.
    void HeldWritesChanged() { mHeldWritesChanged = true; }
    // The system log's line for a failed write: the noted failure (the file and the host's
    // reason), or the words otherwise.
    void LogHostFailure(const std::string& otherwise);

    // Throws as Deserialize does unless the folder is ours and locked.
    static void CheckLockedFolder(const std::string& path);
    // The folder may be locked: owned by the user, and neither the home folder, "/", a
    // system folder nor a folder shared by everyone.
    static int LockRefusal(const std::string& path, const QNBFileAttributes& attributes);
    // kLinkToRefusedFolder for a link that leads to the home folder, "/" or a system
    // folder; 0 for anything else.
    static int LinkRefusal(const std::string& path);

private:
    void Apply(const QNBAttributeSet& set);
    // The sync's failure, logged, or none.
    std::optional<QNBWriteBackFailure> SyncFolder();
    // Writes every file whose content or date the host does not have yet; the failures
    // are kept in mHeldFailures.
    void WriteHeldFiles();
    void OpenFolderHandle();
    void CloseFolderHandle();
    // Where the lock's calls reach the folder: its descriptor, else its path.
    std::string LockTarget() const;
    // Only while the owner may write the folder (the kernel refuses attributes otherwise).
    void WriteLockRecord();
    // A lock whose process is gone is undone (true); one whose process still runs is
    // refused with code 4.
    static bool RestoreAbandonedLock(const std::string& path, const QNBFileAttributes& attributes);

    std::string mFolderPath;
    std::map<uint16_t, std::unique_ptr<QNBProDosBlock>> mBlocks;
    std::map<uint16_t, QNBProDosUnknownBlock*> mUnknownBlocks; // the same objects as in mBlocks
    std::unique_ptr<QNBVirtualProDosCatalog> mCatalog;
    bool mWriteProtected = false;
    bool mOpen = false;
    std::optional<KXException> mNotBackFromState;
    QNBAttributeSet mSavedImmutable;
    QNBAttributeSet mSavedPermissions;
    QNBAttributeSet mImmutableOn;
    QNBAttributeSet mClosedPermissions;
    QNBAttributeSet mImmutableOff;
    QNBAttributeSet mOpenedPermissions;
    int32_t mUnlockDepth = 0;
    bool mFolderNotWritable = false;
    QNBHardDisk* mDrive = nullptr; // not owned
    int mFolderHandle = -1;        // O_PATH, from insertion (or restore) to ejection
    std::optional<QNBWriteBackFailure> mHostFailure; // the first failure of the block write under way
    bool mFailureLogged = false;
    // The held write-back: seconds since ProDOS last wrote and since the last write-back,
    // whether a write may have left something held since, the files whose held content the
    // host refused (as last tried), and those of them the user has not been told of.
    int mQuietTicks = 0;
    int mTicksSinceWriteBack = 0;
    bool mHeldWritesChanged = true;
    std::vector<QNBWriteBackFailure> mHeldFailures;
    std::vector<QNBWriteBackFailure> mUntoldFailures;
    bool mDiscardHeldWrites = false;
};

// Brackets a host access to the volume's folder with the folder lock's temporary unlock;
// without a volume it does nothing.
class QNBProDosFolderAccess {
public:
    explicit QNBProDosFolderAccess(QNBProDosSharedDisk* volume) : mVolume(volume)
    {
        if (mVolume)
            mVolume->UnlockFolder();
    }
    ~QNBProDosFolderAccess()
    {
        if (mVolume)
            mVolume->Relock();
    }
    QNBProDosFolderAccess(const QNBProDosFolderAccess&) = delete;
    QNBProDosFolderAccess& operator=(const QNBProDosFolderAccess&) = delete;

private:
    QNBProDosSharedDisk* mVolume;
};
