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

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <map>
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

// ProDOS without a clock dates what it writes 0: the host's own time of the write stays.
bool SetTimes(const std::string& path, int64_t modified)
{
    if (modified == 0)
        return true;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(modified);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetCreated(const std::string& path, int64_t created)
{
    if (created == 0)
        return true;
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(uint64_t(created) >> (56 - 8 * i));
    return PlatformFiles::SetAttribute(path, "quenby.created", std::string(bytes, 8));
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
    // ProDOS writes a whole block for any one of its entries, so an entry often comes
    // unchanged. That of a file still open may then have half its new content pending
    // behind it: a shorter SAVE writes its data, then the unchanged entry as it cuts the
    // file, and only then the new end. A file is written when its own entry changes, as
    // ProDOS closes or flushes it, and at the ejection.
    if (std::memcmp(oldBytes, newBytes, kEntryLength) == 0)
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
        if (int result = ChangeFileType(file, newEntry.type))
            return result;
    }
    Claimed claimed;
    if (oldEntry.storage != newEntry.storage ||
        (newEntry.IsFile() && (oldEntry.key != newEntry.key || oldEntry.blocksUsed != newEntry.blocksUsed))) {
        if (int result = RelinkFile(directory, newBytes, claimed)) {
            ReleaseBlocks(claimed);
            return result;
        }
    }
    // The entry that changes closes (or flushes) the file: its content is complete, when
    // ProDOS wrote any (it writes a smaller end before the data it covers).
    if (file && newEntry.IsFile()) {
        if (int result = CloseFile(file, newEntry.eof, claimed, oldEntry.eof != newEntry.eof))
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
        // A file's date goes to the host with the content it dates, or not at all: a save
        // that fails leaves the file's time as it was.
        if (file && newEntry.IsFile())
            file->HoldModificationDate(newEntry.modified);
        else if (int result = SetModificationDate(path, newEntry.modified))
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
    // Made empty, never over an existing item, never through a link; the blocks ProDOS
    // wrote for it take its place whole (WriteFile), or it goes again.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        mVolume->NoteHostFailure(path, errno);
        return 7;
    }
    close(fd);
    SetCreated(path, entry.created);
    auto node = std::make_unique<QNBProDosFileCatNode>(entry.name, path, entry.key, entry.type, mVolume);
    QNBProDosFileCatNode* file = node.get();
    file->SetTextForm(QNBProDosFileCatNode::TextForm::LineFeeds);
    directory->AppendChild(std::move(node));
    Claimed claimed;
    int result = entry.aux != 0 ? SetAuxType(path, entry.aux) : 0;
    if (result == 0)
        result = LinkFileBlocks(bytes, file, claimed);
    if (result == 0)
        result = CloseFile(file, entry.eof, claimed, true);
    if (result != 0) {
        // A file that could not be written leaves nothing behind: no host file, no node,
        // and its blocks hold what ProDOS wrote, unclaimed, for ProDOS to try again.
        ReleaseBlocks(claimed);
        directory->RemoveChild(entry.name);
        unlink(path.c_str());
        return result;
    }
    file->HoldModificationDate(entry.modified);
    return 0;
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
    if (mkdir(path.c_str(), 0755) != 0) {
        mVolume->NoteHostFailure(path, errno);
        return 7;
    }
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

int QNBVirtualProDosCatalog::ChangeFileType(QNBProDosFileCatNode* file, uint8_t type)
{
    const bool wasText = file->GetFileType() == kProDosTextType, isText = type == kProDosTextType;
    if (wasText == isText) {
        file->SetFileType(type);
        return 0;
    }
    QNBProDosFolderAccess access(mVolume);
    const std::string path = file->GetHostPath();
    std::vector<uint8_t> content;
    int error = 0;
    if (!QNBProDosSharedDisk::ReadHostFile(path, content, error)) {
        mVolume->NoteHostFailure(path, error);
        return 7;
    }
    const bool lineFeed = std::find(content.begin(), content.end(), kLineFeedByte) != content.end();
    if (isText) {
        // The host file holds the bytes as ProDOS wrote them: kept so, marked where only the
        // mark can tell (a line feed and no return).
        file->SetFileType(type);
        const bool returns = std::find(content.begin(), content.end(), kReturnByte) != content.end();
        file->SetTextForm(lineFeed || returns ? QNBProDosFileCatNode::TextForm::AsWritten
                                              : QNBProDosFileCatNode::TextForm::LineFeeds);
        if (lineFeed) {
            FileAccess access(path);
            PlatformFiles::SetAttribute(path, QNBProDosFileCatNode::kRawTextAttribute, "1");
        }
        return 0;
    }
    // Text kept with line feeds for its returns: a file of another type reads its bytes as
    // they are, so the host file takes the returns back.
    if (!file->TranslatesReturns() || !lineFeed) {
        file->SetFileType(type);
        return 0;
    }
    file->HostToProDos(content.data(), content.size());
    error = file->ChangedOnHost() ? ESTALE : mVolume->WriteHostFile(path, content);
    if (error) {
        mVolume->NoteHostFailure(path, error);
        return 7;
    }
    file->Restamp();
    file->SetFileType(type);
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
        mVolume->NoteHostFailure(path, error);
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
        if (!PlatformFiles::RenameNoReplace(oldPath, newPath)) {
            mVolume->NoteHostFailure(newPath, errno);
            return 7;
        }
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
    if (!PlatformFiles::RenameNoReplace(oldPath, newPath)) {
        mVolume->NoteHostFailure(newPath, errno);
        return 7;
    }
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

int QNBVirtualProDosCatalog::RelinkFile(QNBProDosDirCatNode* directory, const uint8_t* bytes, Claimed& claimed)
{
    Entry entry(bytes);
    if (!entry.IsFile())
        return 0;
    auto* file = dynamic_cast<QNBProDosFileCatNode*>(directory->FindChild(entry.name));
    if (!file)
        return 0;
    QNBProDosFolderAccess access(mVolume);
    return LinkFileBlocks(bytes, file, claimed);
}

int QNBVirtualProDosCatalog::LinkFileBlocks(const uint8_t* bytes, QNBProDosFileCatNode* node, Claimed& claimed)
{
    Entry entry(bytes);
    switch (entry.storage) {
    case 1:
        return LinkDataBlock(entry.key, node, 0, claimed);
    case 2:
        return LinkIndexBlock(entry.key, node, 0, claimed);
    case 3:
        return LinkMasterIndexBlock(entry.key, node, claimed);
    default:
        return 0;
    }
}

int QNBVirtualProDosCatalog::LinkDataBlock(uint16_t block, QNBProDosFileCatNode* node, uint32_t offset,
                                           Claimed& claimed)
{
    QNBProDosBlock* object = mVolume->FindBlock(block);
    if (!object)
        return 0;
    auto* data = dynamic_cast<QNBProDosFileDataBlock*>(object);
    if (data && data->GetNode() == node && data->GetOffset() == offset)
        return 0;
    if (block < kFirstMovableBlock || offset > QNBProDosFileCatNode::kMaxSize)
        return 11;
    // What the block holds becomes the file's, pending: for a block of another file (one
    // ProDOS freed and took again before it wrote the bitmap) that is what ProDOS wrote
    // to it since, which never reaches the other file.
    uint8_t bytes[QNBProDosBlock::kSize];
    object->GetBlockData(bytes);
    auto replacement = std::make_unique<QNBProDosFileDataBlock>(node, offset);
    replacement->SetBlockData(bytes);
    mVolume->ReplaceBlock(block, std::move(replacement));
    claimed.push_back(block);
    return 0;
}

// Pointer i of an index block is the file's block i under it, and a zero pointer a block
// ProDOS never wrote (a sparse file reads zeros there): the blocks after a hole are the
// file's all the same, at their own offsets (ProDOS 8 Technical Reference Manual, B.3).
int QNBVirtualProDosCatalog::LinkIndexBlock(uint16_t block, QNBProDosFileCatNode* node, uint32_t base,
                                            Claimed& claimed)
{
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
        claimed.push_back(block);
    }
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t pointer = index->GetPointer(i);
        if (pointer == 0)
            continue;
        if (pointer == block)
            return 11;
        if (int result = LinkDataBlock(pointer, node, base + i * QNBProDosBlock::kSize, claimed))
            return result;
    }
    return 0;
}

int QNBVirtualProDosCatalog::LinkMasterIndexBlock(uint16_t block, QNBProDosFileCatNode* node, Claimed& claimed)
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
        claimed.push_back(block);
    }
    // Index block i covers the file's 128 KB from i x 131072; a ProDOS end has 24 bits, so
    // the first 128 pointers are all a file can have.
    constexpr uint32_t kIndexSpan = 256 * QNBProDosBlock::kSize;
    for (unsigned i = 0; i < 128; ++i) {
        uint16_t pointer = master->GetPointer(i);
        if (pointer == 0)
            continue;
        if (pointer == block)
            return 11;
        if (int result = LinkIndexBlock(pointer, node, i * kIndexSpan, claimed))
            return result;
    }
    return 0;
}

void QNBVirtualProDosCatalog::ReleaseBlocks(const Claimed& claimed)
{
    for (uint16_t number : claimed) {
        QNBProDosBlock* block = mVolume->FindBlock(number);
        if (!block || mVolume->FindUnknownBlock(number))
            continue;
        uint8_t data[QNBProDosBlock::kSize];
        block->GetBlockData(data);
        mVolume->StoreUnknownBlock(number, data);
    }
}

QNBVirtualProDosCatalog::ContentWrite QNBVirtualProDosCatalog::WriteContent(QNBProDosFileCatNode* node,
                                                                             uint32_t eof, bool onlyNewData)
{
    QNBProDosFolderAccess access(mVolume);
    const std::string path = node->GetHostPath();
    std::vector<QNBProDosFileDataBlock*> blocks;
    bool pending = false, lost = false;
    for (const auto& [number, block] : mVolume->Blocks()) {
        auto* data = dynamic_cast<QNBProDosFileDataBlock*>(block.get());
        if (!data || data->GetNode() != node)
            continue;
        blocks.push_back(data);
        const std::optional<uint32_t> unwritten = data->FirstUnwritten();
        pending = pending || (unwritten && *unwritten < eof);
        lost = lost || (data->IsLost() && data->GetOffset() < eof);
    }
    ContentWrite write;
    std::vector<uint8_t> old;
    if (!QNBProDosSharedDisk::ReadHostFile(path, old, write.error))
        return write;
    if (!pending && old.size() == eof)
        return write;
    // Never zeros where ProDOS wrote a block whose bytes were given up: the new end came
    // with bytes that never arrived.
    if (lost) {
        write.error = ENODATA;
        write.lost = true;
        return write;
    }
    // The file as ProDOS has it: the host file's bytes, the blocks written since and zeros
    // where ProDOS wrote no block (a file it made longer without writing, a sparse file).
    const bool translated = node->TranslatesReturns();
    node->HostToProDos(old.data(), old.size());
    std::vector<uint8_t> content = old;
    content.resize(eof, 0);
    bool newData = false;
    for (const QNBProDosFileDataBlock* block : blocks) {
        const auto* bytes = block->GetPending();
        if (!bytes || block->GetOffset() >= eof)
            continue;
        const size_t offset = block->GetOffset(), length = std::min<size_t>(QNBProDosBlock::kSize, eof - offset);
        std::memcpy(content.data() + offset, bytes->data(), length);
        for (size_t i = 0; i < length && !newData; ++i)
            newData = (*bytes)[i] != (offset + i < old.size() ? old[offset + i] : 0);
    }
    if (onlyNewData && !newData) {
        write.held = content != old;
        return write;
    }
    // Content equal to the old one is in the host file already (ProDOS wrote a block again
    // as it was): nothing to write.
    if (content != old) {
        // Another program's change is never written over: the host file keeps it.
        if (node->ChangedOnHost()) {
            write.error = ESTALE;
            return write;
        }
        // A line feed ProDOS wrote into text the host keeps with line feeds would come back
        // as a return: the file is kept as ProDOS wrote it from now on, and marked so.
        const bool lineFeed = node->GetFileType() == kProDosTextType &&
                              std::find(content.begin(), content.end(), kLineFeedByte) != content.end();
        if (translated && lineFeed)
            node->SetTextForm(QNBProDosFileCatNode::TextForm::AsWritten);
        std::vector<uint8_t> hostContent = content;
        node->ProDosToHost(hostContent);
        write.error = mVolume->WriteHostFile(path, hostContent, &write.damaged);
        if (write.error && !write.damaged && translated)
            node->SetTextForm(QNBProDosFileCatNode::TextForm::LineFeeds);
        if (!write.error || write.damaged)
            node->Restamp();
        if (write.error)
            return write;
        if (lineFeed) {
            FileAccess file(path);
            PlatformFiles::SetAttribute(path, QNBProDosFileCatNode::kRawTextAttribute, "1");
        }
    }
    for (QNBProDosFileDataBlock* block : blocks) {
        if (block->GetOffset() < eof)
            block->Written(eof - block->GetOffset());
    }
    node->HoldContent(false);
    return write;
}

int QNBVirtualProDosCatalog::CloseFile(QNBProDosFileCatNode* node, uint32_t eof, const Claimed& claimed,
                                       bool endChanged)
{
    const ContentWrite write = WriteContent(node, eof, true);
    // What is held goes to the host as soon as ProDOS is done with the file; an end that
    // ProDOS did not change is no content of its own (the host file may have another
    // length if another program changed it).
    if (write.held && endChanged) {
        node->HoldContent(true);
        mVolume->HeldWritesChanged();
    }
    if (!write.error)
        return 0;
    const std::string path = node->GetHostPath();
    if (write.damaged) {
        // The host file holds neither content now, so ProDOS's is kept, to be written
        // whole as soon as the host lets it, and the user is told that the file is damaged.
        mVolume->NoteHeldWriteFailure({path, write.error, true});
        mVolume->HeldWritesChanged();
        return 0;
    }
    // ProDOS closing again, without its data, a file whose close failed: the same failure.
    if (write.lost)
        mVolume->NoteFailureLoggedAlready();
    else
        mVolume->NoteHostFailure(path, write.error);
    // A close that fails leaves the file as it was: the blocks ProDOS wrote for its new
    // content are given up (it was told of the failure), so that none of them can reach
    // the file later under its old end, a mix of the two.
    for (const auto& [number, block] : mVolume->Blocks()) {
        auto* data = dynamic_cast<QNBProDosFileDataBlock*>(block.get());
        if (data && data->GetNode() == node && data->GetPending() &&
            std::find(claimed.begin(), claimed.end(), number) == claimed.end())
            data->GiveUp();
    }
    ReleaseBlocks(claimed);
    return 7;
}

void QNBVirtualProDosCatalog::WriteHeldFiles(std::vector<QNBWriteBackFailure>& failures)
{
    if (!mRoot)
        return;
    QNBProDosFolderAccess access(mVolume);
    // The first byte of each file that ProDOS wrote and its host file does not have.
    std::map<const QNBProDosFileCatNode*, uint32_t> unwritten;
    for (const auto& [number, block] : mVolume->Blocks()) {
        auto* data = dynamic_cast<QNBProDosFileDataBlock*>(block.get());
        const std::optional<uint32_t> first = data ? data->FirstUnwritten() : std::nullopt;
        if (!first)
            continue;
        auto [known, added] = unwritten.emplace(data->GetNode(), *first);
        if (!added)
            known->second = std::min(known->second, *first);
    }
    // ProDOS's own entries say what each file is: its end and its date.
    std::vector<QNBProDosDirCatNode*> folders{mRoot.get()};
    while (!folders.empty()) {
        QNBProDosDirCatNode* folder = folders.back();
        folders.pop_back();
        for (const auto& child : folder->GetChildren()) {
            if (auto* subfolder = dynamic_cast<QNBProDosDirCatNode*>(child.get()))
                folders.push_back(subfolder);
        }
        const std::vector<uint16_t>& chain = folder->GetBlocks();
        for (size_t k = 0; k < chain.size(); ++k) {
            auto* directory = dynamic_cast<QNBProDosDirectoryBlock*>(mVolume->FindBlock(chain[k]));
            if (!directory)
                continue;
            for (size_t position = k == 0 ? 1 : 0; position < 13; ++position) {
                const Entry entry(directory->Data().data() + 4 + kEntryLength * position);
                auto* file = entry.IsFile() ? dynamic_cast<QNBProDosFileCatNode*>(folder->FindChild(entry.name))
                                            : nullptr;
                if (!file)
                    continue;
                const auto first = unwritten.find(file);
                WriteHeldFile(file, entry.eof, first != unwritten.end() && first->second < entry.eof, failures);
            }
        }
    }
}

void QNBVirtualProDosCatalog::WriteHeldFile(QNBProDosFileCatNode* file, uint32_t eof, bool pending,
                                            std::vector<QNBWriteBackFailure>& failures)
{
    const std::string path = file->GetHostPath();
    if (pending || file->IsContentHeld()) {
        const ContentWrite write = WriteContent(file, eof, false);
        if (write.error) {
            failures.push_back({path, write.error, write.damaged});
            return;
        }
        file->HoldContent(false);
    }
    const std::optional<int64_t> modified = file->GetHeldModificationDate();
    if (!modified)
        return;
    // A file another program changed since keeps its own time with its own content.
    if (file->ChangedOnHost()) {
        file->HoldModificationDate(std::nullopt);
        return;
    }
    int error = 0;
    {
        FileAccess access(path);
        if (!SetTimes(path, *modified))
            error = errno;
    }
    if (error) {
        failures.push_back({path, error});
        return;
    }
    file->Restamp();
    file->HoldModificationDate(std::nullopt);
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
