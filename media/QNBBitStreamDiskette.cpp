#include "media/QNBBitStreamDiskette.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/MediaPaths.h"
#include "media/WriteBackText.h"
#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/WozDiskImage.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// A name that is all extension (".woz") stays whole.
std::string WithoutWozExtension(const std::string& name)
{
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool HasWozExtension(const std::string& path)
{
    std::string name = FileName(path);
    auto dot = name.rfind('.');
    return dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, "woz") == 0;
}

// A position on the circular track, as the track's operations take it.
uint64_t OnTrack(int64_t position, int64_t length)
{
    int64_t size = length > 0 ? length : BitStreamDisketteTrack::kBlankTrackBits;
    int64_t wrapped = position % size;
    return static_cast<uint64_t>(wrapped < 0 ? wrapped + size : wrapped);
}

// Reads at most one byte beyond the largest image, so that a larger file is told apart
// without reading it all.
std::vector<uint8_t> ReadWholeFile(int fd, const std::string& path)
{
    std::vector<uint8_t> data;
    std::vector<uint8_t> block(1 << 16);
    while (data.size() <= WozDiskImage::kMaximumFileSize) {
        size_t wanted = std::min(block.size(), WozDiskImage::kMaximumFileSize + 1 - data.size());
        ssize_t n = pread(fd, block.data(), wanted, static_cast<off_t>(data.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw KXException("QNBDiskette", 2, path.c_str());
        if (n == 0)
            return data;
        data.insert(data.end(), block.begin(), block.begin() + n);
    }
    throw KXException("QNBDiskette", 1, path.c_str());
}

// The version byte of the file's first INFO chunk; none when it has no INFO chunk or an
// empty one.
std::optional<uint8_t> InfoVersion(const std::vector<uint8_t>& bytes)
{
    constexpr size_t kChunkHeader = 8;
    for (size_t at = 12; at <= bytes.size() && bytes.size() - at >= kChunkHeader;) {
        const uint32_t size = uint32_t(bytes[at + 4]) | uint32_t(bytes[at + 5]) << 8 | uint32_t(bytes[at + 6]) << 16 |
                              uint32_t(bytes[at + 7]) << 24;
        if (std::equal(bytes.begin() + long(at), bytes.begin() + long(at) + 4, "INFO"))
            return size > 0 && bytes.size() - at > kChunkHeader ? std::optional<uint8_t>(bytes[at + kChunkHeader])
                                                                : std::nullopt;
        if (size > bytes.size() - at - kChunkHeader)
            break;
        at += kChunkHeader + size;
    }
    return std::nullopt;
}

// The diskette's code for a WOZ file that cannot be read: a later version of the format
// and a damaged file need different help from the user. An INFO chunk without a version
// (of size 0) is damage, not a later version.
int CodeForUnreadableImage(const std::vector<uint8_t>& bytes, const WozDiskImageError& error)
{
    static constexpr uint8_t kWoz2[4] = {'W', 'O', 'Z', '2'};
    if (bytes.size() >= 4 && std::equal(kWoz2, kWoz2 + 4, bytes.begin()))
        return QNBBitStreamDiskette::kUnsupportedVersion;
    if (error.code() == WozDiskImageError::unsupportedVersion) {
        const std::optional<uint8_t> version = InfoVersion(bytes);
        return version && *version > 1 ? QNBBitStreamDiskette::kUnsupportedVersion : 8;
    }
    if (error.code() == WozDiskImageError::crcMismatch)
        return QNBBitStreamDiskette::kChecksumMismatch;
    return 8;
}

}  // namespace

QNBBitStreamDiskette::QNBBitStreamDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                           const std::string& path, bool open)
    : QNBDiskette(computer, std::move(document)), mPath(path)
{
    if (!open) {
        mImage = std::make_unique<WozDiskImage>();
        CreateBlankFile(path);
        // Its first write-back makes the file a whole WOZ image, written to or not.
        MachineLockGuard lock(mComputer);
        SetModifiedLocked();
        return;
    }
    if (ImageFileSize(path) > WozDiskImage::kMaximumFileSize)
        throw KXException("QNBDiskette", 1, path.c_str());
    OpenFile(path);
    try {
        std::vector<uint8_t> bytes = ReadWholeFile(mFile, path);
        // A new blank diskette's file, as it was made before its first write-back.
        if (bytes.empty()) {
            mImage = std::make_unique<WozDiskImage>();
            return;
        }
        try {
            mImage = std::make_unique<WozDiskImage>(bytes);
        } catch (const WozDiskImageError& error) {
            syslog(LOG_ERR, "Error: WozDiskImage could not be loaded; %s error %d (byte offset %lld)",
                   WozDiskImageError::kDomain, error.code(), static_cast<long long>(error.byteOffset()));
            throw KXException("QNBDiskette", CodeForUnreadableImage(bytes, error), path.c_str());
        }
    } catch (...) {
        CloseFile();
        throw;
    }
}

QNBBitStreamDiskette::~QNBBitStreamDiskette()
{
    // The write-back's failure has its line in the log already; the changes go with the
    // diskette.
    try {
        Flush(true);
    } catch (...) {
    }
    QNBBitStreamDiskette::LetGoOfFile();
}

void QNBBitStreamDiskette::LetGoOfFile()
{
    // Only ".woz" tells the format; the new name never replaces another file. A diskette
    // whose file was moved away has no file of its own to move (whatever has its name is
    // not ours).
    const bool ownsFile = mFile >= 0 && !IsWriteProtected() && PlatformFiles::NamesFile(mPath, mFile);
    if (ownsFile && !HasWozExtension(mPath))
        PlatformFiles::RenameNoReplace(mPath, mPath + ".woz");
    CloseFile();
}

std::optional<std::string> QNBBitStreamDiskette::GetName()
{
    // The META chunk never changes after reading: no lock needed.
    if (mImage->meta)
        if (std::optional<std::string> title = mImage->meta->title())
            return title;
    return WithoutWozExtension(FileName(mPath));
}

bool QNBBitStreamDiskette::IsWriteProtected()
{
    return mWriteProtected || (mImage->info && mImage->info->writeProtected);
}

std::string QNBBitStreamDiskette::GetLocation(int& kind)
{
    kind = 1;
    return mPath;
}

const NibbleTrack* QNBBitStreamDiskette::GetTrackDataNoCopy(uint32_t)
{
    static const NibbleTrack empty;
    return &empty;
}

int64_t QNBBitStreamDiskette::BitPosition(uint64_t cycle) const
{
    if (cycle == 0)
        return 0;
    if (cycle >= mReferenceCycle)
        return mReferencePosition + static_cast<int64_t>((cycle - mReferenceCycle) / kCyclesPerBit);
    return mReferencePosition - static_cast<int64_t>((mReferenceCycle - cycle) / kCyclesPerBit);
}

bool QNBBitStreamDiskette::IsSamePhysicalTrack(uint32_t halfTrack) const
{
    if (mCurrentHalfTrack < 0)
        return false;
    if (static_cast<int64_t>(halfTrack) == mCurrentHalfTrack)
        return true;
    int current = mImage->trackMap->physicalTrackNo(static_cast<float>(mCurrentHalfTrack) * 0.5f);
    return current != -1 && current == mImage->trackMap->physicalTrackNo(static_cast<float>(halfTrack) * 0.5f);
}

void QNBBitStreamDiskette::StoreTrack()
{
    if (mTrack && mTrackModified) {
        mTrack->store(*mImage, static_cast<float>(mCurrentHalfTrack) * 0.5f);
        mTrackModified = false;
    }
}

void QNBBitStreamDiskette::SelectTrack(uint32_t halfTrack, uint64_t cycle)
{
    if (IsSamePhysicalTrack(halfTrack))
        return;
    // Half-tracks 79-99 are beyond the last quarter track a WOZ map holds: the head keeps
    // reading the track it last had.
    float logicalTrack = static_cast<float>(halfTrack) * 0.5f;
    if (logicalTrack > 39.0f)
        return;
    StoreTrack();
    // The head lands at the same angle of the disk. The fraction of a revolution is kept
    // as a ratio of integers: through a double, a head that steps off a track and back
    // could land a bit early.
    int64_t passed = 0;
    int64_t revolution = 1;
    if (mTrack) {
        revolution = mTrack->length() > 0 ? mTrack->length() : BitStreamDisketteTrack::kBlankTrackBits;
        passed = static_cast<int64_t>(OnTrack(BitPosition(cycle), mTrack->length()));
    }
    mTrack = std::make_unique<BitStreamDisketteTrack>(*mImage, logicalTrack);
    mCurrentHalfTrack = static_cast<int32_t>(halfTrack);
    mReferenceCycle = cycle;
    mReferencePosition = mTrack->length() * passed / revolution;
}

uint32_t QNBBitStreamDiskette::ReadBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle, int32_t maximum,
                                        int32_t& count, bool& overflow)
{
    overflow = false;
    count = 0;
    SelectTrack(halfTrack, fromCycle);
    if (!mTrack)
        return 0;
    int64_t from = BitPosition(fromCycle);
    const int64_t to = BitPosition(toCycle);
    const int64_t most = std::abs(static_cast<int64_t>(maximum));
    // Compared as from + most < to: to - most underflows when the head is near position 0,
    // as it is in the first bit cells after the motor starts.
    if (from + most < to) {
        overflow = true;
        from = to - most;
    }
    if (to <= from)
        return 0;
    const int64_t n = std::min(to - from, most);
    count = static_cast<int32_t>(n);
    return mTrack->read(OnTrack(from, mTrack->length()), n);
}

bool QNBBitStreamDiskette::ClearSpan(uint64_t fromCycle, uint64_t toCycle)
{
    const int64_t from = BitPosition(fromCycle);
    const int64_t to = BitPosition(toCycle);
    if (from >= to)
        return false;
    mTrack->writeZeroBits(OnTrack(from, mTrack->length()), to - from);
    return true;
}

void QNBBitStreamDiskette::MarkWritten()
{
    mTrackModified = true;
    MachineLockGuard lock(mComputer);
    SetModifiedLocked();
}

bool QNBBitStreamDiskette::CanStoreCurrentTrack() const
{
    return mImage->trackMap->physicalTrackNo(static_cast<float>(mCurrentHalfTrack) * 0.5f) != -1 ||
           mImage->canAddTrack();
}

void QNBBitStreamDiskette::WriteBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle, uint8_t value)
{
    if (IsWriteProtected())
        return;
    SelectTrack(halfTrack, std::min(fromCycle, toCycle));
    if (!mTrack || !CanStoreCurrentTrack())
        return;
    ClearSpan(fromCycle, toCycle);
    mTrack->write(value, OnTrack(BitPosition(toCycle), mTrack->length()));
    MarkWritten();
}

void QNBBitStreamDiskette::WriteZeroBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle)
{
    if (IsWriteProtected())
        return;
    SelectTrack(halfTrack, std::min(fromCycle, toCycle));
    if (mTrack && CanStoreCurrentTrack() && ClearSpan(fromCycle, toCycle))
        MarkWritten();
}

void QNBBitStreamDiskette::StartRotation(uint64_t cycle)
{
    // The disk stood still while the motor was off: it goes on from where it stopped.
    mRotationStartCycle = cycle;
    mReferenceCycle = cycle;
    mReferencePosition = mStoppedPosition;
}

void QNBBitStreamDiskette::StopRotation(uint64_t cycle)
{
    MachineLockGuard lock(mComputer);
    mStoppedPosition = BitPosition(cycle);
}

bool QNBBitStreamDiskette::Save(bool)
{
    std::vector<uint8_t> bytes;
    {
        // The emulation waits while the image is serialised; the file is written without it.
        MachineLockGuard lock(mComputer);
        StoreTrack();
        bytes = mImage->diskImage();
    }
    // Our reader refuses larger files: writing one would lose the diskette at its next use.
    if (bytes.size() > WozDiskImage::kMaximumFileSize) {
        NoteSaveFailure(Format(LocalizedFormat("WozImageWouldGrowTooLarge"), mPath,
                               uint64_t(WozDiskImage::kMaximumFileSize)));
        return false;
    }
    try {
        CheckFileStillAtPath(mPath);
    } catch (const KXException& error) {
        NoteSaveFailure(LocalizedTextForException(error));
        throw;
    }
    // Only a state's changes are saved to a file opened write-protected, and only once the
    // user lets it be written.
    if (IsWriteProtected()) {
        if (const int refusal = PlatformFiles::WriteRefusal(mPath)) {
            mRefusal = refusal;
            NoteSaveFailure(WriteBackFailureText(mPath, refusal));
            return false;
        }
    }
    // A new file takes the place of the old one whole, locked before the rename, and its
    // locked handle is kept, so no other program can take the image between saves.
    if (PlatformFiles::ReplaceKeepingLock(mPath, mFile, bytes)) {
        mRefusal = 0;
        return true;
    }
    const int refusal = errno ? errno : EIO;
    mRefusal = refusal;
    NoteSaveFailure(WriteBackFailureText(mPath, refusal));
    return false;
}

std::optional<std::string> QNBBitStreamDiskette::UnsavedChangesText()
{
    const int refusal = mRefusal;
    if (!refusal)
        return std::nullopt;
    return WriteBackFailureText(mPath, refusal);
}

void QNBBitStreamDiskette::SerializeMedium(AIIStream& stream)
{
    stream.WriteInt32(mCurrentHalfTrack);
    stream.WriteInt64(mStoppedPosition);
    stream.WriteInt64(int64_t(mRotationStartCycle));
    stream.WriteInt64(int64_t(mReferenceCycle));
    stream.WriteInt64(mReferencePosition);
    const bool carried = StateCarriesUnsavedChanges();
    stream.WriteBool(carried);
    if (!carried)
        return;
    StoreTrack();
    const std::vector<uint8_t> bytes = mImage->diskImage();
    stream.WriteInt32(int32_t(bytes.size()));
    stream.WriteBytes(bytes.data(), int32_t(bytes.size()));
}

namespace {

struct BitStreamRotation final : QNBDiskette::StateMedium {
    int32_t halfTrack = -1;
    int64_t stopped = 0;
    int64_t started = 0;
    int64_t referenceCycle = 0;
    int64_t referencePosition = 0;
    // The whole image, when the host had refused the file its write.
    std::unique_ptr<WozDiskImage> carried;
    bool HoldsRefusedChanges() const override { return carried != nullptr; }
};

} // namespace

void QNBBitStreamDiskette::DeserializeMedium(AIIStream& stream, int32_t driveStateVersion)
{
    ApplyStateMedium(*ReadStateMedium(stream, driveStateVersion));
}

std::unique_ptr<QNBDiskette::StateMedium> QNBBitStreamDiskette::ReadStateMedium(AIIStream& stream,
                                                                                int32_t driveStateVersion)
{
    auto medium = std::make_unique<BitStreamRotation>();
    medium->halfTrack = stream.ReadInt32();
    medium->stopped = stream.ReadInt64();
    medium->started = stream.ReadInt64();
    medium->referenceCycle = stream.ReadInt64();
    medium->referencePosition = stream.ReadInt64();
    // SelectTrack makes tracks up to logical track 39 only.
    if (medium->halfTrack < -1 || medium->halfTrack > 78)
        throw KXException("AIIStream", 6);
    if (driveStateVersion >= 4 && stream.ReadBool()) {
        const int32_t length = stream.ReadInt32();
        if (length < 0 || size_t(length) > WozDiskImage::kMaximumFileSize)
            throw KXException("AIIStream", 6);
        stream.CheckAvailable(length, 1);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        stream.ReadBytes(bytes.data(), length);
        try {
            medium->carried = std::make_unique<WozDiskImage>(bytes);
        } catch (const WozDiskImageError&) {
            throw KXException("AIIStream", 6);
        }
    }
    return medium;
}

void QNBBitStreamDiskette::ApplyStateMedium(StateMedium& medium)
{
    auto* rotation = dynamic_cast<BitStreamRotation*>(&medium);
    if (!rotation)
        throw KXException("QNBDiskette", kChangedSinceState, mPath.c_str());
    MachineLockGuard lock(mComputer);
    if (rotation->carried) {
        // The file does not hold it yet.
        mImage = std::move(rotation->carried);
        SetModifiedByStateLocked();
    }
    mCurrentHalfTrack = rotation->halfTrack;
    mTrack = rotation->halfTrack < 0
                 ? nullptr
                 : std::make_unique<BitStreamDisketteTrack>(*mImage, static_cast<float>(rotation->halfTrack) * 0.5f);
    mTrackModified = false;
    mStoppedPosition = rotation->stopped;
    mRotationStartCycle = uint64_t(rotation->started);
    mReferenceCycle = uint64_t(rotation->referenceCycle);
    mReferencePosition = rotation->referencePosition;
}
