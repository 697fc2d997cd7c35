#include "app/cassette/QNBCassetteOutImplementer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "app/sound/AIFFSound.h"
#include "app/text/QuenbyString.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/FileSystemCalls.h"
#include "platform/FourCharCode.h"
#include "platform/HostServices.h"
#include "platform/PlatformFiles.h"

namespace {

constexpr uint64_t kMicrosecondsPerMinute = 60'000'000;

// Where the header's three lengths sit; everything else in it is fixed.
constexpr size_t kFormLengthOffset = 4;
constexpr size_t kFrameCountOffset = 22;
constexpr size_t kSoundLengthOffset = 42;

void PutBig16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

void PutBig32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (24 - 8 * i));
}

bool IsLengthField(size_t offset)
{
    for (size_t field : {kFormLengthOffset, kFrameCountOffset, kSoundLengthOffset})
        if (offset >= field && offset < field + 4)
            return true;
    return false;
}

// Whether the bytes are the header this recorder writes, its lengths whatever they are: 0
// while the recording runs, filled in once it ended.
bool IsOurHeader(const uint8_t* bytes)
{
    const auto header = QNBCassetteOutImplementer::AIFFHeader(AIIPrefs::CassetteOutSampleRate);
    for (size_t i = 0; i < header.size(); ++i)
        if (!IsLengthField(i) && bytes[i] != header[i])
            return false;
    return true;
}

[[noreturn]] void ThrowNotOurRecording(const std::string& path)
{
    throw KXException("QNBCassetteOutImplementer", 1,
                      QuenbyString::myLossyCString(QString::fromStdString(path)));
}

// Opens the recording a saved state names so that it can be cut back to the saved length,
// and refuses every file that is not plainly ours: no file is created, a symbolic link is
// not followed, and only a regular file with our header and at least that length passes.
// A state saved before the header was written (length 0) takes the file empty or ours.
int OpenOurRecording(const std::string& path, bool headerWritten, int64_t length)
{
    if (length < 0 || (headerWritten ? length < int64_t(QNBCassetteOutImplementer::kHeaderSize) : length != 0))
        ThrowNotOurRecording(path);
    // O_NONBLOCK: a FIFO put in the recording's place must not hang the restore.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        ThrowNotOurRecording(path);
    struct stat status {};
    bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= length;
    if (ours && status.st_size > 0) {
        std::array<uint8_t, QNBCassetteOutImplementer::kHeaderSize> header{};
        ours = ::pread(fd, header.data(), header.size(), 0) == ssize_t(header.size()) && IsOurHeader(header.data());
    }
    if (!ours || ::ftruncate(fd, length) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        ThrowNotOurRecording(path);
    }
    return fd;
}

} // namespace

std::array<uint8_t, QNBCassetteOutImplementer::kHeaderSize> QNBCassetteOutImplementer::AIFFHeader(double sampleRate)
{
    std::array<uint8_t, kHeaderSize> header{};
    uint8_t* p = header.data();
    std::memcpy(p, "FORM", 4);
    std::memcpy(p + 8, "AIFF", 4);
    std::memcpy(p + 12, "COMM", 4);
    PutBig32(p + 16, 18);
    PutBig16(p + 20, 1); // mono
    PutBig16(p + 26, 8); // bits per sample
    AIFFDoubleToExtended(sampleRate, p + 28);
    std::memcpy(p + 38, "SSND", 4);
    // Offset and block size (46-53) stay 0: the samples follow at once, unaligned.
    return header;
}

QNBCassetteOutImplementer::QNBCassetteOutImplementer(AIIComputer* computer, std::weak_ptr<IMachineDocument> document,
                                                     FailureHandler onFailure)
    : mComputer(computer), mDocument(std::move(document)), mOnFailure(std::move(onFailure))
{
}

QNBCassetteOutImplementer::~QNBCassetteOutImplementer()
{
    FinishFile();
}

void QNBCassetteOutImplementer::PlaySamples8(unsigned count, const uint8_t* samples)
{
    WriteSamples(count, samples, AIIPrefs::CassetteOutSampleRate);
}

void QNBCassetteOutImplementer::BeginSound(uint64_t time)
{
    uint64_t silence = 0;
    {
        KXMutexLocker guard(mLock);
        if (mFile < 0 || time <= mLastTime)
            return;
        silence = uint64_t(double(time - mLastTime) * AIIPrefs::CassetteOutSampleRate / 1000000.0 + 0.5);
    }
    static const std::array<uint8_t, size_t(kMaxChunk)> zeros{};
    while (silence > 0) {
        {
            KXMutexLocker guard(mLock);
            if (mFile < 0 || mLimitReached || mFailure)
                return;
        }
        const unsigned block = unsigned(std::min<uint64_t>(silence, zeros.size()));
        WriteSamples(block, zeros.data(), AIIPrefs::CassetteOutSampleRate);
        silence -= block;
    }
}

void QNBCassetteOutImplementer::EndSound(uint64_t time)
{
    KXMutexLocker guard(mLock);
    mLastTime = time;
}

void QNBCassetteOutImplementer::Serialize(AIIStream& stream)
{
    KXMutexLocker guard(mLock);
    stream.WriteInt32(1);
    stream.WriteBool(mHeaderWritten);
    stream.WriteInt64(int64_t(mLastTime));
    stream.WriteInt64(int64_t(mWritten));
    stream.WriteInt64(int64_t(mMaximum));
    stream.WriteBool(mLimitReached);
    stream.WriteString(mPath.value_or(std::string()));
    if (mPath) {
        // The state names this length: it must be on the disk before the state is.
        ::fdatasync(mFile);
        stream.WriteInt64(int64_t(mLength));
    }
}

void QNBCassetteOutImplementer::Deserialize(AIIStream& stream)
{
    stream.ReadInt32(); // the version: one layout so far
    KXMutexLocker guard(mLock);
    // The open file is dropped, not finished: the state restored says what it holds.
    CloseLocked();
    const bool headerWritten = stream.ReadBool();
    const int64_t lastTime = stream.ReadInt64();
    const int64_t written = stream.ReadInt64();
    const int64_t maximum = stream.ReadInt64();
    const bool limitReached = stream.ReadBool();
    const std::string path = stream.ReadString();
    if (lastTime < 0 || written < 0 || maximum < 0)
        throw KXException("AIIComputerPart", 1);
    mNotBackFromState.reset();
    if (!path.empty()) {
        const int64_t length = stream.ReadInt64();
        try {
            mFile = OpenOurRecording(path, headerWritten, length);
            mPath = path;
            mLength = mStartLength = uint64_t(length);
        } catch (const KXException& why) {
            // The machine's state goes on; the deck takes the tape out once it is read.
            mNotBackFromState = why;
        }
    }
    mHeaderWritten = headerWritten;
    mLastTime = uint64_t(lastTime);
    mWritten = uint64_t(written);
    mMaximum = uint64_t(maximum);
    mLimitReached = limitReached;
    mFailure.reset();
}

std::optional<KXException> QNBCassetteOutImplementer::NotBackFromState()
{
    KXMutexLocker guard(mLock);
    return mNotBackFromState;
}

bool QNBCassetteOutImplementer::StartRecording(const std::string& path, int maximumMinutes)
{
    // Asked before our lock is taken: the machine lock comes first wherever both are held.
    const uint64_t now = mComputer->GetEmulatedMicroseconds();
    KXMutexLocker guard(mLock);
    if (mFile >= 0) {
        errno = EBUSY;
        return false;
    }
    std::string tape = path;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        // Recorded over: the old tape stays until this one is whole. What is no regular
        // file (a folder, a FIFO, a device, a link that leads nowhere) and a file its user
        // may not write are refused.
        int error = 0;
        mAside = FileBeingSaved::Create(path, error);
        if (!mAside) {
            errno = error;
            return false;
        }
        mFile = mAside->Descriptor();
        // A link's file is the tape: a saved state names it, and reopens only a file.
        char resolved[PATH_MAX];
        if (S_ISLNK(status.st_mode) && ::realpath(path.c_str(), resolved))
            tape = resolved;
    } else {
        if (errno != ENOENT)
            return false;
        mFile = FileSystemCalls::Current().CreateNew(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (mFile < 0)
            return false;
        PlatformFiles::SetHFSCodes(path, FourCharCode("Cass"), FourCharCode("Qnby"));
    }
    mPath = tape;
    mLength = mStartLength = 0;
    mHeaderWritten = false;
    mLastTime = now;
    mMaximum = uint64_t(std::clamp(maximumMinutes, 0, kMaximumMinutes)) * kMicrosecondsPerMinute;
    mWritten = 0;
    mLimitReached = false;
    mFailure.reset();
    return true;
}

void QNBCassetteOutImplementer::WriteSamples(unsigned count, const uint8_t* samples, double sampleRate)
{
    if (count == 0 || !(sampleRate > 0))
        return;
    std::optional<Failure> failed;
    {
        KXMutexLocker guard(mLock);
        if (mFile < 0 || mFailure)
            return;
        const uint64_t duration = uint64_t(double(count) / sampleRate * 1000000.0 + 0.5);
        if (mLimitReached || mWritten + duration > mMaximum) {
            mLimitReached = true;
            return;
        }
        int error = 0;
        if (!mHeaderWritten) {
            const auto header = AIFFHeader(sampleRate);
            error = WriteAllLocked(header.data(), header.size());
            mHeaderWritten = error == 0;
        }
        if (!error)
            error = WriteAllLocked(samples, count);
        if (!error)
            mWritten += duration;
        else if (FailLocked(error))
            failed = mFailure;
    }
    // Outside our lock: the document takes its own, and the handler posts its report. A
    // recording given up matches a saved state no more than one that went on.
    if (auto document = mDocument.lock())
        document->invalidateSavedMachineState();
    if (failed)
        Report(*failed);
}

int QNBCassetteOutImplementer::FinishFile()
{
    int error = 0;
    std::optional<Failure> failed;
    {
        KXMutexLocker guard(mLock);
        if (mFile < 0)
            return 0;
        // Reported when it happened.
        if (mFailure) {
            GiveUpLocked();
            return 0;
        }
        IFileSystemCalls& calls = FileSystemCalls::Current();
        if (mHeaderWritten)
            error = WriteLengthsLocked(mLength);
        if (!error && mAside) {
            error = mAside->Commit();
            if (!error) {
                PlatformFiles::SetHFSCodes(*mPath, FourCharCode("Cass"), FourCharCode("Qnby"));
                mAside.reset();
                mFile = -1;
            }
        } else if (!error && calls.Sync(mFile) != 0) {
            error = errno;
        }
        if (!error) {
            CloseLocked();
            return 0;
        }
        if (FailLocked(error))
            failed = mFailure;
        GiveUpLocked();
    }
    if (failed)
        Report(*failed);
    return error;
}

bool QNBCassetteOutImplementer::IsLimitReached()
{
    KXMutexLocker guard(mLock);
    return mLimitReached;
}

std::optional<std::string> QNBCassetteOutImplementer::GetPath()
{
    KXMutexLocker guard(mLock);
    return mPath;
}

std::optional<QNBCassetteOutImplementer::Failure> QNBCassetteOutImplementer::GetFailure()
{
    KXMutexLocker guard(mLock);
    return mFailure;
}

int QNBCassetteOutImplementer::WriteAllLocked(const uint8_t* bytes, size_t count)
{
    IFileSystemCalls& calls = FileSystemCalls::Current();
    while (count > 0) {
        const ssize_t done = calls.WriteAt(mFile, bytes, count, off_t(mLength));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        // A disk that takes nothing more without saying why is full.
        if (done == 0)
            return ENOSPC;
        bytes += done;
        count -= size_t(done);
        mLength += uint64_t(done);
    }
    return 0;
}

int QNBCassetteOutImplementer::WriteLengthsLocked(uint64_t length)
{
    IFileSystemCalls& calls = FileSystemCalls::Current();
    // A chunk's data is padded to an even length; the pad counts in FORM's length only. It
    // is the zero that lengthening the file by one gives, which takes no room.
    uint64_t total = length;
    if (length % 2 == 1) {
        if (::ftruncate(mFile, off_t(length + 1)) != 0)
            return errno;
        total = length + 1;
    }
    const std::pair<size_t, uint64_t> lengths[] = {
        {kFormLengthOffset, total - 8},
        {kFrameCountOffset, length - kHeaderSize},
        {kSoundLengthOffset, length - 46},
    };
    for (const auto& [offset, value] : lengths) {
        uint8_t field[4];
        PutBig32(field, uint32_t(value));
        const ssize_t done = calls.WriteAt(mFile, field, 4, off_t(offset));
        if (done != 4)
            return done < 0 ? errno : EIO;
    }
    return 0;
}

void QNBCassetteOutImplementer::GiveUpLocked()
{
    if (mAside) {
        // The hidden file goes; the old tape was never touched.
        mAside.reset();
        mFile = -1;
    } else if (mStartLength == 0) {
        // Nothing half-made stays of a new tape: it is removed, unless another file took
        // its name meanwhile.
        if (PlatformFiles::NamesFile(*mPath, mFile))
            ::unlink(mPath->c_str());
    } else {
        // What a restored state continued is kept, finished again at its old length.
        const bool restored = ::ftruncate(mFile, off_t(mStartLength)) == 0 && WriteLengthsLocked(mStartLength) == 0 &&
                              FileSystemCalls::Current().Sync(mFile) == 0;
        if (!restored)
            syslog(LOG_ERR, "The tape %s cannot be put back as it was: %s", mPath->c_str(), std::strerror(errno));
    }
    CloseLocked();
}

bool QNBCassetteOutImplementer::FailLocked(int error)
{
    if (mFailure)
        return false;
    mFailure = Failure{*mPath, error, mAside != nullptr || mStartLength > 0};
    syslog(LOG_ERR, "The tape recording %s cannot be written: %s", mPath->c_str(), std::strerror(error));
    return true;
}

void QNBCassetteOutImplementer::Report(const Failure& failure)
{
    if (mOnFailure)
        mOnFailure(this, failure);
}

void QNBCassetteOutImplementer::CloseLocked()
{
    // A file being written beside an old tape is closed, and removed, by its own end.
    if (mAside)
        mAside.reset();
    else if (mFile >= 0)
        ::close(mFile);
    mFile = -1;
    mPath.reset();
}
