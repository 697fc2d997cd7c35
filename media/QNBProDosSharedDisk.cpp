#include "media/QNBProDosSharedDisk.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "media/QNBHardDisk.h"
#include "media/QNBProDosAccessGuide.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosStreamObjects.h"
#include "media/QNBStreamFactory.h"
#include "media/QNBVirtualProDosCatalog.h"
#include "media/WriteBackLog.h"
#include "media/WriteBackText.h"
#include "platform/FileSystemCalls.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kImmutableAttribute = "quenby.immutable";
// Written before the folder is locked and removed when it is unlocked: the mode and
// immutable flag to give back, and the process that holds the lock. A process killed
// before it could unlock leaves it behind for the next mount to undo.
constexpr const char* kLockAttribute = "quenby.lock";

// Locking takes every permission away from a folder until ejection: never the system's
// own folders, nor anything under them.
constexpr std::string_view kSystemFolders[] = {"/etc", "/usr", "/var", "/bin",  "/sbin", "/lib",
                                               "/boot", "/dev", "/proc", "/sys", "/run"};

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool IsSystemFolder(const std::string& real)
{
    return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders), [&](std::string_view folder) {
        return real.compare(0, folder.size(), folder) == 0 && (real.size() == folder.size() || real[folder.size()] == '/');
    });
}

// A user attribute of a folder whose permission bits may all be clear: the kernel lets
// even the owner read one only with read permission, so the look lends the owner read for
// its moment.
std::optional<std::string> ReadFolderAttribute(const std::string& path, const char* name, uint32_t permissions)
{
    if (auto value = PlatformFiles::GetAttribute(path, name))
        return value;
    if ((permissions & 0400) != 0 || chmod(path.c_str(), permissions | 0400) != 0)
        return std::nullopt;
    auto value = PlatformFiles::GetAttribute(path, name);
    chmod(path.c_str(), permissions);
    return value;
}

// When a process started, in clock ticks after boot (field 22 of /proc/<pid>/stat): with
// the process id it names one process, as ids are used again.
std::optional<unsigned long long> ProcessStartTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name in parentheses may hold spaces: the fields count from after it.
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int number = 3; number < 22 && fields >> field; ++number) {
    }
    unsigned long long started = 0;
    if (!(fields >> started))
        return std::nullopt;
    return started;
}

struct LockRecord {
    uint32_t permissions = 0;
    bool immutable = false;
    long pid = 0;
    unsigned long long started = 0;

    static LockRecord OfThisProcess(uint32_t permissions, bool immutable)
    {
        return {permissions, immutable, long(getpid()), ProcessStartTime(getpid()).value_or(0)};
    }
    std::string Text() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "mode=%04o immutable=%d pid=%ld started=%llu", permissions & 07777,
                      immutable ? 1 : 0, pid, started);
        return text;
    }
    static std::optional<LockRecord> Parse(const std::string& text)
    {
        LockRecord record;
        unsigned mode = 0;
        int immutable = 0;
        if (std::sscanf(text.c_str(), "mode=%o immutable=%d pid=%ld started=%llu", &mode, &immutable, &record.pid,
                        &record.started) != 4 ||
            mode > 07777 || record.pid <= 0)
            return std::nullopt;
        record.permissions = mode;
        record.immutable = immutable != 0;
        return record;
    }
    bool HolderIsAlive() const
    {
        std::optional<unsigned long long> started = ProcessStartTime(pid_t(pid));
        return started && *started == this->started;
    }
};

void WriteSet(AIIStream& stream, const QNBAttributeSet& set)
{
    std::vector<uint8_t> archived = set.Archive();
    stream.WriteInt32(int32_t(archived.size()));
    stream.WriteBytes(archived.data(), int(archived.size()));
}

QNBAttributeSet ReadSet(AIIStream& stream)
{
    int32_t length = stream.ReadInt32();
    stream.CheckAvailable(length, 1);
    std::vector<uint8_t> archived(static_cast<size_t>(length));
    stream.ReadBytes(archived.data(), length);
    QNBAttributeSet set;
    if (!QNBAttributeSet::Unarchive(archived, set))
        throw KXException("AIIStream", 6);
    return set;
}

} // namespace

QNBProDosSharedDisk::QNBProDosSharedDisk(const std::string& folderPath)
    : mFolderPath(folderPath), mCatalog(std::make_unique<QNBVirtualProDosCatalog>(this))
{
    mFolderNotWritable = !PlatformFiles::IsWritable(folderPath);
}

QNBProDosSharedDisk::QNBProDosSharedDisk() = default;

QNBProDosSharedDisk::~QNBProDosSharedDisk()
{
    // Nodes go before the blocks that point at them; neither touches the other on the way.
    mCatalog.reset();
    mUnknownBlocks.clear();
    mBlocks.clear();
    CloseFolderHandle();
}

void QNBProDosSharedDisk::OpenFolderHandle()
{
    // A path-only descriptor needs no permission on the folder itself (it may be locked
    // already), and follows the folder wherever the host moves it.
    if (mFolderHandle < 0)
        mFolderHandle = open(mFolderPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void QNBProDosSharedDisk::CloseFolderHandle()
{
    if (mFolderHandle >= 0) {
        close(mFolderHandle);
        mFolderHandle = -1;
    }
}

std::string QNBProDosSharedDisk::LockTarget() const
{
    // The kernel's link to the open descriptor reaches the folder itself: chmod and the
    // attribute calls cannot take a path-only descriptor directly.
    return mFolderHandle >= 0 ? "/proc/self/fd/" + std::to_string(mFolderHandle) : mFolderPath;
}

void QNBProDosSharedDisk::WriteLockRecord()
{
    LockRecord record = LockRecord::OfThisProcess(mSavedPermissions.value, mSavedImmutable.value != 0);
    PlatformFiles::SetAttribute(LockTarget(), kLockAttribute, record.Text());
}

bool QNBProDosSharedDisk::RestoreAbandonedLock(const std::string& path, const QNBFileAttributes& attributes)
{
    std::optional<std::string> text = ReadFolderAttribute(path, kLockAttribute, attributes.permissions);
    std::optional<LockRecord> record = text ? LockRecord::Parse(*text) : std::nullopt;
    if (!record)
        return false;
    if (record->HolderIsAlive())
        throw KXException("QNBProDosSharedDisk", 4, path.c_str());
    // Opened to the owner first: only then may the owner remove the attributes.
    chmod(path.c_str(), (attributes.permissions | 0700) & 07777);
    PlatformFiles::RemoveAttribute(path, kImmutableAttribute);
    PlatformFiles::RemoveAttribute(path, kLockAttribute);
    if (record->immutable)
        PlatformFiles::SetAttribute(path, kImmutableAttribute, "1");
    chmod(path.c_str(), record->permissions & 07777);
    return true;
}

std::string QNBProDosSharedDisk::GetClassName() const
{
    return QNBStreamFactory::kSharedDisk;
}

int QNBProDosSharedDisk::LinkRefusal(const std::string& path)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return 0;
    const std::string real = RealPath(path);
    const char* home = std::getenv("HOME");
    if (real == "/" || (home && *home && real == RealPath(home)) || IsSystemFolder(real))
        return kLinkToRefusedFolder;
    return 0;
}

int QNBProDosSharedDisk::LockRefusal(const std::string& path, const QNBFileAttributes& attributes)
{
    std::string real = RealPath(path);
    const char* home = std::getenv("HOME");
    if (real == "/" || (home && *home && real == RealPath(home)))
        return 6;
    if (IsSystemFolder(real))
        return kSystemFolder;
    // Everyone's folder (a shared /tmp): locking it would shut every other user out.
    if ((attributes.permissions & (S_IWOTH | S_ISVTX)) != 0)
        return kSharedFolder;
    if (attributes.owner != getuid())
        return 2;
    return 0;
}

void QNBProDosSharedDisk::Open()
{
    if (mOpen)
        throw KXException("QNBProDosSharedDisk", 4, mFolderPath.c_str());
    QNBFileAttributes attributes = QNBFileAttributes::Read(mFolderPath);
    if (int refusal = LinkRefusal(mFolderPath))
        throw KXException("QNBProDosSharedDisk", refusal, mFolderPath.c_str());
    if (!attributes.IsValid() || !attributes.IsDirectory())
        throw KXException("QNBProDosSharedDisk", 1, mFolderPath.c_str());
    if (int refusal = LockRefusal(mFolderPath, attributes))
        throw KXException("QNBProDosSharedDisk", refusal, mFolderPath.c_str());
    if (RestoreAbandonedLock(mFolderPath, attributes)) {
        attributes = QNBFileAttributes::Read(mFolderPath);
        mFolderNotWritable = !PlatformFiles::IsWritable(mFolderPath);
    }
    if ((attributes.permissions & 0500) != 0500)
        throw KXException("QNBProDosSharedDisk", 3, mFolderPath.c_str());
    // Known before the catalog is built: building a read-only volume changes nothing.
    mWriteProtected = QNBProDosAccessGuide::writeProtectionForAttributes(attributes, mFolderNotWritable);
    mCatalog->BuildVolume(mFolderPath);
    mOpen = true;
}

int QNBProDosSharedDisk::Status(unsigned& blockCount)
{
    blockCount = kBlockCount;
    return 0;
}

int QNBProDosSharedDisk::ReadBlock(unsigned block, uint8_t* buffer)
{
    QNBProDosBlock* object = block < 65536 ? FindBlock(uint16_t(block)) : nullptr;
    if (!object) {
        std::memset(buffer, 0, QNBProDosBlock::kSize);
        return 0;
    }
    return object->GetBlockData(buffer) == 0 ? 0 : 6;
}

int QNBProDosSharedDisk::WriteBlock(unsigned block, const uint8_t* buffer)
{
    if (mWriteProtected)
        return kWriteProtected;
    if (block >= kBlockCount)
        return 7;
    // ProDOS is at work: what it holds back waits until it has been quiet for a moment.
    mQuietTicks = 0;
    mHeldWritesChanged = true;
    QNBProDosBlock* object = FindBlock(uint16_t(block));
    if (!object)
        return StoreUnknownBlock(uint16_t(block), buffer);
    mHostFailure.reset();
    mFailureLogged = false;
    int result = 0;
    switch (object->GetType()) {
    case kProDosBootBlock:
    case kProDosFileDataBlock:
    case kProDosIndexBlock:
    case kProDosMasterIndexBlock:
    case kProDosProvisionalBlock:
    case kProDosUnknownBlock:
        break;
    case kProDosDirectoryBlock:
        result = mCatalog->InterpretDirectoryBlock(uint16_t(block), static_cast<QNBProDosDirectoryBlock*>(object),
                                                   buffer);
        break;
    case kProDosBitmapBlock:
        result = mCatalog->InterpretBitmapBlock(uint16_t(block), object, buffer);
        break;
    default:
        return 11;
    }
    if (result == kUnsupported) {
        std::weak_ptr<IMachineDocument> machine = mDrive ? mDrive->GetDocument() : std::weak_ptr<IMachineDocument>();
        MainThreadExecutors::Current().Post([machine] {
            ApplicationServices::Current().Alert(KXException("UnSupportedProDosOperationErr", 0), machine);
        });
        return kUnsupported;
    }
    // The interpretation may have put another object under this number.
    if (result == 0) {
        if (QNBProDosBlock* current = FindBlock(uint16_t(block)))
            result = current->SetBlockData(buffer) == 0 ? 0 : 7;
    }
    // ProDOS hears of it as an I/O error (the drive's failure); the log says what failed.
    if (result == 7 && !mFailureLogged)
        LogHostFailure(Format(LocalizedFormat("ProDosBlockNotSaved"), int(block), mFolderPath));
    mHostFailure.reset();
    return result;
}

bool QNBProDosSharedDisk::ReadHostFile(const std::string& path, std::vector<uint8_t>& content, int& error)
{
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat info;
    error = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (!error && uint64_t(info.st_size) > QNBProDosFileCatNode::kMaxSize)
        error = EFBIG;
    if (!error) {
        content.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = pread(fd, content.data() + done, content.size() - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            done += size_t(n);
        }
    }
    close(fd);
    return error == 0;
}

int QNBProDosSharedDisk::WriteHostFile(const std::string& path, const std::vector<uint8_t>& content, bool* damaged)
{
    if (damaged)
        *damaged = false;
    // The old file's mode and attributes (ProDOS's aux type among them) go to the new one.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT)
        return errno;
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        return EINVAL;
    }
    int creationError = 0;
    errno = 0;
    if (PlatformFiles::ReplaceKeepingLock(path, fd, content, &creationError)) {
        PlatformFiles::CloseLocked(fd);
        return 0;
    }
    int error = errno ? errno : EIO;
    const bool refused = creationError == EACCES || creationError == EPERM || creationError == EROFS;
    // A file that keeps its length, still the one looked at, is rewritten in place.
    if (fd >= 0 && refused) {
        error = creationError;
        const int inPlace = uint64_t(info.st_size) == content.size() && PlatformFiles::NamesFile(path, fd)
                                ? open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                                : -1;
        if (inPlace >= 0) {
            errno = 0;
            error = PlatformFiles::RewriteInPlace(inPlace, content, damaged) ? 0 : errno ? errno : EIO;
            // Its old bytes put back, the file keeps its time too: nothing was saved.
            if (error && !(damaged && *damaged)) {
                const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
                futimens(inPlace, times);
            }
            close(inPlace);
        }
    }
    if (fd >= 0)
        close(fd);
    return error;
}

void QNBProDosSharedDisk::NoteHostFailure(const std::string& path, int error)
{
    if (!mHostFailure)
        mHostFailure = QNBWriteBackFailure{path, error};
}

void QNBProDosSharedDisk::LogHostFailure(const std::string& otherwise)
{
    LogFailedWriteBack(mHostFailure ? WriteBackFailureText(mHostFailure->path, mHostFailure->error) : otherwise);
    mHostFailure.reset();
}

std::optional<QNBWriteBackFailure> QNBProDosSharedDisk::SyncFolder()
{
    if (mWriteProtected || !mOpen)
        return std::nullopt;
    QNBProDosFolderAccess access(this);
    const int folder = open(LockTarget().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = folder < 0 ? errno : FileSystemCalls::Current().SyncFileSystem(folder) != 0 ? errno : 0;
    if (folder >= 0)
        close(folder);
    if (!error)
        return std::nullopt;
    NoteHostFailure(mFolderPath, error);
    LogHostFailure(mFolderPath);
    return QNBWriteBackFailure{mFolderPath, error};
}

void QNBProDosSharedDisk::FlushVolume()
{
    // File contents are synced as they are written; what else the folder went through
    // (new, renamed and deleted items, attributes) is synced here.
    SyncFolder();
}

void QNBProDosSharedDisk::NoteHeldWriteFailure(QNBWriteBackFailure failure)
{
    failure.keptInVolume = true;
    const auto samePath = [&](const QNBWriteBackFailure& other) { return other.path == failure.path; };
    auto known = std::find_if(mHeldFailures.begin(), mHeldFailures.end(), samePath);
    if (known != mHeldFailures.end()) {
        const bool newlyDamaged = failure.damaged && !known->damaged;
        failure.damaged = failure.damaged || known->damaged;
        *known = failure;
        std::replace_if(mUntoldFailures.begin(), mUntoldFailures.end(), samePath, failure);
        if (!newlyDamaged)
            return;
        std::erase_if(mUntoldFailures, samePath);
    } else {
        mHeldFailures.push_back(failure);
    }
    LogFailedWriteBack(WriteBackFailureText(failure.path, failure.error ? failure.error : EIO, failure.damaged));
    mUntoldFailures.push_back(failure);
}

void QNBProDosSharedDisk::WriteHeldFiles()
{
    mHeldWritesChanged = false;
    mTicksSinceWriteBack = 0;
    if (mWriteProtected || !mOpen || !mCatalog)
        return;
    std::vector<QNBWriteBackFailure> failures;
    mCatalog->WriteHeldFiles(failures);
    // A file written at last, or no longer held (deleted, say), is no failure any more.
    const auto resolved = [&](const QNBWriteBackFailure& failure) {
        return std::none_of(failures.begin(), failures.end(),
                            [&](const QNBWriteBackFailure& other) { return other.path == failure.path; });
    };
    std::erase_if(mHeldFailures, resolved);
    std::erase_if(mUntoldFailures, resolved);
    for (const QNBWriteBackFailure& failure : failures)
        NoteHeldWriteFailure(failure);
}

std::vector<QNBWriteBackFailure> QNBProDosSharedDisk::OnWriteBackTick()
{
    ++mQuietTicks;
    ++mTicksSinceWriteBack;
    const bool due = mHeldWritesChanged ? mQuietTicks >= kQuietTicks || mTicksSinceWriteBack >= kLatestTicks
                                        : !mHeldFailures.empty() && mTicksSinceWriteBack >= kLatestTicks;
    if (due)
        WriteHeldFiles();
    return std::exchange(mUntoldFailures, {});
}

std::vector<QNBWriteBackFailure> QNBProDosSharedDisk::WriteBack()
{
    WriteHeldFiles();
    std::vector<QNBWriteBackFailure> failures = mHeldFailures;
    if (std::optional<QNBWriteBackFailure> sync = SyncFolder())
        failures.push_back(*sync);
    // The question that names them tells the user; no alert follows.
    mUntoldFailures.clear();
    return failures;
}

QNBProDosBlock* QNBProDosSharedDisk::FindBlock(uint16_t block) const
{
    auto found = mBlocks.find(block);
    return found == mBlocks.end() ? nullptr : found->second.get();
}

QNBProDosUnknownBlock* QNBProDosSharedDisk::FindUnknownBlock(uint16_t block) const
{
    auto found = mUnknownBlocks.find(block);
    return found == mUnknownBlocks.end() ? nullptr : found->second;
}

int QNBProDosSharedDisk::StoreUnknownBlock(uint16_t block, const uint8_t* data)
{
    auto unknown = std::make_unique<QNBProDosUnknownBlock>(data);
    QNBProDosUnknownBlock* held = unknown.get();
    ReplaceBlock(block, std::move(unknown));
    mUnknownBlocks[block] = held;
    return 0;
}

void QNBProDosSharedDisk::ReplaceBlock(uint16_t block, std::unique_ptr<QNBProDosBlock> object)
{
    mUnknownBlocks.erase(block);
    mBlocks[block] = std::move(object);
}

void QNBProDosSharedDisk::RemoveBlock(uint16_t block)
{
    mUnknownBlocks.erase(block);
    mBlocks.erase(block);
}

uint16_t QNBProDosSharedDisk::AllocateBlock()
{
    return mCatalog->AllocateBlock();
}

void QNBProDosSharedDisk::NotifyRenamed()
{
    if (mDrive)
        mDrive->PostVolumeRenamed();
}

void QNBProDosSharedDisk::Apply(const QNBAttributeSet& set)
{
    const std::string target = LockTarget();
    switch (set.key) {
    case QNBAttributeSet::Key::Immutable:
        if (set.value)
            PlatformFiles::SetAttribute(target, kImmutableAttribute, "1");
        else
            PlatformFiles::RemoveAttribute(target, kImmutableAttribute);
        break;
    case QNBAttributeSet::Key::Permissions:
        chmod(target.c_str(), set.value & 07777);
        break;
    case QNBAttributeSet::Key::None:
        break;
    }
}

void QNBProDosSharedDisk::OnVolumeInserted(QNBHardDisk* drive)
{
    QNBFileAttributes attributes = QNBFileAttributes::Read(mFolderPath);
    if (!attributes.IsValid()) {
        LogMessage("QNBProDosSharedDisk::OnVolumeInserted couldn't get file attributes");
        return;
    }
    mDrive = drive;
    if (LockRefusal(mFolderPath, attributes) != 0) {
        LogMessage("QNBProDosSharedDisk::OnVolumeInserted will not lock %s", mFolderPath.c_str());
        return;
    }
    using Key = QNBAttributeSet::Key;
    mSavedImmutable = {Key::Immutable, attributes.immutable ? 1u : 0u};
    mSavedPermissions = {Key::Permissions, attributes.permissions};
    mImmutableOn = {Key::Immutable, 1};
    mClosedPermissions = {Key::Permissions, attributes.permissions & ~0777u};
    mImmutableOff = {Key::Immutable, 0};
    // Each host access opens the folder to its owner only, never to everyone.
    mOpenedPermissions = {Key::Permissions, attributes.permissions | 0700};
    // A folder the user may not write is never changed, attributes included.
    if (mFolderNotWritable)
        return;
    OpenFolderHandle();
    Apply(mOpenedPermissions);
    Apply(mImmutableOff);
    WriteLockRecord();
    mUnlockDepth = 1;
    Relock();
}

void QNBProDosSharedDisk::UnlockFolder()
{
    if (mUnlockDepth++ == 0 && !mFolderNotWritable && mOpenedPermissions.key != QNBAttributeSet::Key::None) {
        // Our marker can only be removed while the owner may write the folder.
        Apply(mOpenedPermissions);
        Apply(mImmutableOff);
    }
}

void QNBProDosSharedDisk::Relock()
{
    if (mUnlockDepth-- == 1 && !mFolderNotWritable && mClosedPermissions.key != QNBAttributeSet::Key::None) {
        // The marker goes on while the folder is still writable, then the bits go.
        Apply(mImmutableOn);
        Apply(mClosedPermissions);
    }
}

void QNBProDosSharedDisk::OnVolumeEjected(bool endedWithSavedState)
{
    // Blocks ProDOS wrote to files it has not closed since reach the host now, within the
    // ends their entries give, as they would stand on a disk. A document that ends with
    // its state keeps them in that state instead, where the machine finds them again.
    if (!endedWithSavedState && !mDiscardHeldWrites)
        WriteHeldFiles();
    SyncFolder();
    // Through the descriptor: a folder the host renamed meanwhile is still unlocked.
    if (!endedWithSavedState && mSavedPermissions.key != QNBAttributeSet::Key::None && !mFolderNotWritable) {
        Apply(mOpenedPermissions);
        Apply(mImmutableOff);
        PlatformFiles::RemoveAttribute(LockTarget(), kLockAttribute);
        Apply(mSavedImmutable);
        Apply(mSavedPermissions);
    }
    mDrive = nullptr;
    mSavedImmutable = mSavedPermissions = mImmutableOn = mClosedPermissions = mImmutableOff = mOpenedPermissions =
        QNBAttributeSet();
    CloseFolderHandle();
}

void QNBProDosSharedDisk::CheckLockedFolder(const std::string& path)
{
    QNBFileAttributes attributes = QNBFileAttributes::Read(path);
    if (int refusal = LinkRefusal(path))
        throw KXException("QNBProDosSharedDisk", refusal, path.c_str());
    if (!attributes.IsValid() || !attributes.IsDirectory())
        throw KXException("QNBProDosSharedDisk", 1, path.c_str());
    if (int refusal = LockRefusal(path, attributes))
        throw KXException("QNBProDosSharedDisk", refusal, path.c_str());
    if ((attributes.permissions & 0777) != 0 ||
        !ReadFolderAttribute(path, kImmutableAttribute, attributes.permissions).has_value())
        throw KXException("QNBProDosSharedDisk", 5, path.c_str());
}

bool QNBProDosSharedDisk::HoldsPendingWrites() const
{
    return std::any_of(mBlocks.begin(), mBlocks.end(), [](const auto& entry) {
        const auto* data = dynamic_cast<const QNBProDosFileDataBlock*>(entry.second.get());
        return data && data->GetPending();
    });
}

void QNBProDosSharedDisk::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
    stream.WriteString(mFolderPath);
    stream.WriteInt32(1);
    stream.WriteInt32(int32_t(mBlocks.size()));
    for (const auto& [number, block] : mBlocks) {
        stream.WriteInt16(int16_t(number));
        stream.WriteObject(block.get());
    }
    stream.WriteInt32(1);
    stream.WriteInt32(int32_t(mUnknownBlocks.size()));
    for (const auto& [number, block] : mUnknownBlocks) {
        stream.WriteInt16(int16_t(number));
        stream.WriteObject(block);
    }
    stream.WriteObject(mCatalog.get());
    stream.WriteBool(mWriteProtected);
    for (const QNBAttributeSet* set : {&mSavedImmutable, &mSavedPermissions, &mImmutableOn, &mClosedPermissions,
                                       &mImmutableOff, &mOpenedPermissions})
        WriteSet(stream, *set);
    stream.WriteBool(mFolderNotWritable);
}

void QNBProDosSharedDisk::Deserialize(AIIStream& stream)
{
    ReadVersion1(stream);
    // The folder is looked at once the whole volume is read: one that cannot take it back
    // leaves the rest of the state to be read all the same.
    std::string path = stream.ReadString();
    mFolderPath = path;
    mCatalog.reset();
    mUnknownBlocks.clear();
    mBlocks.clear();

    ReadVersion1(stream);
    int32_t count = stream.ReadInt32();
    stream.CheckAvailable(count, 6);
    std::set<const QNBProDosBlock*> seen;
    for (int32_t i = 0; i < count; ++i) {
        uint16_t number = stream.ReadUInt16();
        QNBProDosBlock* block = ReadOwnedObject<QNBProDosBlock>(stream);
        // Each block object is owned once, under one number.
        if (!block || !seen.insert(block).second || mBlocks.count(number))
            throw KXException("AIIStream", 6);
        mBlocks[number].reset(block);
    }
    ReadVersion1(stream);
    count = stream.ReadInt32();
    stream.CheckAvailable(count, 6);
    for (int32_t i = 0; i < count; ++i) {
        uint16_t number = stream.ReadUInt16();
        auto* block = ReadLinkedObject<QNBProDosUnknownBlock>(stream);
        if (!block || FindBlock(number) != block)
            throw KXException("AIIStream", 6);
        mUnknownBlocks[number] = block;
    }
    QNBVirtualProDosCatalog* catalog = ReadOwnedObject<QNBVirtualProDosCatalog>(stream);
    if (!catalog || catalog->GetVolume() != this)
        throw KXException("AIIStream", 6);
    mCatalog.reset(catalog);
    mWriteProtected = stream.ReadBool();
    for (QNBAttributeSet* set : {&mSavedImmutable, &mSavedPermissions, &mImmutableOn, &mClosedPermissions,
                                 &mImmutableOff, &mOpenedPermissions})
        *set = ReadSet(stream);
    mFolderNotWritable = stream.ReadBool();

    // Blocks that read host files must lead to nodes of this volume's tree: only those
    // have host paths inside the folder.
    for (const auto& [number, block] : mBlocks) {
        const QNBProDosCatalogNode* node = nullptr;
        if (auto* data = dynamic_cast<QNBProDosFileDataBlock*>(block.get()))
            node = data->GetNode();
        else if (auto* directory = dynamic_cast<QNBProDosDirectoryBlock*>(block.get()))
            node = directory->GetNode();
        else if (auto* boot = dynamic_cast<QNBProDosBootBlock*>(block.get()); boot && boot->GetVolume() != this)
            throw KXException("AIIStream", 6);
        else
            continue;
        if (!node || node->GetVolume() != this || !mCatalog->GetRoot()->Contains(node))
            throw KXException("AIIStream", 6);
    }
    try {
        CheckLockedFolder(path);
    } catch (const KXException& why) {
        mNotBackFromState = why;
        return;
    }
    for (const auto& [number, block] : mBlocks) {
        if (auto* data = dynamic_cast<QNBProDosFileDataBlock*>(block.get()))
            data->FinishRestore();
    }
    mOpen = true;
    // This process holds the lock now: its record names it, so that no other mount takes
    // the folder for abandoned.
    OpenFolderHandle();
    if (!mFolderNotWritable && mSavedPermissions.key != QNBAttributeSet::Key::None) {
        UnlockFolder();
        WriteLockRecord();
        Relock();
    }
}
