#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/core/TrackCollection.h"

class IMachineDocument;
class IMachineLock;
class QNBDisketteStorageWrapper;
class QNBDisketteTimer;

// One 5.25-inch diskette in an emulated drive: contents in memory, written back where they
// came from by Flush. The modified flag and the contents are guarded by the machine lock.
class QNBDiskette {
public:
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

    // Writes the contents back when they changed. Returns false when they stay unsaved (a
    // save that failed, or another flush on its way, which saves them when it finishes).
    // Never call it holding the machine lock: a save takes it.
    bool Flush(bool final);
    void SetModifiedAndFlush(bool final);
    bool IsModified();
    void OnFlushTimer();

    static bool ExtensionMatchesImageFormat(const std::string& extension, int format);
    static std::string ExtensionForImageFormat(int format);
    static std::string ExtensionAndHFSTypeForImageFormat(int format, uint32_t& hfsType);

protected:
    // Throws KXException ("QNBDiskette", 4 or 5).
    void OpenFile(const std::string& path);
    void CloseFile();
    // Both under the machine lock.
    void SetModifiedLocked() { mModified = true; }

    IMachineLock& mComputer;
    std::weak_ptr<IMachineDocument> mDocument;
    bool mWriteProtected = false;
    int mFile = -1;

private:
    void StopTimer();

    bool mModified = false;
    bool mFlushing = false;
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
