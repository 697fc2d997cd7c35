/*
 * Models a host folder as a tree of catalog nodes and turns that tree into ProDOS directory, index
 * and data blocks. A directory node owns its children, while parent and volume are plain pointers.
 * BuildBlocks walks down from a directory: it has a child write its entry, then build its own
 * blocks, and hands the results to the volume. Nodes must have their block numbers before that
 * walk, because entries and headers quote them. File nodes also keep a stamp of the host file to
 * notice outside changes, and settle how line ends are converted for text files.
 */
#include "media/QNBProDosCatalogNode.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/ProDosFileTypes.h"
#include "media/QNBProDosAccessGuide.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBProDosStreamObjects.h"
#include "media/QNBStreamFactory.h"
#include "media/QNBVirtualProDosCatalog.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

constexpr size_t kEntriesPerBlock = 13;
constexpr uint8_t kDirectoryFileType = 0x0F;

// Stores the low byte first, as ProDOS does, and drops anything above 16 bits.
void Put16(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

// Fills bytes 24 to 27 with the creation date and time and bytes 33 to 36 with the modification
// date and time. The minute and hour variables are reused, so the first pair has to be stored
// before the second ProDosDate call overwrites it.
void PutDates(uint8_t* entry, const QNBFileAttributes& attributes)
{
    uint8_t minute = 0, hour = 0;
    Put16(entry + 24, ProDosDate(attributes.created, minute, hour));
    entry[26] = minute;
    entry[27] = hour;
    Put16(entry + 33, ProDosDate(attributes.modified, minute, hour));
    entry[35] = minute;
    entry[36] = hour;
}

// A stored host name becomes a path component: nothing that leaves the folder.
bool IsSafeHostName(const std::string& name)
{
    // An embedded zero byte would cut the path short at the C calls, so that the name checked and
    // the file opened would differ.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<QNBProDosFileCatNode::HostStamp> StampOf(const std::string& path)
{
    struct stat info;
    // lstat describes a link itself and not its target, so replacing a file by a link shows up as
    // a change.
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return QNBProDosFileCatNode::HostStamp{uint64_t(info.st_ino), uint64_t(info.st_size),
                                           int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec)};
}

// A lossy 8-bit form of a path for an exception's text.
std::string LossyPath(const std::string& path)
{
    std::string text;
    for (unsigned char c : path)
        text.push_back(c < 0x80 ? char(c) : '?');
    return text;
}

} // namespace

// Packs local time as year * 512 + month * 32 + day. 15 March 2024 gives 24 * 512 + 3 * 32 + 15 =
// 12399, or 0x306F. The century is lost; HostDateFromProDos picks it again from the two-digit
// year. A time that cannot be converted gives 0 for date, minute and hour.
uint16_t ProDosDate(int64_t seconds, uint8_t& minute, uint8_t& hour)
{
    time_t time = time_t(seconds);
    struct tm local {};
    if (!localtime_r(&time, &local)) {
        minute = hour = 0;
        return 0;
    }
    minute = uint8_t(local.tm_min);
    hour = uint8_t(local.tm_hour);
    return uint16_t(local.tm_mday + (local.tm_mon + 1) * 32 + ((local.tm_year + 1900) % 100) * 512);
}

// Reverses ProDosDate, with 0 standing for no date in both directions. For 0x306F the high byte 48
// gives year 24 and the low byte 111 gives month 3 and day 15.
int64_t HostDateFromProDos(uint16_t date, uint8_t minute, uint8_t hour)
{
    if (date == 0)
        return 0;
    int high = date >> 8, low = date & 0xFF;
    int year = high / 2;
    // Years 0 to 69 become 2000 to 2069, and 70 to 127 become 1970 to 2027.
    year += year < 70 ? 2000 : 1900;
    // The month straddles the two bytes: October is 10 * 32 = 320, which sets the lowest bit of
    // the high byte (8) and leaves 64 in the low byte (2). The clamp is there because four bits
    // can also hold 0 and 13 to 15.
    int month = std::clamp((high % 2) * 8 + low / 32, 1, 12);
    int day = std::max(low % 32, 1);
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // Lets mktime work out whether daylight saving time applied on that date, as the ProDOS date
    // does not say.
    local.tm_isdst = -1;
    return int64_t(mktime(&local));
}

// QNBProDosCatalogNode

QNBProDosCatalogNode::QNBProDosCatalogNode(const std::string& name, const std::string& hostName,
                                           std::vector<uint16_t> blocks, const QNBFileAttributes& attributes,
                                           QNBProDosSharedDisk* volume)
    : mBlocks(std::move(blocks)), mName(name.substr(0, kMaxNameLength)), mHostName(hostName),
      mAttributes(attributes), mVolume(volume)
{
}

// Builds the path from the root down by recursion. A node without a parent stands for the volume
// folder itself, so its own host name is not used; with no volume either, the path is empty.
std::string QNBProDosCatalogNode::GetHostPath() const
{
    if (mParent)
        return mParent->GetHostPath() + "/" + mHostName;
    return mVolume ? mVolume->GetFullPath() : std::string();
}

uint8_t QNBProDosCatalogNode::GetAccessCode() const
{
    return QNBProDosAccessGuide::accessCodeForAttributes(mAttributes, *this);
}

void QNBProDosCatalogNode::Serialize(AIIStream& stream)
{
    // Deserialize reads these fields in exactly this order, so a new field needs a new version
    // number on both sides.
    stream.WriteInt32(1);
    stream.WriteObject(mParent);
    stream.WriteInt32(int32_t(mBlocks.size()));
    for (uint16_t block : mBlocks)
        stream.WriteInt16(int16_t(block));
    stream.WriteString(mName);
    stream.WriteString(mHostName);
    std::vector<uint8_t> archived = mAttributes.Archive();
    stream.WriteInt32(int32_t(archived.size()));
    stream.WriteBytes(archived.data(), int(archived.size()));
    stream.WriteObject(mVolume);
}

void QNBProDosCatalogNode::Deserialize(AIIStream& stream)
{
    ReadVersion1(stream);
    mParent = ReadLinkedObject<QNBProDosDirCatNode>(stream);
    int32_t count = stream.ReadInt32();
    stream.CheckAvailable(count, 2);
    // A node needs at least its key block: entry writing and block building use the front of this
    // list without checking.
    if (count < 1)
        throw KXException("AIIStream", 6);
    mBlocks.clear();
    for (int32_t i = 0; i < count; ++i)
        mBlocks.push_back(stream.ReadUInt16());
    mName = stream.ReadString();
    mHostName = stream.ReadString();
    // GetHostPath joins the stored host name to the parent's path, so a name that could climb out
    // of the folder is refused while loading. The length limit matters because an entry keeps the
    // name length in four bits.
    if (mName.empty() || mName.size() > kMaxNameLength || !IsSafeHostName(mHostName))
        throw KXException("AIIStream", 6);
    int32_t length = stream.ReadInt32();
    stream.CheckAvailable(length, 1);
    std::vector<uint8_t> archived(static_cast<size_t>(length));
    stream.ReadBytes(archived.data(), length);
    if (!QNBFileAttributes::Unarchive(archived, mAttributes))
        throw KXException("AIIStream", 6);
    mVolume = ReadLinkedObject<QNBProDosSharedDisk>(stream);
}

// QNBProDosDirCatNode

std::string QNBProDosDirCatNode::GetClassName() const
{
    return QNBStreamFactory::kDirCatNode;
}

void QNBProDosDirCatNode::Serialize(AIIStream& stream)
{
    QNBProDosCatalogNode::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt32(int32_t(mChildren.size()));
    for (const auto& child : mChildren)
        stream.WriteObject(child.get());
}

void QNBProDosDirCatNode::Deserialize(AIIStream& stream)
{
    QNBProDosCatalogNode::Deserialize(stream);
    ReadVersion1(stream);
    int32_t count = stream.ReadInt32();
    stream.CheckAvailable(count, 4);
    if (size_t(count) > mBlocks.size() * kEntriesPerBlock)
        throw KXException("AIIStream", 6);
    mChildren.clear();
    for (int32_t i = 0; i < count; ++i) {
        QNBProDosCatalogNode* child = ReadOwnedObject<QNBProDosCatalogNode>(stream);
        // A child names its folder as parent; that alone makes every node owned once.
        if (!child || child->GetParent() != this || FindChild(child->GetName()) == child)
            throw KXException("AIIStream", 6);
        mChildren.emplace_back(child);
    }
}

// Takes ownership and sets the parent, which GetHostPath and the child's entry depend on. The
// directory blocks do not change until BuildBlocks runs.
void QNBProDosDirCatNode::AppendChild(std::unique_ptr<QNBProDosCatalogNode> child)
{
    child->SetParent(this);
    mChildren.push_back(std::move(child));
}

void QNBProDosDirCatNode::RenameChild(const std::string& oldName, const std::string& newName,
                                      const std::string& newHostName)
{
    // An unknown name is ignored. The child keeps its place in the list, and with it its entry
    // number.
    if (QNBProDosCatalogNode* child = FindChild(oldName))
        child->SetNames(newName, newHostName);
}

void QNBProDosDirCatNode::RemoveChild(const std::string& name)
{
    auto found = std::find_if(mChildren.begin(), mChildren.end(),
                              [&](const auto& child) { return child->GetName() == name; });
    if (found != mChildren.end())
        mChildren.erase(found);
}

// Names are compared exactly, including case, and the first match wins.
QNBProDosCatalogNode* QNBProDosDirCatNode::FindChild(const std::string& name) const
{
    for (const auto& child : mChildren) {
        if (child->GetName() == name)
            return child.get();
    }
    return nullptr;
}

// Compares addresses only and never reads through the given pointer, so it can be asked about a
// node that may already be deleted.
bool QNBProDosDirCatNode::Contains(const QNBProDosCatalogNode* node) const
{
    if (node == this)
        return true;
    for (const auto& child : mChildren) {
        if (child.get() == node)
            return true;
        if (auto* folder = dynamic_cast<const QNBProDosDirCatNode*>(child.get()); folder && folder->Contains(node))
            return true;
    }
    return false;
}

// Finds where BuildBlocks places this folder's entry in its parent. A root, or a folder its parent
// does not list, gets 0 and 0.
void QNBProDosDirCatNode::GetParentEntry(uint16_t& block, uint8_t& entry) const
{
    block = 0;
    entry = 0;
    if (!mParent)
        return;
    const auto& siblings = mParent->GetChildren();
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this) {
            // The parent's header takes the first slot, so child 0 is in slot 1. Child 12 is in
            // slot 13, which is entry number 1 of the second block, since entry numbers start at
            // 1.
            size_t c = i + 1;
            const auto& chain = mParent->GetBlocks();
            block = c / kEntriesPerBlock < chain.size() ? chain[c / kEntriesPerBlock] : 0;
            entry = uint8_t(c % kEntriesPerBlock + 1);
            return;
        }
    }
}

void QNBProDosDirCatNode::WriteEntry(uint8_t* entry)
{
    std::memset(entry, 0, kEntryLength);
    // The high four bits mark a subdirectory and the low four hold the name length, so the name
    // may not exceed 15 characters. A five-letter name gives 0xD5.
    entry[0] = uint8_t(0xD0 + mName.size());
    std::memcpy(entry + 1, mName.data(), mName.size());
    entry[16] = kDirectoryFileType;
    Put16(entry + 17, mBlocks.front());
    Put16(entry + 19, uint32_t(mBlocks.size()));
    // A directory's end is its whole chain of blocks, used or not: two blocks give 1024.
    uint32_t eof = uint32_t(mBlocks.size() * QNBProDosBlock::kSize);
    entry[21] = uint8_t(eof);
    entry[22] = uint8_t(eof >> 8);
    entry[23] = uint8_t(eof >> 16);
    PutDates(entry, mAttributes);
    entry[30] = GetAccessCode();
    Put16(entry + 37, mParent ? mParent->GetBlocks().front() : 0);
}

void QNBProDosDirCatNode::WriteHeader(uint8_t* header)
{
    std::memset(header, 0, kEntryLength);
    bool root = mParent == nullptr;
    // 0xF marks the volume directory and 0xE a subdirectory, again with the name length in the low
    // four bits.
    header[0] = uint8_t((root ? 0xF0 : 0xE0) + mName.size());
    std::memcpy(header + 1, mName.data(), mName.size());
    if (!root) {
        // What ProDOS itself writes into a new subdirectory's header.
        static constexpr uint8_t kSubdirectoryMark[8] = {0x75, 'H', 'U', 'S', 'T', 'O', 'N', '!'};
        std::memcpy(header + 16, kSubdirectoryMark, 8);
    }
    uint8_t minute = 0, hour = 0;
    Put16(header + 24, ProDosDate(mAttributes.created, minute, hour));
    header[26] = minute;
    header[27] = hour;
    header[28] = root ? 1 : 0;
    header[29] = 0;
    header[30] = GetAccessCode();
    header[31] = uint8_t(kEntryLength);
    header[32] = uint8_t(kEntriesPerBlock);
    // Counts only direct children; the header itself and the content of subfolders are not
    // included.
    Put16(header + 33, uint32_t(mChildren.size()));
    if (root) {
        Put16(header + 35, QNBVirtualProDosCatalog::kFirstBitmapBlock);
        // Together these two bytes give 65535 as the volume's total number of blocks, the most a
        // ProDOS volume can have.
        header[37] = 0xFF;
        header[38] = 0xFF;
    } else {
        uint16_t block = 0;
        uint8_t number = 0;
        // Points back to this folder's entry in its parent. The result depends on the order of the
        // parent's children, so this header goes out of date when a sibling ahead of it is added
        // or removed.
        GetParentEntry(block, number);
        Put16(header + 35, block);
        header[37] = number;
        header[38] = uint8_t(kEntryLength);
    }
}

void QNBProDosDirCatNode::BuildBlocks()
{
    // A standard volume directory has four blocks: 4 * 13 = 52 slots, less one for the header,
    // leaves 51 entries. The check applies to the root only, as subdirectories can have longer
    // chains.
    if (!mParent && mChildren.size() > QNBVirtualProDosCatalog::kMaxRootEntries)
        throw KXException("QNBProDosDirCatNode", 1, "51");
    // Runs on across the blocks, so the children fill the chain without gaps. The chain must have
    // room for the header and all children; two blocks, for instance, hold 25 children.
    size_t next = 0;
    for (size_t k = 0; k < mBlocks.size(); ++k) {
        uint8_t data[QNBProDosBlock::kSize] = {};
        // Bytes 0 and 1 link to the previous block and bytes 2 and 3 to the next, with 0 at either
        // end of the chain.
        Put16(data, k == 0 ? 0 : mBlocks[k - 1]);
        Put16(data + 2, k + 1 < mBlocks.size() ? mBlocks[k + 1] : 0);
        for (size_t position = 0; position < kEntriesPerBlock; ++position) {
            uint8_t* entry = data + 4 + kEntryLength * position;
            if (k == 0 && position == 0) {
                WriteHeader(entry);
            } else if (next < mChildren.size()) {
                QNBProDosCatalogNode* child = mChildren[next++].get();
                // The entry needs only the child's key block, which it already has; the blocks
                // below that key are allocated in the BuildBlocks call that follows.
                child->WriteEntry(entry);
                child->BuildBlocks();
            }
        }
        // The volume takes over the block object, while the block's node pointer leads back here
        // without owning anything.
        mVolume->ReplaceBlock(mBlocks[k], std::make_unique<QNBProDosDirectoryBlock>(data, this));
    }
}

// QNBProDosFileCatNode

QNBProDosFileCatNode::QNBProDosFileCatNode(const std::string& name, const std::string& hostPath, uint16_t keyBlock,
                                           uint8_t fileType, QNBProDosSharedDisk* volume)
    : QNBProDosCatalogNode(name, hostPath.substr(hostPath.rfind('/') + 1), {keyBlock},
                           QNBFileAttributes::Read(hostPath), volume),
      mFileType(fileType)
{
    // The base constructor has already read the attributes, so a file that is missing or
    // unreadable at that point ends construction here.
    if (!mAttributes.IsValid())
        throw KXException("QNBProDosFileCatNode", 1, LossyPath(hostPath));
    // An entry has three bytes for the file's end, and a larger size would be cut off there.
    if (mAttributes.size > kMaxSize)
        throw KXException("QNBProDosFileCatNode", 2, LossyPath(hostPath));
    // Not through GetHostPath: the node has no parent yet.
    mStamp = StampOf(hostPath);
}

std::string QNBProDosFileCatNode::GetClassName() const
{
    return QNBStreamFactory::kFileCatNode;
}

// Version 2 adds what the host file does not have yet and the stamp it was left with.
void QNBProDosFileCatNode::Serialize(AIIStream& stream)
{
    QNBProDosCatalogNode::Serialize(stream);
    stream.WriteInt32(2);
    stream.WriteInt32(mFileType);
    stream.WriteBool(mHeldContent);
    stream.WriteBool(mStamp.has_value());
    if (mStamp) {
        stream.WriteInt64(int64_t(mStamp->inode));
        stream.WriteInt64(int64_t(mStamp->size));
        stream.WriteInt64(mStamp->seconds);
        stream.WriteInt64(mStamp->nanoseconds);
    }
}

void QNBProDosFileCatNode::Deserialize(AIIStream& stream)
{
    QNBProDosCatalogNode::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        throw KXException("AIIStream", 6);
    mFileType = stream.ReadInt32();
    // The type has to fit one byte of the entry, and the size limit is the one the constructor
    // applies.
    if (mFileType < 0 || mFileType > 0xFF || mAttributes.size > kMaxSize)
        throw KXException("AIIStream", 6);
    mHeldContent = false;
    mStamp.reset();
    // The text form is not part of the saved state, so it is worked out again from the host file
    // when first needed.
    mTextForm = TextForm::Undecided;
    if (version == 1)
        return;
    mHeldContent = stream.ReadBool();
    if (stream.ReadBool()) {
        HostStamp stamp;
        stamp.inode = uint64_t(stream.ReadInt64());
        stamp.size = uint64_t(stream.ReadInt64());
        stamp.seconds = stream.ReadInt64();
        stamp.nanoseconds = stream.ReadInt64();
        mStamp = stamp;
    }
}

// Makes the host file's present state the one later ChangedOnHost calls compare with. It has to
// follow a write of our own, which would otherwise look like an outside change. If the file is
// gone, the stamp becomes empty.
void QNBProDosFileCatNode::Restamp()
{
    mStamp = StampOf(GetHostPath());
}

bool QNBProDosFileCatNode::ChangedOnHost()
{
    QNBProDosFolderAccess access(mVolume);
    // With no stamp, as after loading a version 1 state, there is nothing to compare; the present
    // state is adopted and reported as unchanged.
    if (!mStamp) {
        Restamp();
        return false;
    }
    // A file that has disappeared has no stamp and so differs from the stored one, which counts as
    // a change.
    return StampOf(GetHostPath()) != mStamp;
}

// Tells whether this file's returns are kept as line feeds on the host. The answer is cached after
// the first successful look, so reads and writes of the file agree even when its content changes
// later.
bool QNBProDosFileCatNode::TranslatesReturns()
{
    if (mFileType != kProDosTextType)
        return false;
    if (mTextForm == TextForm::Undecided) {
        QNBProDosFolderAccess access(mVolume);
        const std::string path = GetHostPath();
        std::vector<uint8_t> content;
        int error = 0;
        // The attribute settles the matter without reading the file. Otherwise a return anywhere
        // in the content means that the host file already holds ProDOS bytes, and converting it
        // would mix up its returns and line feeds.
        bool asWritten = PlatformFiles::GetAttribute(path, kRawTextAttribute).has_value();
        if (!asWritten && QNBProDosSharedDisk::ReadHostFile(path, content, error))
            asWritten = std::find(content.begin(), content.end(), kReturnByte) != content.end();
        // A file that cannot be read now is decided when it can.
        if (!asWritten && error)
            return true;
        mTextForm = asWritten ? TextForm::AsWritten : TextForm::LineFeeds;
    }
    return mTextForm == TextForm::LineFeeds;
}

// Replaces one byte by one byte, so sizes and block offsets are the same in both forms and a
// single block can be converted by itself.
void QNBProDosFileCatNode::HostToProDos(uint8_t* bytes, size_t length)
{
    if (TranslatesReturns())
        std::replace(bytes, bytes + length, kLineFeedByte, kReturnByte);
}

void QNBProDosFileCatNode::ProDosToHost(std::vector<uint8_t>& bytes)
{
    if (TranslatesReturns())
        std::replace(bytes.begin(), bytes.end(), kReturnByte, kLineFeedByte);
}

uint16_t QNBProDosFileCatNode::GetAuxType() const
{
    auto aux = PlatformFiles::GetAttribute(GetHostPath(), "prodos.AuxType", 3);
    // The attribute holds the low byte first: 0x01 0x08 reads as 0x0801. With a missing attribute
    // or one of another length, the file type picks the default below.
    if (aux && aux->size() == 2)
        return uint16_t(uint8_t((*aux)[0]) | uint8_t((*aux)[1]) << 8);
    if (mFileType == 0x06)
        return 0x1000;
    if (mFileType == 0xFC)
        return 0x0801;
    return 0;
}

uint8_t QNBProDosFileCatNode::GetStorageType() const
{
    // One block needs no index. One index block has 256 pointers, so it reaches 256 * 512 = 131072
    // bytes; a larger file needs a master index above several index blocks.
    if (mAttributes.size <= 512)
        return 1;
    return mAttributes.size <= 131072 ? 2 : 3;
}

uint16_t QNBProDosFileCatNode::GetBlocksUsed() const
{
    // An empty file still has its key block, and the formula below would wrap around on a size of
    // 0.
    if (mAttributes.size == 0)
        return 1;
    // Rounds up to whole blocks: 512 bytes take 1, 513 take 2.
    uint64_t d = (mAttributes.size - 1) / 512 + 1;
    switch (GetStorageType()) {
    case 1:
        return uint16_t(d);
    case 2:
        // Adds one index block for up to 256 data blocks. A 1000-byte file has 2 data blocks and 1
        // index block, 3 in all.
        return uint16_t(d + (d - 1) / 256 + 1);
    default:
        // Adds the index blocks and the master index. For 131073 bytes that is 257 data blocks, 2
        // index blocks and 1 master, 260 in all, the same number BuildBlocks creates.
        return uint16_t(d + (d - 1) / 256 + 2);
    }
}

void QNBProDosFileCatNode::WriteEntry(uint8_t* entry)
{
    std::memset(entry, 0, kEntryLength);
    // The storage type goes in the high four bits and the name length in the low four, so it must
    // match the structure BuildBlocks puts at the key block.
    entry[0] = uint8_t(GetStorageType() * 16 + mName.size());
    std::memcpy(entry + 1, mName.data(), mName.size());
    entry[16] = uint8_t(mFileType);
    Put16(entry + 17, mBlocks.front());
    Put16(entry + 19, GetBlocksUsed());
    entry[21] = uint8_t(mAttributes.size);
    entry[22] = uint8_t(mAttributes.size >> 8);
    entry[23] = uint8_t(mAttributes.size >> 16);
    PutDates(entry, mAttributes);
    entry[30] = GetAccessCode();
    Put16(entry + 31, GetAuxType());
    Put16(entry + 37, mParent ? mParent->GetBlocks().front() : 0);
}

// Creates the blocks that lead to the file's content. What the key block holds depends on the
// storage type: the data itself, an index or a master index. Data blocks carry only this node and
// an offset, so the host file is not read here.
void QNBProDosFileCatNode::BuildBlocks()
{
    uint16_t key = mBlocks.front();
    uint8_t storage = GetStorageType();
    if (storage == 1) {
        mVolume->ReplaceBlock(key, std::make_unique<QNBProDosFileDataBlock>(this, 0));
        return;
    }
    uint64_t slices = (mAttributes.size + 511) / 512;
    if (storage == 2) {
        auto index = std::make_unique<QNBProDosIndexBlock>();
        // The volume owns the index after the move, so a plain pointer is kept for filling in the
        // pointers while the data blocks are allocated.
        QNBProDosIndexBlock* indexBlock = index.get();
        mVolume->ReplaceBlock(key, std::move(index));
        for (uint64_t i = 0; i < slices; ++i) {
            uint16_t block = mVolume->AllocateBlock();
            mVolume->ReplaceBlock(block, std::make_unique<QNBProDosFileDataBlock>(this, uint32_t(i * 512)));
            indexBlock->SetPointer(unsigned(i), block);
        }
        return;
    }
    auto master = std::make_unique<QNBProDosMasterIndexBlock>();
    QNBProDosMasterIndexBlock* masterBlock = master.get();
    mVolume->ReplaceBlock(key, std::move(master));
    QNBProDosIndexBlock* indexBlock = nullptr;
    for (uint64_t i = 0; i < slices; ++i) {
        // Starts a new index block every 256 slices, the first at slice 0, so indexBlock is set
        // before its first use. Slice 300 ends up in master slot 1, index slot 44.
        if (i % 256 == 0) {
            uint16_t block = mVolume->AllocateBlock();
            auto index = std::make_unique<QNBProDosIndexBlock>();
            indexBlock = index.get();
            mVolume->ReplaceBlock(block, std::move(index));
            masterBlock->SetPointer(unsigned(i / 256), block);
        }
        uint16_t block = mVolume->AllocateBlock();
        mVolume->ReplaceBlock(block, std::make_unique<QNBProDosFileDataBlock>(this, uint32_t(i * 512)));
        indexBlock->SetPointer(unsigned(i % 256), block);
    }
}
