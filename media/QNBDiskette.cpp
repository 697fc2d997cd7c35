#include "media/QNBDiskette.h"

#include "core/KXException.h"
#include "media/WriteBackLog.h"
#include "platform/FlushScheduler.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
    // Each implementation's destructor made its last write-back: what that left unwritten
    // goes with the diskette.
    LogChangesGivenUp();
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

bool QNBDiskette::FlushWithMachineStill(bool final, const std::function<void()>& whenSaved)
{
    return Flush(final, true, &whenSaved);
}

bool QNBDiskette::Flush(bool final, bool mayWait, const std::function<void()>* whenSaved)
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
    // Taken after the flushing flag, as every flush takes them, and let go of before the
    // flag: from the first look at the changes to whenSaved the machine stands still.
    std::optional<MachineLockGuard> still;
    if (whenSaved)
        still.emplace(mComputer);

    const auto saved = [&] {
        if (whenSaved)
            (*whenSaved)();
        return true;
    };

    bool writeProtected = IsWriteProtected();
    {
        MachineLockGuard lock(mComputer);
        if (!mModified) {
            if (!final || !NeedsFinalSave())
                return saved();
            // Nothing changed since the last save, but the final one still has work to do.
            mModified = true;
        }
        if (writeProtected && !mStateChangesPending) {
            mModified = false;
            return saved();
        }
    }
    // The machine may write while a save writes (a COPYA goes on through many): the saves
    // go on until they catch up, and the write-back's outcome is its last save's.
    mSaveFailure.clear();
    struct OutcomeLine {
        QNBDiskette& diskette;
        bool caughtUp = false;
        ~OutcomeLine() { diskette.LogWriteBackOutcome(caughtUp); }
    } line{*this};
    for (;;) {
        {
            MachineLockGuard lock(mComputer);
            if (!mModified) {
                line.caughtUp = true;
                mStateChangesPending = false;
                return saved();
            }
            mModified = false;
        }
        bool written = false;
        mSaveFailure.clear();
        try {
            written = Save(final);
            if (written) {
                // A failure told is told again once a save got past it and it comes back.
                const std::optional<std::string> unsaved = UnsavedChangesText();
                {
                    std::lock_guard told(mToldMutex);
                    if (!unsaved || mToldFailure != UnsavedChangesError(*unsaved).Describe())
                        mToldFailure.clear();
                }
                if (auto document = mDocument.lock())
                    document->invalidateSavedMachineState();
            }
        } catch (...) {
            MachineLockGuard lock(mComputer);
            mModified = true;
            throw;
        }
        if (!written) {
            MachineLockGuard lock(mComputer);
            mModified = true;
            return false;
        }
    }
}

void QNBDiskette::LogWriteBackOutcome(bool caughtUp)
{
    std::lock_guard logged(mLoggedMutex);
    if (!mSaveFailure.empty()) {
        // The same failure met again (the next tick, a question's flush, the choice after
        // it) is in the log already.
        if (mSaveFailure != mLoggedFailure)
            LogFailedWriteBack(mSaveFailure);
        mLoggedFailure = mSaveFailure;
        return;
    }
    if (!caughtUp || mLoggedFailure.empty())
        return;
    int kind = 0;
    LogFailedWriteBack(Format(LocalizedFormat("DiskChangesSavedAtLastLine"), GetLocation(kind)));
    mLoggedFailure.clear();
}

void QNBDiskette::LogChangesGivenUp()
{
    // Taken before the machine lock, never under it: a write-back's outcome is logged with
    // the machine lock held.
    std::string failure;
    {
        std::lock_guard logged(mLoggedMutex);
        failure = std::exchange(mLoggedFailure, std::string());
    }
    if (failure.empty())
        return;
    // The machine state the document closed with keeps them when it holds the diskette as
    // it stands.
    const std::shared_ptr<IMachineDocument> document = mDocument.lock();
    const bool keptByState = document && document->EndedWithSavedState() && IsHeldByState();
    LogFailedWriteBack(Format(
        LocalizedFormat(keptByState ? "DiskChangesGivenUpKeptByStateLine" : "DiskChangesGivenUpLine"), failure));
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
        SetModifiedLocked();
    }
    Flush(final);
}

bool QNBDiskette::IsModified()
{
    MachineLockGuard lock(mComputer);
    return mModified;
}

bool QNBDiskette::StateChangesPending()
{
    MachineLockGuard lock(mComputer);
    return mStateChangesPending;
}

bool QNBDiskette::IsHeldByState()
{
    MachineLockGuard lock(mComputer);
    return mHeldByState;
}

namespace {
// Questions about disks open now, on the main thread.
std::atomic<int> gQuestionsOpen{0};
}  // namespace

QNBDiskette::QuestionOpen::QuestionOpen() { ++gQuestionsOpen; }

QNBDiskette::QuestionOpen::~QuestionOpen() { --gQuestionsOpen; }

void QNBDiskette::NoteFailureTold(const KXException& error)
{
    std::lock_guard told(mToldMutex);
    mToldFailure = error.Describe();
}

void QNBDiskette::TellUser(const KXException& error, const std::weak_ptr<IMachineDocument>& machine)
{
    ApplicationServices::Current().Alert(error, machine);
}

void QNBDiskette::OnFlushTimer()
{
    if (IsWriteProtected() && !StateChangesPending()) {
        StopTimer();
        return;
    }
    std::optional<KXException> failure;
    // What becomes of the changes, said after the failure: they stay in the drive.
    const char* kept = nullptr;
    try {
        // A flush on its way saves the changes; the timer never waits for it.
        Flush(false, false);
    } catch (const KXException& error) {
        // Still modified: the next tick tries again. The user hears of it now: an image
        // moved away or damaged, a folder that cannot be written, cannot wait for them to
        // find it; they could eject the diskette or close the machine and lose the changes.
        failure = error;
        kept = error.GetCode() == kImageDamaged ? "DamagedFileKept"
               : error.GetCode() == kImageMoved    ? "DisketteMovedChangesKept"
                                                : "UnsavedChangesKept";
    } catch (...) {
    }
    // Whatever a question that is open says, the next tick after it tells the rest.
    if (gQuestionsOpen > 0)
        return;
    if (!failure) {
        // A write the host refused is told at once; changes the image cannot take are told
        // once they stay so: while the drive writes, a save that caught a sector
        // half-written is only put off to the next tick. The image keeps what it held
        // where it cannot take them: nothing is tried again for those.
        const std::optional<std::string> unsaved = SettledUnsavedChangesText();
        if (!unsaved)
            return;
        failure = UnsavedChangesError(*unsaved);
        if (LastSaveRefused())
            kept = "UnsavedChangesKept";
    }
    // A question told the failure in the same words (NoteFailureTold), without the fate.
    {
        std::lock_guard told(mToldMutex);
        const std::string described = failure->Describe();
        if (described == mToldFailure)
            return;
        mToldFailure = described;
    }
    TellUser(kept ? UnsavedChangesError(LocalizedTextForException(*failure) + " " + LocalizedText(kept)) : *failure,
             mDocument);
}

KXException QNBDiskette::UnsavedChangesError(const std::string& text)
{
    return KXException("QNBDiskette", kUnsavedChanges, text.c_str());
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

void QNBDiskette::CreateBlankFile(const std::string& path)
{
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        throw KXException("QNBDiskette", 7, path.c_str());
    close(fd);
    OpenFile(path);
}

void QNBDiskette::CheckFileStillAtPath(const std::string& path) const
{
    if (mFile >= 0 && !PlatformFiles::NamesFile(path, mFile))
        throw KXException("QNBDiskette", kImageMoved, path.c_str());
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
