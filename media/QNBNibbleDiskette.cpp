#include "media/QNBNibbleDiskette.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/MediaPaths.h"
#include "media/QNBDisketteStorage.h"
#include "media/WriteBackText.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/TrackNibblizer.h"
#include "platform/DiskTypes.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kVolumeAttribute = "com.quenby.volno";

std::string Extension(const std::string& name)
{
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// A random valid nibble: seven random bits with the high bit set, drawn again until valid.
uint8_t RandomValidNibble()
{
    for (;;) {
        uint8_t value = uint8_t((random() & 0x7F) | 0x80);
        if (IsValidNibble(value))
            return value;
    }
}

NibbleTrack MakeEmptyTrack()
{
    NibbleTrack track(kNibblizedTrackLength);
    for (uint8_t& nibble : track)
        nibble = RandomValidNibble();
    return track;
}

// The longest track a machine state may carry: a half-track image's record holds no more.
constexpr int32_t kLongestCarriedTrack = 32767;
// Sectors named one by one in the text, before the rest are counted.
constexpr size_t kUnreadNamed = 6;

// The user's words for the sectors a save could not take: a track none of whose sectors
// read back as one item, the others sector by sector.
std::string UnreadList(const std::vector<UnreadSector>& unread)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < unread.size();) {
        const UnreadSector& first = unread[i];
        const int track = first.halfTrack / 2;
        if (first.fault == SectorFault::kHalfTrack) {
            items.push_back(Format(LocalizedFormat("DisketteHalfTrackUnread"), track));
            ++i;
            continue;
        }
        size_t end = i;
        while (end < unread.size() && unread[end].halfTrack == first.halfTrack)
            ++end;
        if (end - i == 16) {
            items.push_back(Format(LocalizedFormat("DisketteTrackUnread"), track));
        } else {
            for (; i < end; ++i) {
                const char* key = unread[i].fault == SectorFault::kNoAddressField
                                      ? TEXT_KEY("DisketteSectorNoAddressField")
                                  : unread[i].fault == SectorFault::kNoDataField ? TEXT_KEY("DisketteSectorNoDataField")
                                                                                 : TEXT_KEY("DisketteSectorDataDamaged");
                items.push_back(Format(LocalizedFormat(key), track, unread[i].sector));
            }
        }
        i = end;
    }
    std::string list;
    for (size_t i = 0; i < items.size() && i < kUnreadNamed; ++i)
        list += (i ? "; " : "") + items[i];
    if (items.size() > kUnreadNamed)
        list += "; " + Format(LocalizedFormat("DisketteMoreUnread"), int(items.size() - kUnreadNamed));
    return list;
}

// Half tracks with data: a nibble image holds none.
std::vector<UnreadSector> HalfTracksOf(const TrackCollectionType& tracks)
{
    std::vector<UnreadSector> halfTracks;
    for (size_t entry = 1; entry < tracks.size(); entry += 2)
        if (!tracks[entry].empty())
            halfTracks.push_back({int(entry), -1, SectorFault::kHalfTrack});
    return halfTracks;
}

}  // namespace

QNBNibbleDiskette::QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                     const std::string& path)
    : QNBDiskette(computer, std::move(document)), mTracks(NibbleImageCodec::kImageTrackEntries)
{
    if (ImageFileSize(path) > NibbleImageCodec::kMaximumImageSize)
        throw KXException("QNBDiskette", 1, path.c_str());
    OpenFile(path);
    try {
        mCompressed = NibbleImageCodec::IsGzipName(path);
        std::vector<uint8_t> data(NibbleImageCodec::kMaximumImageSize + 1);
        size_t length = 0;
        for (;;) {
            ssize_t n = pread(mFile, data.data() + length, data.size() - length, off_t(length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw KXException("QNBDiskette", 2, path.c_str());
            if (n == 0 || length + size_t(n) == data.size()) {
                length += size_t(n);
                break;
            }
            length += size_t(n);
        }
        if (length > NibbleImageCodec::kMaximumImageSize)
            throw KXException("QNBDiskette", 1, path.c_str());
        data.resize(length);
        std::string name = FileName(path);
        if (mCompressed) {
            std::string headerName;
            // An empty file is a blank diskette's as it was made: no first write-back has
            // wrapped its image in a gzip stream yet.
            if (length > 0) {
                auto inflated = NibbleImageCodec::Gunzip(data.data(), data.size(), headerName);
                if (!inflated)
                    throw KXException("QNBDiskette", 1, path.c_str());
                data = std::move(*inflated);
            }
            name = NibbleImageCodec::NameForCompressed(name, headerName);
        }
        auto format = NibbleImageCodec::DetermineFormat(name, data.data(), data.size());
        if (format == NibbleImageCodec::kDOSOrder || format == NibbleImageCodec::kProDOSOrder) {
            auto text = PlatformFiles::GetAttribute(mFile, kVolumeAttribute, 3);
            mVolume = text ? NibbleImageCodec::VolumeFromText(*text) : 254;
        }
        try {
            NibbleImageCodec::ReadImage(format, data.data(), data.size(), mVolume, mTracks);
        } catch (const KXException& error) {
            throw KXException("QNBDiskette", error.GetCode(), path.c_str());
        }
        mFormat = DiskImageFormatType(format);
        mPath = path;
        mName = name;
        data.shrink_to_fit();
        mImageBytes = std::move(data);
    } catch (...) {
        CloseFile();
        throw;
    }
}

QNBNibbleDiskette::QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                     const std::string& path, DiskImageFormatType format)
    : QNBDiskette(computer, std::move(document)), mTracks(NibbleImageCodec::kImageTrackEntries), mFormat(format)
{
    CreateBlankFile(path);
    {
        MachineLockGuard lock(mComputer);
        SetModifiedLocked();
    }
    mPath = path;
    mCompressed = NibbleImageCodec::IsGzipName(path);
    // Known by the name inside, as a compressed image read back is: "blank.dsk.gz" keeps
    // its name as it is let go of.
    mName = mCompressed ? WithoutExtension(FileName(path)) : FileName(path);
    mCreatedBlank = true;
}

QNBNibbleDiskette::QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                     std::shared_ptr<QNBDisketteStorageWrapper> storage)
    : QNBDiskette(computer, std::move(document)), mTracks(kStorageTrackEntries), mStorage(std::move(storage))
{
    mStorage->mDisketteStorage->ReadTracks(mTracks);
    if (mTracks.size() < size_t(kStorageTrackEntries))
        mTracks.resize(kStorageTrackEntries);
}

QNBNibbleDiskette::QNBNibbleDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                     std::shared_ptr<QNBDisketteStorageWrapper> storage, TrackCollectionType tracks,
                                     bool stateChanges)
    : QNBDiskette(computer, std::move(document)), mTracks(std::move(tracks)), mStorage(std::move(storage))
{
    if (mTracks.size() < size_t(kStorageTrackEntries))
        mTracks.resize(kStorageTrackEntries);
    if (!stateChanges)
        return;
    MachineLockGuard lock(mComputer);
    SetModifiedByStateLocked();
}

QNBNibbleDiskette::~QNBNibbleDiskette()
{
    // The write-back's failure has its line in the log already; the changes go with the
    // diskette.
    try {
        Flush(true);
    } catch (...) {
    }
    QNBNibbleDiskette::LetGoOfFile();
}

void QNBNibbleDiskette::LetGoOfFile()
{
    Release();
    CloseFile();
}

void QNBNibbleDiskette::Release()
{
    // Nothing is written to a file the user may not write, attributes included, nor to
    // whatever the path names now when the image was moved away.
    if (!mPath || mFormat == kFormatNone || !mName || mFile < 0 || IsWriteProtected() ||
        !PlatformFiles::NamesFile(*mPath, mFile))
        return;
    uint32_t type = FourCharCode("    ");
    std::string extension = Extension(*mName);
    if (!ExtensionMatchesImageFormat(extension, mFormat))
        extension = ExtensionAndHFSTypeForImageFormat(mFormat, type);
    if (!mCompressed)
        PlatformFiles::SetHFSCodes(*mPath, type, FourCharCode("Qnby"));
    // A file the user gave keeps the name they gave it: a read image's extension already
    // tells its format, and a compressed one is found again by that name. Only a blank
    // diskette, named before its format's data existed, moves to its format's extension.
    if (!mCreatedBlank)
        return;
    // The folder is spelled as the path spells it ("a.dsk" stays relative), so a name that
    // is already right compares equal.
    const std::string folder = mPath->substr(0, mPath->size() - FileName(*mPath).size());
    const std::string base = folder + WithoutExtension(*mName);
    std::string tail = extension;
    if (mCompressed)
        tail += "." + Extension(*mPath);
    std::string target = base + "." + tail;
    if (target == *mPath)
        return;
    for (int counter = 1; counter < 10000; ++counter) {
        if (PlatformFiles::RenameNoReplace(*mPath, target) || errno != EEXIST)
            return;
        target = base + "-" + std::to_string(counter) + "." + tail;
    }
}

std::optional<std::string> QNBNibbleDiskette::GetName()
{
    if (mStorage)
        return mStorage->mDisketteStorage->GetName();
    if (!mName)
        return std::nullopt;
    return WithoutExtension(*mName);
}

bool QNBNibbleDiskette::IsWriteProtected()
{
    return mStorage ? mStorage->mDisketteStorage->IsWriteProtected() : mWriteProtected;
}

bool QNBNibbleDiskette::IsFolderDiskette()
{
    return mStorage && mStorage->mDisketteStorage->GetLocationKind() == 2;
}

std::string QNBNibbleDiskette::GetLocation(int& kind)
{
    if (mStorage) {
        kind = mStorage->mDisketteStorage->GetLocationKind();
        return mStorage->mDisketteStorage->GetLocation();
    }
    kind = 1;
    return mPath.value_or("");
}

uint8_t QNBNibbleDiskette::ReadNibble(uint32_t halfTrack, uint64_t& position)
{
    mWriting = false;
    if (halfTrack >= mTracks.size())
        return 0xFF;
    const NibbleTrack& track = mTracks[halfTrack];
    if (track.empty()) {
        // An empty half track reads as the whole track after it.
        if (halfTrack % 2 == 1)
            return ReadNibble(halfTrack + 1, position);
        position %= kNibblizedTrackLength;
        return uint8_t(random());
    }
    position %= track.size();
    uint8_t value = track[position];
    return (value & 0x80) ? value : 0xFF;
}

void QNBNibbleDiskette::WriteNibble(uint32_t halfTrack, uint64_t& position, uint8_t value)
{
    if (IsWriteProtected() || halfTrack >= mTracks.size())
        return;
    NibbleTrack& track = mTracks[halfTrack];
    if (track.empty())
        track = MakeEmptyTrack();
    position %= track.size();
    track[position] = IsValidNibble(value) ? value : 0xFF;
    mWriting = true;
    SetModifiedLocked();
}

void QNBNibbleDiskette::StartRotation(uint64_t)
{
    mSpinning = true;
}

void QNBNibbleDiskette::StopRotation(uint64_t)
{
    mSpinning = false;
    mWriting = false;
}

std::optional<NibbleTrack> QNBNibbleDiskette::GetTrackData(uint32_t halfTrack)
{
    const NibbleTrack* track = GetTrackDataNoCopy(halfTrack);
    if (!track)
        return std::nullopt;
    return *track;
}

const NibbleTrack* QNBNibbleDiskette::GetTrackDataNoCopy(uint32_t halfTrack)
{
    if (halfTrack >= mTracks.size())
        return nullptr;
    if (mTracks[halfTrack].empty() && halfTrack % 2 == 1) {
        static const NibbleTrack empty;
        return halfTrack + 1 < mTracks.size() ? &mTracks[halfTrack + 1] : &empty;
    }
    return &mTracks[halfTrack];
}

bool QNBNibbleDiskette::Save(bool final)
{
    TrackCollectionType tracks;
    bool writing = false;
    {
        MachineLockGuard lock(mComputer);
        tracks = mTracks;
        writing = mWriting;
    }
    if (mFile >= 0) {
        if (mFormat != kFormatDSK && mFormat != kFormatPO && mFormat != kFormatNIB && mFormat != kFormatQNT)
            return false;
        mHostRefusal = 0;
        // Only a state's changes are saved to a file opened write-protected, and only once
        // the user lets it be written.
        if (mWriteProtected) {
            if (const int refusal = PlatformFiles::WriteRefusal(*mPath)) {
                NoteSaveFailure(WriteBackFailureText(*mPath, refusal));
                std::lock_guard saved(mSavedMutex);
                mRefusal = refusal;
                return false;
            }
        }
        try {
            CheckFileStillAtPath(*mPath);
            std::vector<uint8_t> image;
            std::vector<UnreadSector> unread;
            if (mFormat == kFormatNIB) {
                image = NibbleImageCodec::WriteNibImage(tracks);
                unread = HalfTracksOf(tracks);
            } else if (mFormat == kFormatQNT) {
                image = NibbleImageCodec::WriteQntImage(tracks);
            } else {
                // Read without its mutex: saves never overlap, and only a save changes it.
                image =
                    NibbleImageCodec::WriteSectorImage(NibbleImageCodec::Format(mFormat), tracks, mImageBytes, unread);
            }
            WriteImageData(image);
            mImageDamaged = false;
            {
                std::lock_guard saved(mSavedMutex);
                mImageBytes = std::move(image);
                mUnread = unread;
                mUnreadWhileWriting = writing;
                mRefusal = 0;
            }
            // Written, but for sectors that did not read back: the line says which.
            if (!unread.empty())
                NoteSaveFailure(UnreadText(unread, writing, false));
            return true;
        } catch (const KXException& thrown) {
            // Whatever stopped this write-back, an image left damaged by an earlier one stays
            // so, unless it is no longer where the diskette came from.
            const KXException error = mImageDamaged && thrown.GetCode() != kImageMoved
                                          ? KXException("QNBDiskette", kImageDamaged, mPath->c_str())
                                          : thrown;
            NoteSaveFailure(error.GetCode() == kImageMoved || !mHostRefusal
                                ? LocalizedTextForException(error)
                                : WriteBackFailureText(*mPath, mHostRefusal, error.GetCode() == kImageDamaged));
            // The diskette stays modified, and the next write-back tries again. An image the
            // host refused to write is told as that refusal (UnsavedChangesText); a damaged
            // or moved image goes to the caller.
            const bool toCaller = error.GetCode() == kImageMoved || error.GetCode() == kImageDamaged;
            std::lock_guard saved(mSavedMutex);
            mRefusal = toCaller ? 0 : mHostRefusal ? mHostRefusal : EIO;
            if (toCaller)
                throw error;
            return false;
        }
    }
    if (mStorage) {
        QNBDisketteStorage& storage = *mStorage->mDisketteStorage;
        try {
            storage.WriteTracks(tracks, final);
        } catch (const KXException& error) {
            // The folder or file the host refused, and why, or why the tracks give no folder.
            NoteSaveFailure(LocalizedTextForException(error));
            mStorageBehind = true;
            throw;
        }
        mStorageBehind = false;
        if (const std::optional<std::string> notice = storage.TakeNotice()) {
            SystemLog(*notice);
            TellUser(KXException("QNBDiskette", kFolderMadeAgain, notice->c_str()), mDocument);
        }
        mStorageNeedsFinalSave = !final;
        const std::vector<UnreadSector> unread = storage.UnreadSectors();
        const bool stopped = storage.UnreadSectorsStoppedTheWrite();
        {
            std::lock_guard saved(mSavedMutex);
            mUnread = unread;
            mUnreadWhileWriting = writing;
            mUnreadStoppedTheWrite = stopped;
            mRefusal = 0;
        }
        if (!unread.empty())
            NoteSaveFailure(UnreadText(unread, writing, stopped));
        return true;
    }
    return false;
}

std::string QNBNibbleDiskette::WhereSaved()
{
    return mStorage ? mStorage->mDisketteStorage->GetLocation() : mPath.value_or("");
}

std::string QNBNibbleDiskette::UnreadText(const std::vector<UnreadSector>& unread, bool writing, bool stoppedTheWrite)
{
    const char* key = !mStorage        ? TEXT_KEY("DisketteUnreadSectors")
                      : stoppedTheWrite ? TEXT_KEY("DisketteFolderNotWritten")
                                        : TEXT_KEY("DisketteFolderUnreadSectors");
    std::string text = Format(LocalizedFormat(key), WhereSaved(), UnreadList(unread));
    if (writing)
        text += " " + LocalizedText("DisketteUnreadWhileWriting");
    return text;
}

std::optional<std::string> QNBNibbleDiskette::UnsavedChangesText()
{
    std::lock_guard saved(mSavedMutex);
    if (mRefusal)
        return WriteBackFailureText(WhereSaved(), mRefusal);
    if (mUnread.empty())
        return std::nullopt;
    return UnreadText(mUnread, mUnreadWhileWriting, mUnreadStoppedTheWrite);
}

bool QNBNibbleDiskette::StateCarriesUnsavedChanges()
{
    if (mStorage)
        return IsFolderDiskette() && mStorageBehind;
    std::lock_guard saved(mSavedMutex);
    return mRefusal != 0;
}

bool QNBNibbleDiskette::LastSaveRefused()
{
    std::lock_guard saved(mSavedMutex);
    return mRefusal != 0;
}

bool QNBNibbleDiskette::UnsavedWhileWriting()
{
    std::lock_guard saved(mSavedMutex);
    return !mRefusal && !mUnread.empty() && mUnreadWhileWriting;
}

std::optional<std::string> QNBNibbleDiskette::SettledUnsavedChangesText()
{
    {
        // A refusal of the host's does not go away as the drive writes on.
        std::lock_guard saved(mSavedMutex);
        if (mRefusal)
            return WriteBackFailureText(WhereSaved(), mRefusal);
    }
    {
        // Not while the drive turns, nor when the machine wrote since the last save: the
        // sectors named may then be on their way.
        MachineLockGuard lock(mComputer);
        if (mSpinning || IsModified())
            return std::nullopt;
    }
    std::lock_guard saved(mSavedMutex);
    if (mUnread.empty())
        return std::nullopt;
    return UnreadText(mUnread, false, mUnreadStoppedTheWrite);
}

void QNBNibbleDiskette::SerializeMedium(AIIStream& stream)
{
    // A storage gives back no tracks of its own to compare with (a folder's diskette built
    // again would place its files elsewhere): every track is carried.
    TrackCollectionType given(mTracks.size());
    if (!mStorage) {
        std::lock_guard saved(mSavedMutex);
        try {
            NibbleImageCodec::ReadImage(NibbleImageCodec::Format(mFormat), mImageBytes.data(), mImageBytes.size(),
                                        mVolume, given);
        } catch (const KXException&) {
            // Nothing is taken from an image that does not read: every track is carried.
            given.clear();
        }
        given.resize(mTracks.size());
    }
    std::vector<uint32_t> carried;
    for (uint32_t entry = 0; entry < mTracks.size(); ++entry)
        if (mTracks[entry] != given[entry])
            carried.push_back(entry);
    stream.WriteInt32(int32_t(carried.size()));
    for (uint32_t entry : carried) {
        const NibbleTrack& track = mTracks[entry];
        const int32_t length = int32_t(std::min<size_t>(track.size(), kLongestCarriedTrack));
        stream.WriteInt32(int32_t(entry));
        stream.WriteInt32(length);
        stream.WriteBytes(track.data(), length);
    }
}

QNBNibbleDiskette::CarriedTracks QNBNibbleDiskette::ReadCarriedTracks(AIIStream& stream, size_t entries)
{
    const int32_t count = stream.ReadInt32();
    stream.CheckAvailable(count, 8);
    CarriedTracks carried;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t entry = stream.ReadInt32();
        const int32_t length = stream.ReadInt32();
        if (entry < 0 || size_t(entry) >= entries || length < 0 || length > kLongestCarriedTrack)
            throw KXException("AIIStream", 6);
        stream.CheckAvailable(length, 1);
        NibbleTrack track(size_t(length), 0);
        stream.ReadBytes(track.data(), length);
        carried.emplace_back(uint32_t(entry), std::move(track));
    }
    return carried;
}

namespace {

struct CarriedImageTracks final : QNBDiskette::StateMedium {
    QNBNibbleDiskette::CarriedTracks tracks;
};

}  // namespace

void QNBNibbleDiskette::DeserializeMedium(AIIStream& stream, int32_t)
{
    ApplyStateMedium(*ReadStateMedium(stream));
}

std::unique_ptr<QNBDiskette::StateMedium> QNBNibbleDiskette::ReadStateMedium(AIIStream& stream)
{
    // Every image diskette has the same entries, whatever its format.
    auto medium = std::make_unique<CarriedImageTracks>();
    medium->tracks = ReadCarriedTracks(stream, NibbleImageCodec::kImageTrackEntries);
    return medium;
}

void QNBNibbleDiskette::ApplyStateMedium(StateMedium& medium)
{
    auto* carried = dynamic_cast<CarriedImageTracks*>(&medium);
    if (!carried || mStorage)
        throw KXException("QNBDiskette", kChangedSinceState, mPath.value_or("").c_str());
    MachineLockGuard lock(mComputer);
    for (const auto& [entry, track] : carried->tracks)
        if (entry >= mTracks.size())
            throw KXException("QNBDiskette", kChangedSinceState, mPath.value_or("").c_str());
    for (auto& [entry, track] : carried->tracks)
        mTracks[entry] = std::move(track);
    // The image does not hold them yet.
    if (!carried->tracks.empty())
        SetModifiedByStateLocked();
}

void QNBNibbleDiskette::WriteImageData(const std::vector<uint8_t>& image)
{
    const std::vector<uint8_t>* data = &image;
    std::optional<std::vector<uint8_t>> compressed;
    if (mCompressed) {
        compressed = NibbleImageCodec::Gzip(image, mName.value_or(""));
        if (!compressed)
            throw KXException("QNBDiskette", 6, mPath->c_str());
        data = &*compressed;
    }
    // A new file renamed over the image keeps the old one whole until the new one is
    // complete. When that fails on its way (a full disk, a failing one, a rename or an
    // fsync that fails) the image stays as it was and the changes wait for the next
    // write-back. Only a folder that refuses new files leaves no other way than writing
    // the image in place, as long as the path still names it, and only a plain image that
    // keeps its length: a compressed stream is no image at all once it is cut off.
    int creationError = 0;
    if (PlatformFiles::ReplaceKeepingLock(*mPath, mFile, *data, &creationError))
        return;
    mHostRefusal = errno ? errno : EIO;
    if (mCompressed || (creationError != EACCES && creationError != EPERM && creationError != EROFS))
        throw KXException("QNBDiskette", 6, mPath->c_str());
    CheckFileStillAtPath(*mPath);
    bool damaged = false;
    errno = 0;
    if (PlatformFiles::RewriteInPlace(mFile, *data, &damaged))
        return;
    // A file of another length is not rewritten in place: the folder's refusal of a new
    // file is the reason then.
    if (errno != 0)
        mHostRefusal = errno;
    // Cut short with its old bytes not all back: the file is neither image until a later
    // write-back writes it whole.
    if (damaged)
        mImageDamaged = true;
    throw KXException("QNBDiskette", mImageDamaged ? kImageDamaged : 6, mPath->c_str());
}

int32_t ReadDOSVolumeNumber(const std::string& path)
{
    if (DiskTypes::TypeForPath(path) != kDiskTypeSectorImage)
        return -1;
    auto text = PlatformFiles::GetAttribute(path, kVolumeAttribute, 3);
    return text ? NibbleImageCodec::VolumeFromText(*text) : 254;
}

bool WriteDOSVolumeNumber(const std::string& path, uint32_t volume)
{
    struct stat info;
    if (volume > 255 || DiskTypes::TypeForPath(path) != kDiskTypeSectorImage || stat(path.c_str(), &info) != 0)
        return false;
    // User attributes need write permission on the file: a locked or read-only image gets
    // the owner's write permission for the call and its protection back afterwards.
    bool locked = PlatformFiles::IsImmutable(path);
    bool readOnly = !locked && (info.st_mode & S_IWUSR) == 0;
    if (locked && !PlatformFiles::SetImmutable(path, false))
        return false;
    if (readOnly && chmod(path.c_str(), (info.st_mode | S_IWUSR) & 07777) != 0)
        return false;
    bool written = PlatformFiles::SetAttribute(path, kVolumeAttribute, std::to_string(volume));
    if (locked)
        PlatformFiles::SetImmutable(path, true);
    if (readOnly)
        chmod(path.c_str(), info.st_mode & 07777);
    return written;
}
