#include "media/QNBDiskette.h"

#include "core/KXException.h"
#include "platform/FlushScheduler.h"
#include "platform/HostServices.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
}  // namespace

QNBDiskette::QNBDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document)
    : mComputer(computer), mDocument(std::move(document)), mTimer(std::make_unique<QNBDisketteTimer>(this))
{
}

QNBDiskette::~QNBDiskette()
{
    StopTimer();
    CloseFile();
}

void QNBDiskette::StopTimer()
{
    if (mTimer) {
        mTimer->stopTimer();
        mTimer.reset();
    }
}

bool QNBDiskette::Flush(bool final)
{
    return Flush(final, true);
}

bool QNBDiskette::FlushHoldingMachineLock(bool final)
{
    return Flush(final, false);
}

bool QNBDiskette::Flush(bool final, bool mayWait)
{
    {
        std::unique_lock flushing(mFlushMutex);
        if (mFlushing && !mayWait)
            return false;
        mFlushDone.wait(flushing, [this] { return !mFlushing; });
        // The program is ending: what changed since the last save stays unwritten.
        if (mLetGo)
            return true;
        mFlushing = true;
    }
    struct FlushEnd {
        QNBDiskette& diskette;
        // Notified under the lock, whose release is the last touch of the diskette: a
        // waiter may delete it as soon as it wakes (an ejection does).
        ~FlushEnd()
        {
            std::lock_guard flushing(diskette.mFlushMutex);
            diskette.mFlushing = false;
            diskette.mFlushDone.notify_all();
        }
    } end{*this};

    bool writeProtected = IsWriteProtected();
    {
        MachineLockGuard lock(mComputer);
        if (!mModified) {
            if (!final || !NeedsFinalSave())
                return true;
            // Nothing changed since the last save, but the final one still has work to do.
            mModified = true;
        }
        if (writeProtected) {
            mModified = false;
            return true;
        }
    }
    for (;;) {
        {
            MachineLockGuard lock(mComputer);
            if (!mModified)
                return true;
            mModified = false;
        }
        bool saved = false;
        try {
            saved = Save(final);
            if (saved) {
                mDamageTold = false;
                if (auto document = mDocument.lock())
                    document->invalidateSavedMachineState();
            }
        } catch (...) {
            MachineLockGuard lock(mComputer);
            mModified = true;
            throw;
        }
        if (!saved) {
            MachineLockGuard lock(mComputer);
            mModified = true;
            return false;
        }
    }
}

bool QNBDiskette::WriteBackAndLetGo()
{
    const bool saved = Flush(true);
    std::unique_lock flushing(mFlushMutex);
    // A periodic flush that began meanwhile still writes to the file.
    mFlushDone.wait(flushing, [this] { return !mFlushing; });
    mLetGo = true;
    LetGoOfFile();
    return saved;
}

void QNBDiskette::SetModifiedAndFlush(bool final)
{
    {
        MachineLockGuard lock(mComputer);
        mModified = true;
    }
    Flush(final);
}

bool QNBDiskette::IsModified()
{
    MachineLockGuard lock(mComputer);
    return mModified;
}

void QNBDiskette::OnFlushTimer()
{
    if (IsWriteProtected()) {
        StopTimer();
        return;
    }
    try {
        // A flush on its way saves the changes; the timer never waits for it.
        Flush(false, false);
    } catch (const KXException& error) {
        // Still modified: the next tick tries again. A damaged image file cannot wait for
        // the user to find it: they could eject the diskette or close the machine and keep
        // it damaged.
        const bool damaged = error.GetContext() && std::string(error.GetContext()) == "QNBDiskette" &&
                             error.GetCode() == kImageDamaged;
        if (damaged && !mDamageTold.exchange(true))
            ApplicationServices::Current().Alert(error);
    } catch (...) {
    }
}

uint64_t QNBDiskette::ImageFileSize(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        throw KXException("QNBDiskette", errno == ENOENT || errno == ENOTDIR ? kImageFileMissing : 4, path.c_str());
    if (!S_ISREG(info.st_mode))
        throw KXException("QNBDiskette", 3, path.c_str());
    return uint64_t(info.st_size);
}

void QNBDiskette::OpenFile(const std::string& path)
{
    mWriteProtected = !PlatformFiles::IsWritable(path);
    int error = 0;
    mFile = PlatformFiles::OpenLocked(path, !mWriteProtected, error);
    if (mFile < 0)
        throw KXException("QNBDiskette", error == EWOULDBLOCK ? 5 : 4, path.c_str());
}

void QNBDiskette::CheckFileStillAtPath(const std::string& path) const
{
    if (mFile >= 0 && !PlatformFiles::NamesFile(path, mFile))
        throw KXException("QNBDiskette", 12, path.c_str());
}

void QNBDiskette::CloseFile()
{
    if (mFile >= 0) {
        PlatformFiles::CloseLocked(mFile);
        mFile = -1;
    }
}

bool QNBDiskette::ExtensionMatchesImageFormat(const std::string& extension, int format)
{
    std::string e = Lower(extension);
    switch (format) {
    case kFormatDSK: return e == "dsk" || e == "do";
    case kFormatNIB: return e == "nib";
    case kFormatQNT: return e == "qnt";
    case kFormatPO: return e == "po";
    case kFormatWOZ: return e == "woz";
    default: return false;
    }
}

std::string QNBDiskette::ExtensionForImageFormat(int format)
{
    uint32_t ignored = 0;
    return ExtensionAndHFSTypeForImageFormat(format, ignored);
}

std::string QNBDiskette::ExtensionAndHFSTypeForImageFormat(int format, uint32_t& hfsType)
{
    switch (format) {
    case kFormatDSK: hfsType = FourCharCode("DISK"); return "dsk";
    case kFormatNIB: hfsType = FourCharCode("NIBL"); return "nib";
    case kFormatQNT: hfsType = FourCharCode("QNIB"); return "qnt";
    case kFormatPO: hfsType = FourCharCode("DISK"); return "po";
    case kFormatWOZ: hfsType = FourCharCode("WOZ1"); return "woz";
    default: return "";
    }
}

QNBDisketteTimer::QNBDisketteTimer(QNBDiskette* diskette) : mDiskette(diskette)
{
    mTimer = FlushSchedulers::Current().Schedule(30s, [this] {
        if (mDiskette)
            mDiskette->OnFlushTimer();
    });
}

QNBDisketteTimer::~QNBDisketteTimer() { stopTimer(); }

void QNBDisketteTimer::stopTimer()
{
    if (mTimer) {
        FlushSchedulers::Current().Cancel(mTimer);
        mTimer = 0;
    }
    mDiskette = nullptr;
}
