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
#include "platform/HostServices.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kImmutableAttribute = "quenby.immutable";

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Our immutable marker on a folder whose permission bits are all clear: the kernel lets
// even the owner read a user attribute only with read permission, so the check lends the
// owner read for the moment of the look.
bool LockedFolderCarriesMarker(const std::string& path, uint32_t permissions)
{
    if (PlatformFiles::GetAttribute(path, kImmutableAttribute, 1))
        return true;
    if (chmod(path.c_str(), permissions | 0400) != 0)
        return false;
    bool marked = PlatformFiles::GetAttribute(path, kImmutableAttribute, 1).has_value();
    chmod(path.c_str(), permissions);
    return marked;
}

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
}

std::string QNBProDosSharedDisk::GetClassName() const
{
    return QNBStreamFactory::kSharedDisk;
}

int QNBProDosSharedDisk::LockRefusal(const std::string& path, const QNBFileAttributes& attributes)
{
    std::string real = RealPath(path);
    const char* home = std::getenv("HOME");
    if (real == "/" || (home && *home && real == RealPath(home)))
        return 6;
    if (attributes.owner != getuid())
        return 2;
    return 0;
}

void QNBProDosSharedDisk::Open()
{
    if (mOpen)
        throw KXException("QNBProDosSharedDisk", 4, mFolderPath.c_str());
    QNBFileAttributes attributes = QNBFileAttributes::Read(mFolderPath);
    if (!attributes.IsValid() || !attributes.IsDirectory())
        throw KXException("QNBProDosSharedDisk", 1, mFolderPath.c_str());
    if (int refusal = LockRefusal(mFolderPath, attributes))
        throw KXException("QNBProDosSharedDisk", refusal, mFolderPath.c_str());
    if ((attributes.permissions & 0500) != 0500)
        throw KXException("QNBProDosSharedDisk", 3, mFolderPath.c_str());
    mCatalog->BuildVolume(mFolderPath);
    mWriteProtected = QNBProDosAccessGuide::writeProtectionForAttributes(attributes, mFolderNotWritable);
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
    QNBProDosBlock* object = FindBlock(uint16_t(block));
    if (!object)
        return StoreUnknownBlock(uint16_t(block), buffer);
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
        MainThreadExecutors::Current().Post([] {
            ApplicationServices::Current().Alert(KXException("UnSupportedProDosOperationErr", 0));
        });
        return kUnsupported;
    }
    if (result != 0)
        return result;
    // The interpretation may have put another object under this number.
    if (QNBProDosBlock* current = FindBlock(uint16_t(block)))
        current->SetBlockData(buffer);
    return 0;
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
    switch (set.key) {
    case QNBAttributeSet::Key::Immutable:
        if (set.value)
            PlatformFiles::SetAttribute(mFolderPath, kImmutableAttribute, "1");
        else
            PlatformFiles::RemoveAttribute(mFolderPath, kImmutableAttribute);
        break;
    case QNBAttributeSet::Key::Permissions:
        chmod(mFolderPath.c_str(), set.value & 07777);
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
    if (!mFolderNotWritable)
        Apply(mOpenedPermissions);
    Apply(mImmutableOff);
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
    if (!endedWithSavedState && mSavedPermissions.key != QNBAttributeSet::Key::None && !mFolderNotWritable) {
        Apply(mOpenedPermissions);
        Apply(mImmutableOff);
        Apply(mSavedImmutable);
        Apply(mSavedPermissions);
    }
    mDrive = nullptr;
    mSavedImmutable = mSavedPermissions = mImmutableOn = mClosedPermissions = mImmutableOff = mOpenedPermissions =
        QNBAttributeSet();
}

void QNBProDosSharedDisk::CheckLockedFolder(const std::string& path)
{
    QNBFileAttributes attributes = QNBFileAttributes::Read(path);
    if (!attributes.IsValid() || !attributes.IsDirectory())
        throw KXException("QNBProDosSharedDisk", 1, path.c_str());
    if (int refusal = LockRefusal(path, attributes))
        throw KXException("QNBProDosSharedDisk", refusal, path.c_str());
    if ((attributes.permissions & 0777) != 0 || !LockedFolderCarriesMarker(path, attributes.permissions))
        throw KXException("QNBProDosSharedDisk", 5, path.c_str());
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
    std::string path = stream.ReadString();
    CheckLockedFolder(path);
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
    mOpen = true;
}
