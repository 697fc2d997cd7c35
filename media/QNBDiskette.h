#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/core/TrackCollection.h"

class AIIStream;
class IMachineDocument;
class KXException;
class IMachineLock;
class QNBDisketteStorageWrapper;
class QNBDisketteTimer;

// One 5.25-inch diskette in an emulated drive: contents in memory, written back where they
// came from by Flush. The modified flag and the contents are guarded by the machine lock.
class QNBDiskette {
public:
    // The code of ("QNBDiskette", n) for an image file moved away or replaced while open.
    static constexpr int kImageMoved = 12;
    // The code of ("QNBDiskette", n) for an image file that is not there.
    static constexpr int kImageFileMissing = 15;
    // The code of ("QNBDiskette", n) for an image file left damaged: a write-back in place
    // was cut short and its old bytes could not be put back. The diskette stays modified,
    // and every later write-back tries to write the file whole.
    static constexpr int kImageDamaged = 16;
    // The code of ("QNBDiskette", n) whose text is the whole sentence the user is told of
    // changes that could not be saved: which image, what and why.
    static constexpr int kUnsavedChanges = 17;
    // The code of ("QNBDiskette", n) whose text is the whole sentence the user is told of a
    // diskette that a machine state could not put back into its drive: which image or
    // folder, why, and what became of the changes the state kept for it.
    static constexpr int kNotBackFromState = 18;
    // The code of ("QNBDiskette", n) whose text says that a folder moved away or deleted
    // while mounted was made again, and where its files are.
    static constexpr int kFolderMadeAgain = 19;
    // The code of ("QNBDiskette", n) for an image file whose bytes are not those a machine
    // state's diskette went with: changed, replaced or damaged since the state was saved.
    static constexpr int kChangedSinceState = 20;

    enum DiskImageFormatType { kFormatNone = 0, kFormatDSK = 1, kFormatNIB = 2, kFormatQNT = 3, kFormatPO = 4, kFormatWOZ = 5 };

    QNBDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document);
    virtual ~QNBDiskette();
    QNBDiskette(const QNBDiskette&) = delete;
    QNBDiskette& operator=(const QNBDiskette&) = delete;

    virtual bool IsBitStream() = 0;
    virtual std::optional<std::string> GetName() = 0;
    virtual bool IsWriteProtected() = 0;
    virtual std::optional<std::string> GetPath() = 0;
    virtual bool IsFolderDiskette() = 0;
    virtual std::shared_ptr<QNBDisketteStorageWrapper> GetStorageWrapper() = 0;
    virtual std::string GetLocation(int& kind) = 0;
    virtual uint8_t ReadNibble(uint32_t halfTrack, uint64_t& position) = 0;
    virtual void WriteNibble(uint32_t halfTrack, uint64_t& position, uint8_t value) = 0;
    virtual uint32_t ReadBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle, int32_t maximum,
                              int32_t& count, bool& overflow) = 0;
    virtual void WriteBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle, uint8_t value) = 0;
    virtual void WriteZeroBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle) = 0;
    virtual void StartRotation(uint64_t cycle) = 0;
    virtual void StopRotation(uint64_t cycle) = 0;
    virtual std::optional<NibbleTrack> GetTrackData(uint32_t halfTrack) = 0;
    virtual const NibbleTrack* GetTrackDataNoCopy(uint32_t halfTrack) = 0;
    // True when something was written.
    virtual bool Save(bool final) = 0;
    // A final save is due even without changes: a host folder moves the files its diskette
    // no longer lists to the Trash only then, and a periodic save may have written all
    // the changes before the ejection.
    virtual bool NeedsFinalSave() { return false; }

    // Writes the contents back when they changed. A flush already on its way on another
    // thread is waited for, and then this one decides: so true means saved, and false that
    // the changes stay unsaved (a save that failed). Never call it holding the machine
    // lock: a save takes it, and the flush waited for may need it.
    bool Flush(bool final);
    // The same for a caller that holds the machine lock (the drive writing its state): it
    // cannot wait for another flush, so it returns false at once when one is on its way
    // (that one saves the changes when it finishes).
    bool FlushHoldingMachineLock(bool final);
    // The last save of a program ended in an emergency, on a thread that must leave the
    // main thread's objects alone: writes the changes back as an ejection does (throwing
    // as Flush does) and lets go of the image file; nothing is written after it. The flush
    // timer stays, as it belongs to the main thread: the diskette must not be deleted on
    // that thread.
    bool WriteBackAndLetGo();
    // The last line of a write-back that failed: its changes are given up (the diskette
    // goes without them), lost, or kept only by the machine state the document closed
    // with. Nothing when the last write-back left nothing unwritten; once is enough.
    void LogChangesGivenUp();
    void SetModifiedAndFlush(bool final);
    bool IsModified();
    // The machine whose drive holds the diskette, which its alerts name.
    const std::weak_ptr<IMachineDocument>& GetDocument() const { return mDocument; }
    // The same holding the machine lock throughout, so that the machine writes nothing
    // meanwhile: the changes are saved as they stand, and whenSaved runs under that lock
    // once they are (the drive takes the diskette out there, before the machine can write
    // again). For the ejection; the emulation waits for the save.
    bool FlushWithMachineStill(bool final, const std::function<void()>& whenSaved);
    // The periodic write-back: failures wait for the next tick. Each is told to the user
    // (TellUser) at the first tick that meets it, and again only when it changes: a write
    // the host refuses (the image and the host's reason), an image moved away or left
    // damaged, a folder that cannot be written, and changes the image cannot take once
    // they stay so with the drive at rest. Nothing while a question about a disk is open.
    void OnFlushTimer();
    // Changes that the last write-back left unsaved, as the user is told of them (which
    // image, what and why), when the format can say; none when all was saved. The words
    // say what failed, not what becomes of the changes: that depends on who tells it (the
    // tick's alert keeps them in the drive, a question's choice may lose them).
    virtual std::optional<std::string> UnsavedChangesText() { return std::nullopt; }
    // Those changes are sectors the drive was writing at that write-back: once the write
    // ends, a later write-back takes them (a machine state carries the write on).
    virtual bool UnsavedWhileWriting() { return false; }
    // The last write-back could not be made, and a machine state written now keeps its
    // changes whole: the file or folder the state names holds what it held before (the
    // host refused the write), and the diskette that comes back from the state writes them
    // once the host takes them. False for a file moved away or left damaged, which the
    // state cannot name soundly.
    virtual bool StateCarriesUnsavedChanges() { return false; }
    // The user was told of the failure (by the ejection's question, the close's, a script's
    // error): the tick does not tell it again.
    void NoteFailureTold(const KXException& error);
    // While one exists, the flush timers tell the user nothing: a question about a disk is
    // open, and a second dialog would cover it. What is left untold is told at a tick after.
    class QuestionOpen {
    public:
        QuestionOpen();
        ~QuestionOpen();
        QuestionOpen(const QuestionOpen&) = delete;
        QuestionOpen& operator=(const QuestionOpen&) = delete;
    };
    // What the drive's machine state must carry, beyond the image file written just
    // before, for the diskette to come back exactly as it stands (under the machine lock),
    // changes the host refused included. Read back into a diskette made from the same file,
    // from a state of the drive's version driveStateVersion (QNBDiskDrive::kStateVersion).
    virtual void SerializeMedium(AIIStream&) {}
    virtual void DeserializeMedium(AIIStream&, int32_t /*driveStateVersion*/) {}
    // What SerializeMedium wrote, read without a diskette to take it (the drive reads a
    // state through whether or not the diskette's file can come back), then handed to the
    // diskette made again from that file. Each kind reads and takes its own.
    class StateMedium {
    public:
        virtual ~StateMedium() = default;
        // It holds changes its file did not take: what states before the drive's version 5,
        // which do not say so themselves, show of it.
        virtual bool HoldsRefusedChanges() const { return false; }
    };
    // Throws KXException ("QNBDiskette", kChangedSinceState) when the medium does not fit
    // this diskette: the file is not the one the state was saved with.
    virtual void ApplyStateMedium(StateMedium&) {}
    // A machine state holds the diskette as it stands: its drive wrote it into one, or it
    // came back from one, and the machine has changed nothing on it since. The first under
    // the machine lock.
    void NoteHeldByStateLocked() { mHeldByState = true; }
    bool IsHeldByState();

    // The one way the diskettes and their drives tell the user of a failure they meet on
    // their own (no question or command of the user's asked): an alert over the window of
    // the machine they belong to.
    static void TellUser(const KXException& error, const std::weak_ptr<IMachineDocument>& machine);

    static bool ExtensionMatchesImageFormat(const std::string& extension, int format);
    static std::string ExtensionForImageFormat(int format);
    static std::string ExtensionAndHFSTypeForImageFormat(int format, uint32_t& hfsType);

protected:
    // Changes the last save left unsaved that the tick tells: a write the host refused at
    // once, changes the image cannot take once they stay so with the drive at rest. Under
    // no lock.
    virtual std::optional<std::string> SettledUnsavedChangesText() { return std::nullopt; }
    // The host refused the last save: its changes stay in the drive, and the next save
    // tries again.
    virtual bool LastSaveRefused() { return false; }
    // Says in words what the save under way could not write (the image, what and why), for
    // the system log. The log holds a line when a failure begins, one when its words
    // change, and one when it ends: the changes written at last, or given up
    // (LogChangesGivenUp); not one a try. Called by Save only.
    void NoteSaveFailure(std::string text) { mSaveFailure = std::move(text); }
    // The error whose text is the whole sentence of changes left unsaved.
    static KXException UnsavedChangesError(const std::string& text);
    // The size of the image file at path, looked at before it is opened (a FIFO or a device
    // would block or never end). Throws KXException ("QNBDiskette", 15) when nothing is
    // there, 3 when it is no regular file, 4 when it cannot be looked at.
    static uint64_t ImageFileSize(const std::string& path);
    // Throws KXException ("QNBDiskette", 4 or 5).
    void OpenFile(const std::string& path);
    // The file of a new blank diskette, made at once and opened as an image is: empty,
    // which every diskette format reads back as a diskette none of whose tracks is
    // formatted, so that the file is that blank diskette until its first write-back writes
    // the whole image, also when the program is killed before. Whatever had the name goes:
    // the user chose to replace it. Throws KXException ("QNBDiskette", 7, 4 or 5).
    void CreateBlankFile(const std::string& path);
    void CloseFile();
    // Lets go of the image file once its last save is done: whatever the format does to
    // the file then (type codes, a new name), and the file closed. Once is enough; a
    // second call does nothing.
    virtual void LetGoOfFile() { CloseFile(); }
    // Throws KXException ("QNBDiskette", kImageMoved) when the path no longer names the open file:
    // the user moved the image away (and maybe put another file there). Writing would
    // replace a file that is not this diskette's, so the changes stay in the drive.
    void CheckFileStillAtPath(const std::string& path) const;
    // Both under the machine lock.
    void SetModifiedLocked()
    {
        mModified = true;
        mHeldByState = false;
    }
    // Changes a machine state brought that the file does not hold yet: written back even
    // when the file was write-protected as the diskette opened it, once the host lets it
    // be written (until then each save is refused, with the host's reason), so that they
    // are never dropped as a protected diskette's would be.
    void SetModifiedByStateLocked()
    {
        SetModifiedLocked();
        mStateChangesPending = true;
    }
    // Under no lock.
    bool StateChangesPending();

    IMachineLock& mComputer;
    std::weak_ptr<IMachineDocument> mDocument;
    bool mWriteProtected = false;
    int mFile = -1;

private:
    void StopTimer();
    bool Flush(bool final, bool mayWait, const std::function<void()>* whenSaved = nullptr);
    // The line a write-back leaves as it ends: its failure when that is news, or that the
    // changes were written at last (caughtUp: it saved all the machine had written).
    void LogWriteBackOutcome(bool caughtUp);

    bool mModified = false;
    // Under the machine lock, as mModified.
    bool mHeldByState = false;
    bool mStateChangesPending = false;
    // The failure the user was last told of (its KXException's description); guarded by
    // mToldMutex. Cleared by a save that leaves no failure or another one.
    std::string mToldFailure;
    std::mutex mToldMutex;
    // What the save under way left unwritten, in words; only saves touch it, and saves
    // never overlap.
    std::string mSaveFailure;
    // The failure the log tells last, until the changes are written or given up.
    std::string mLoggedFailure;
    std::mutex mLoggedMutex;
    // The flushing flag has a lock of its own: a flush waits for another without holding
    // the machine lock, which the flush it waits for needs.
    std::mutex mFlushMutex;
    std::condition_variable mFlushDone;
    bool mFlushing = false;
    // Let go of at an emergency end; guarded by mFlushMutex.
    bool mLetGo = false;
    std::unique_ptr<QNBDisketteTimer> mTimer;
};

// The 30-second flush of one diskette on the main thread.
class QNBDisketteTimer {
public:
    explicit QNBDisketteTimer(QNBDiskette* diskette);
    ~QNBDisketteTimer();
    void stopTimer();

private:
    QNBDiskette* mDiskette;
    uint64_t mTimer = 0;
};
