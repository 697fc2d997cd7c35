// The write-back half of QNBVirtualProDosCatalog: written directory and bitmap blocks
// become creates, renames, moves to the Trash, lengths, permissions, attributes and dates
// of host items in the shared folder.
#include "media/QNBVirtualProDosCatalog.h"

#include "core/KXLogFile.h"
#include "media/ProDosFileTypes.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "platform/PlatformFiles.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr size_t kEntryLength = 39;
constexpr uint8_t kSubdirectoryStorage = 0xD;
// Blocks 0-21 (boot, volume directory, bitmap) belong to the volume's fixed layout.
constexpr uint16_t kFirstMovableBlock = 22;

// A 39-byte directory entry's fields (ProDOS 8 Technical Reference Manual, B.2.4).
struct Entry {
    explicit Entry(const uint8_t* e)
        : storage(e[0] >> 4), name(reinterpret_cast<const char*>(e + 1), e[0] & 0x0F), type(e[16]),
          key(uint16_t(e[17] | e[18] << 8)), blocksUsed(uint16_t(e[19] | e[20] << 8)),
          eof(uint32_t(e[21] | e[22] << 8 | e[23] << 16)),
          created(HostDateFromProDos(uint16_t(e[24] | e[25] << 8), e[26], e[27])), access(e[30]),
          aux(uint16_t(e[31] | e[32] << 8)),
          modified(HostDateFromProDos(uint16_t(e[33] | e[34] << 8), e[35], e[36]))
    {
    }
    bool IsFree() const { return storage == 0; }
    bool IsFile() const { return storage >= 1 && storage <= 3; }
    bool IsDirectory() const { return storage == kSubdirectoryStorage; }

    uint8_t storage;
    std::string name;
    uint8_t type;
    uint16_t key;
    uint16_t blocksUsed;
    uint32_t eof;
    int64_t created;
    uint8_t access;
    uint16_t aux;
    int64_t modified;
};

// A regular file opened for our change: our immutable substitute lifted and the owner
// given read and write, both put back afterwards.
class FileAccess {
public:
    explicit FileAccess(const std::string& path) : mPath(path)
    {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        mRegular = true;
        mPermissions = info.st_mode & 07777;
        mImmutable = PlatformFiles::IsImmutable(path);
        if (mImmutable)
            PlatformFiles::SetImmutable(path, false);
        chmod(path.c_str(), mPermissions | 0600);
    }
    ~FileAccess()
    {
        if (!mRegular)
            return;
        chmod(mPath.c_str(), mPermissions);
        if (mImmutable)
            PlatformFiles::SetImmutable(mPath, true);
    }
    FileAccess(const FileAccess&) = delete;
    FileAccess& operator=(const FileAccess&) = delete;

private:
    std::string mPath;
    bool mRegular = false;
    uint32_t mPermissions = 0;
    bool mImmutable = false;
};

int AttributeError(int error)
{
    return (error == EACCES || error == EROFS || error == ENOTSUP || error == EPERM) ? 7 : 11;
}

bool SetTimes(const std::string& path, int64_t modified)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(modified);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetCreated(const std::string& path, int64_t created)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(uint64_t(created) >> (56 - 8 * i));
    return PlatformFiles::SetAttribute(path, "quenby.created", std::string(bytes, 8));
}

std::optional<uint64_t> FileLength(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return uint64_t(info.st_size);
}

} // namespace

bool QNBVirtualProDosCatalog::IsValidProDosName(const std::string& name)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || name.size() > 15 || !letter(name[0]))
        return false;
    for (char c : name) {
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '.'))
            return false;
    }
    return true;
}

std::string QNBVirtualProDosCatalog::MakeHostName(const uint8_t* bytes, bool hasFileTypeAttribute)
{
    Entry entry(bytes);
    if (entry.IsDirectory() || (entry.IsFile() && hasFileTypeAttribute))
        return entry.name;
    if (!entry.IsFile()) {
        LogMessage("Failure to make OSX name for file with unsupported storage file type %d on ProDOS shared disk",
                   entry.storage);
        return entry.name;
    }
    for (const auto& known : kProDosExtensionTypes) {
        if (known.type == entry.type)
            return entry.name + "." + std::string(known.extension);
    }
    char extension[8];
    std::snprintf(extension, sizeof extension, ".$%02X", entry.type);
    return entry.name + extension;
}

int QNBVirtualProDosCatalog::InterpretDirectoryBlock(uint16_t block, QNBProDosDirectoryBlock* stored,
                                                     const uint8_t* written)
{
    uint8_t zeros[QNBProDosBlock::kSize] = {};
    if (!written)
        written = zeros;
    QNBProDosDirCatNode* directory = stored->GetNode();
    if (!directory)
        return 11;
    const uint8_t* old = stored->Data().data();
    bool keyBlock = old[0] == 0 && old[1] == 0;
    if (keyBlock && old[4] >= 0xF0 && written[4] >= 0xF0) {
        std::string oldName(reinterpret_cast<const char*>(old + 5), old[4] & 0x0F);
        std::string newName(reinterpret_cast<const char*>(written + 5), written[4] & 0x0F);
        if (oldName != newName) {
            if (int result = RenameVolume(newName))
                return result;
        }
    }
    for (size_t position = keyBlock ? 1 : 0; position < 13; ++position) {
        size_t at = 4 + kEntryLength * position;
        if (int result = CompareDirItems(directory, old + at, written + at))
            return result;
    }
    uint16_t oldNext = uint16_t(old[2] | old[3] << 8);
    uint16_t newNext = uint16_t(written[2] | written[3] << 8);
    if (oldNext == 0 && newNext != 0)
        return AppendDirectoryBlock(block, directory, newNext);
    return 0;
}

int QNBVirtualProDosCatalog::InterpretBitmapBlock(uint16_t block, QNBProDosBlock* stored, const uint8_t* written)
{
    auto* bitmap = dynamic_cast<QNBProDosInternalDataBlock*>(stored);
    if (!bitmap || !written)
        return 11;
    uint32_t first = uint32_t((block - kFirstBitmapBlock) % kBitmapBlocks) * 4096;
    const uint8_t* old = bitmap->Data().data();
    for (uint32_t byte = 0; byte < QNBProDosBlock::kSize; ++byte) {
        uint8_t freed = written[byte] & uint8_t(~old[byte]);
        for (int bit = 7; bit >= 0 && freed; --bit) {
            uint32_t number = first + byte * 8 + uint32_t(7 - bit);
            if ((freed >> bit) & 1 && number >= kFirstMovableBlock && number < 65536)
                mVolume->RemoveBlock(uint16_t(number));
        }
    }
    BitmapChanged();
    return 0;
}

int QNBVirtualProDosCatalog::CompareDirItems(QNBProDosDirCatNode* directory, const uint8_t* oldBytes,
                                             const uint8_t* newBytes)
{
    Entry oldEntry(oldBytes), newEntry(newBytes);
    auto supported = [](const Entry& e) { return e.storage <= 3 || e.storage == kSubdirectoryStorage; };
    if (!supported(oldEntry) || !supported(newEntry)) {
        LogMessage("QNBVirtualProDosCatalog::CompareDirItems was called with unsupported storage type. Existing item "
                   "has storage type=%d; new item has storage type=%d",
                   oldEntry.storage, newEntry.storage);
        return 11;
    }
    if (oldEntry.IsFree() && newEntry.IsFree())
        return 0;
    // Host items inside the locked folder can be looked at only while it is open.
    QNBProDosFolderAccess access(mVolume);
    if (oldEntry.IsFree()) {
        if (!IsValidProDosName(newEntry.name))
            return 11;
        return newEntry.IsFile() ? CreateFile(directory, newBytes) : CreateDirectory(directory, newBytes);
    }
    if (newEntry.IsFree())
        return DeleteFile(directory, oldBytes);
    if (std::memcmp(oldBytes, newBytes, kEntryLength) == 0 && !newEntry.IsFile())
        return 0;
    if (oldEntry.name != newEntry.name || oldEntry.type != newEntry.type) {
        if (int result = RenameCatalogNode(directory, oldBytes, newBytes))
            return result;
    }
    // The item itself, wherever its host name came from (the walk keeps host names as
    // they were; only items renamed here carry names made from their entries).
    QNBProDosCatalogNode* child = directory->FindChild(newEntry.name);
    if (!child)
        return 11;
    std::string path = child->GetHostPath();
    auto* file = dynamic_cast<QNBProDosFileCatNode*>(child);
    if (oldEntry.type != newEntry.type && file) {
        if (int result = SetFileType(path, newEntry.type))
            return result;
        file->SetFileType(newEntry.type);
    }
    if (oldEntry.storage != newEntry.storage ||
        (newEntry.IsFile() && (oldEntry.key != newEntry.key || oldEntry.blocksUsed != newEntry.blocksUsed))) {
        if (int result = RelinkFile(directory, newBytes))
            return result;
    }
    // The host file takes the entry's length whenever the two differ: whole-block writes
    // may have left it longer.
    if (auto length = FileLength(path); file && newEntry.IsFile() && length && *length != newEntry.eof) {
        if (int result = SetEndOfFile(path, newEntry.eof))
            return result;
    }
    if (oldEntry.access != newEntry.access) {
        if (int result = SetPosixPermissionsAccordingToAccessCode(path, newEntry.access))
            return result;
    }
    if (oldEntry.aux != newEntry.aux && !newEntry.IsDirectory()) {
        if (int result = SetAuxType(path, newEntry.aux))
            return result;
    }
    if (oldEntry.created != newEntry.created) {
        if (int result = SetCreationDate(path, newEntry.created))
            return result;
    }
    if (oldEntry.modified != newEntry.modified) {
        if (int result = SetModificationDate(path, newEntry.modified))
            return result;
    }
    return 0;
}

int QNBVirtualProDosCatalog::CreateFile(QNBProDosDirCatNode* directory, const uint8_t* bytes)
{
    Entry entry(bytes);
    if (!mVolume->FindUnknownBlock(entry.key))
        return QNBBlockVolume::kUnsupported;
    if (directory->FindChild(entry.name))
        return 11;
    QNBProDosFolderAccess access(mVolume);
    std::string path = directory->GetHostPath() + "/" + MakeHostName(bytes, false);
    // Never over an existing item, never through a link.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return 7;
    uint8_t zeros[QNBProDosBlock::kSize] = {};
    bool ok = pwrite(fd, zeros, sizeof zeros, 0) == ssize_t(sizeof zeros);
    close(fd);
    if (!ok)
        return 7;
    SetCreated(path, entry.created);
    SetTimes(path, entry.modified);
    if (entry.aux != 0) {
        if (int result = SetAuxType(path, entry.aux))
            return result;
    }
    auto node = std::make_unique<QNBProDosFileCatNode>(entry.name, path, entry.key, entry.type, mVolume);
    node->SetPendingEOF(entry.eof);
    QNBProDosFileCatNode* file = node.get();
    directory->AppendChild(std::move(node));
    return LinkFileBlocks(bytes, file);
}

int QNBVirtualProDosCatalog::CreateDirectory(QNBProDosDirCatNode* directory, const uint8_t* bytes)
{
    Entry entry(bytes);
    if (directory->FindChild(entry.name))
        return 11;
    if (entry.key < kFirstMovableBlock)
        return 11;
    if (!mVolume->FindUnknownBlock(entry.key)) {
        if (mVolume->FindBlock(entry.key))
            return 11;
        if (int result = mVolume->StoreUnknownBlock(entry.key, nullptr))
            return result;
    }
    QNBProDosFolderAccess access(mVolume);
    std::string hostName = MakeHostName(bytes, false);
    std::string path = directory->GetHostPath() + "/" + hostName;
    if (mkdir(path.c_str(), 0755) != 0)
        return 7;
    SetCreated(path, entry.created);
    SetTimes(path, entry.modified);
    auto node = std::make_unique<QNBProDosDirCatNode>(entry.name, hostName, std::vector<uint16_t>{entry.key},
                                                      QNBFileAttributes::Read(path), mVolume);
    QNBProDosDirCatNode* folder = node.get();
    directory->AppendChild(std::move(node));
    QNBProDosUnknownBlock* unknown = mVolume->FindUnknownBlock(entry.key);
    mVolume->ReplaceBlock(entry.key, std::make_unique<QNBProDosDirectoryBlock>(unknown->Data().data(), folder));
    return 0;
}

void QNBVirtualProDosCatalog::ForgetBlocksOf(const QNBProDosCatalogNode* node)
{
    auto* folder = dynamic_cast<const QNBProDosDirCatNode*>(node);
    std::vector<uint16_t> forget;
    for (const auto& [number, block] : mVolume->Blocks()) {
        const QNBProDosCatalogNode* owner = nullptr;
        if (auto* data = dynamic_cast<QNBProDosFileDataBlock*>(block.get()))
            owner = data->GetNode();
        else if (auto* directory = dynamic_cast<QNBProDosDirectoryBlock*>(block.get()))
            owner = directory->GetNode();
        if (owner && (owner == node || (folder && folder->Contains(owner))))
            forget.push_back(number);
    }
    for (uint16_t number : forget)
        mVolume->StoreUnknownBlock(number, nullptr);
}

int QNBVirtualProDosCatalog::DeleteFile(QNBProDosDirCatNode* directory, const uint8_t* oldBytes)
{
    Entry entry(oldBytes);
    QNBProDosFolderAccess access(mVolume);
    QNBProDosCatalogNode* child = directory->FindChild(entry.name);
    if (!child) {
        LogMessage("QNBVirtualProDosCatalog::DeleteFile couldn't determine OSX name");
        return 11;
    }
    std::string path = child->GetHostPath();
    const bool immutable = PlatformFiles::IsImmutable(path);
    if (immutable)
        PlatformFiles::SetImmutable(path, false);
    // A file that no trash takes stays, and so does its entry: the delete fails rather than
    // lose the file or put it anywhere else.
    if (!PlatformFiles::MoveToTrash(path)) {
        const int error = errno;
        if (immutable)
            PlatformFiles::SetImmutable(path, true);
        LogMessage("QNBVirtualProDosCatalog::DeleteFile couldn't move \"%s\" to the Trash: %s", path.c_str(),
                   std::strerror(error));
        return 7;
    }
    ForgetBlocksOf(child);
    directory->RemoveChild(entry.name);
    return 0;
}

int QNBVirtualProDosCatalog::RenameCatalogNode(QNBProDosDirCatNode* directory, const uint8_t* oldBytes,
                                               const uint8_t* newBytes)
{
    Entry oldEntry(oldBytes), newEntry(newBytes);
    if (!IsValidProDosName(newEntry.name))
        return 11;
    QNBProDosFolderAccess access(mVolume);
    QNBProDosCatalogNode* child = directory->FindChild(oldEntry.name);
    if (!child) {
        LogMessage("QNBVirtualProDosCatalog::RenameCatalogNode couldn't determine existing OSX name");
        return 11;
    }
    if (newEntry.name != oldEntry.name && directory->FindChild(newEntry.name))
        return 11;
    std::string oldPath = child->GetHostPath();
    std::string newHostName = MakeHostName(newBytes, HasFileTypeAttribute(oldPath));
    std::string newPath = directory->GetHostPath() + "/" + newHostName;
    if (newPath != oldPath) {
        FileAccess file(oldPath);
        // Never over another item: a refused move leaves catalog and host apart, so it fails.
        if (!PlatformFiles::RenameNoReplace(oldPath, newPath))
            return 7;
    }
    directory->RenameChild(oldEntry.name, newEntry.name, newHostName);
    return 0;
}

int QNBVirtualProDosCatalog::RenameVolume(const std::string& name)
{
    if (!IsValidProDosName(name) || !mRoot)
        return 11;
    QNBProDosFolderAccess access(mVolume);
    std::string oldPath = mVolume->GetFullPath();
    while (oldPath.size() > 1 && oldPath.back() == '/')
        oldPath.pop_back();
    auto slash = oldPath.rfind('/');
    std::string newPath = (slash == std::string::npos ? std::string() : oldPath.substr(0, slash + 1)) + name;
    if (!PlatformFiles::RenameNoReplace(oldPath, newPath))
        return 7;
    mRoot->SetNames(name, name);
    mVolume->SetFullPath(newPath);
    mVolume->NotifyRenamed();
    return 0;
}

int QNBVirtualProDosCatalog::AppendDirectoryBlock(uint16_t previous, QNBProDosDirCatNode* directory, uint16_t block)
{
    if (block < kFirstMovableBlock)
        return 11;
    if (QNBProDosUnknownBlock* unknown = mVolume->FindUnknownBlock(block)) {
        // No ProDOS directory has this many blocks waiting in a chain.
        constexpr int kMaxAppendDepth = 64;
        if (mAppendDepth >= kMaxAppendDepth)
            return 11;
        std::array<uint8_t, QNBProDosBlock::kSize> written = unknown->Data();
        uint8_t data[QNBProDosBlock::kSize] = {};
        std::memcpy(data, written.data(), 4);
        auto replacement = std::make_unique<QNBProDosDirectoryBlock>(data, directory);
        QNBProDosDirectoryBlock* added = replacement.get();
        mVolume->ReplaceBlock(block, std::move(replacement));
        directory->AppendBlock(block);
        ++mAppendDepth;
        int result = InterpretDirectoryBlock(block, added, written.data());
        --mAppendDepth;
        if (result == 0) {
            if (auto* current = dynamic_cast<QNBProDosDirectoryBlock*>(mVolume->FindBlock(block)))
                current->SetBlockData(written.data());
        }
        return 0;
    }
    if (mVolume->FindBlock(block))
        return 11;
    uint8_t data[QNBProDosBlock::kSize] = {};
    data[0] = uint8_t(previous);
    data[1] = uint8_t(previous >> 8);
    mVolume->ReplaceBlock(block, std::make_unique<QNBProDosDirectoryBlock>(data, directory));
    directory->AppendBlock(block);
    return 0;
}

int QNBVirtualProDosCatalog::RelinkFile(QNBProDosDirCatNode* directory, const uint8_t* bytes)
{
    Entry entry(bytes);
    if (!entry.IsFile())
        return 0;
    auto* file = dynamic_cast<QNBProDosFileCatNode*>(directory->FindChild(entry.name));
    if (!file)
        return 0;
    QNBProDosFolderAccess access(mVolume);
    return LinkFileBlocks(bytes, file);
}

int QNBVirtualProDosCatalog::LinkFileBlocks(const uint8_t* bytes, QNBProDosFileCatNode* node)
{
    Entry entry(bytes);
    unsigned linked = 0;
    switch (entry.storage) {
    case 1:
        return LinkDataBlock(entry.key, node, 0);
    case 2:
        return LinkIndexBlock(entry.key, node, 0, linked);
    case 3:
        return LinkMasterIndexBlock(entry.key, node);
    default:
        return 0;
    }
}

int QNBVirtualProDosCatalog::LinkDataBlock(uint16_t block, QNBProDosFileCatNode* node, uint32_t offset)
{
    QNBProDosBlock* object = mVolume->FindBlock(block);
    if (!object || dynamic_cast<QNBProDosFileDataBlock*>(object))
        return 0;
    if (block < kFirstMovableBlock || offset > QNBProDosFileCatNode::kMaxSize)
        return 11;
    uint8_t data[QNBProDosBlock::kSize];
    object->GetBlockData(data);
    auto replacement = std::make_unique<QNBProDosFileDataBlock>(node, offset);
    QNBProDosFileDataBlock* linked = replacement.get();
    mVolume->ReplaceBlock(block, std::move(replacement));
    return linked->SetBlockData(data) == 0 ? 0 : 7;
}

int QNBVirtualProDosCatalog::LinkIndexBlock(uint16_t block, QNBProDosFileCatNode* node, uint32_t base,
                                            unsigned& linked)
{
    linked = 0;
    QNBProDosBlock* object = mVolume->FindBlock(block);
    if (!object)
        return 0;
    if (block < kFirstMovableBlock)
        return 11;
    auto* index = dynamic_cast<QNBProDosIndexBlock*>(object);
    if (!index || index->GetType() != kProDosIndexBlock) {
        uint8_t data[QNBProDosBlock::kSize];
        object->GetBlockData(data);
        auto replacement = std::make_unique<QNBProDosIndexBlock>(data);
        index = replacement.get();
        mVolume->ReplaceBlock(block, std::move(replacement));
    }
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t pointer = index->GetPointer(i);
        if (pointer == 0)
            break;
        if (pointer == block)
            return 11;
        if (int result = LinkDataBlock(pointer, node, base + i * 512))
            return result;
        ++linked;
    }
    return 0;
}

int QNBVirtualProDosCatalog::LinkMasterIndexBlock(uint16_t block, QNBProDosFileCatNode* node)
{
    QNBProDosBlock* object = mVolume->FindBlock(block);
    if (!object)
        return 0;
    if (block < kFirstMovableBlock)
        return 11;
    auto* master = dynamic_cast<QNBProDosMasterIndexBlock*>(object);
    if (!master) {
        uint8_t data[QNBProDosBlock::kSize];
        object->GetBlockData(data);
        auto replacement = std::make_unique<QNBProDosMasterIndexBlock>(data);
        master = replacement.get();
        mVolume->ReplaceBlock(block, std::move(replacement));
    }
    uint32_t offset = 0;
    for (unsigned i = 0; i < 128; ++i) {
        uint16_t pointer = master->GetPointer(i);
        if (pointer == 0)
            break;
        if (pointer == block)
            return 11;
        unsigned linked = 0;
        if (int result = LinkIndexBlock(pointer, node, offset, linked))
            return result;
        offset += 512 * linked;
    }
    return 0;
}

bool QNBVirtualProDosCatalog::HasFileTypeAttribute(const std::string& path)
{
    QNBProDosFolderAccess access(mVolume);
    auto value = PlatformFiles::GetAttribute(path, "prodos.FileType", 2);
    return value && value->size() == 1;
}

int QNBVirtualProDosCatalog::SetFileType(const std::string& path, uint8_t type)
{
    QNBProDosFolderAccess access(mVolume);
    FileAccess file(path);
    // A type kept in the name's extension has no attribute; its new type came with the
    // new name.
    if (!PlatformFiles::GetAttribute(path, "prodos.FileType", 2))
        return 0;
    std::string value(1, char(type));
    if (setxattr(path.c_str(), "user.prodos.FileType", value.data(), 1, XATTR_REPLACE) == 0)
        return 0;
    int error = errno;
    if (error == ENODATA)
        return 0;
    LogMessage("Internal error updating extended attribute %s on file \"%s\"", "prodos.FileType", path.c_str());
    return AttributeError(error);
}

int QNBVirtualProDosCatalog::SetEndOfFile(const std::string& path, uint32_t eof)
{
    QNBProDosFolderAccess access(mVolume);
    FileAccess file(path);
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 7;
    bool ok = ftruncate(fd, off_t(eof)) == 0;
    close(fd);
    return ok ? 0 : 7;
}

int QNBVirtualProDosCatalog::SetPosixPermissionsAccordingToAccessCode(const std::string& path, uint8_t access)
{
    QNBProDosFolderAccess folder(mVolume);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    if (PlatformFiles::IsImmutable(path) && !PlatformFiles::SetImmutable(path, false)) {
        LogMessage("SetPosixPermissionsAccordingToAccessCode couldn't get file attributes");
        return 11;
    }
    if (lstat(path.c_str(), &info) != 0)
        return 11;
    uint32_t permissions = info.st_mode & 07777;
    permissions = (access & 0x02) ? (permissions | 0200) : (permissions & ~0222u);
    if (chmod(path.c_str(), permissions) != 0)
        return 7;
    // ProDOS's LOCK clears destroy, rename and write: our immutable substitute.
    if (!(access & 0xC0) && !PlatformFiles::SetImmutable(path, true))
        return 7;
    return 0;
}

int QNBVirtualProDosCatalog::SetAuxType(const std::string& path, uint16_t aux)
{
    QNBProDosFolderAccess folder(mVolume);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return 7;
        close(fd);
    } else if (S_ISLNK(info.st_mode)) {
        return 7;
    }
    FileAccess file(path);
    char value[2] = {char(aux & 0xFF), char(aux >> 8)};
    if (setxattr(path.c_str(), "user.prodos.AuxType", value, 2, 0) == 0)
        return 0;
    return AttributeError(errno);
}

int QNBVirtualProDosCatalog::SetCreationDate(const std::string& path, int64_t seconds)
{
    QNBProDosFolderAccess folder(mVolume);
    FileAccess file(path);
    return SetCreated(path, seconds) ? 0 : 7;
}

int QNBVirtualProDosCatalog::SetModificationDate(const std::string& path, int64_t seconds)
{
    QNBProDosFolderAccess folder(mVolume);
    FileAccess file(path);
    return SetTimes(path, seconds) ? 0 : 7;
}
