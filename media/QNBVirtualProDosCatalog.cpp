#include "media/QNBVirtualProDosCatalog.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "media/MediaPaths.h"
#include "media/ProDosFileTypes.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBProDosStreamObjects.h"
#include "media/QNBStreamFactory.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr uint16_t kRootBlocks[] = {2, 3, 4, 5};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::toupper(static_cast<unsigned char>(c)));
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

bool TypeForExtension(const std::string& extension, uint8_t& type)
{
    if (extension.size() == 3 && extension[0] == '$') {
        int high = HexDigit(extension[1]), low = HexDigit(extension[2]);
        if (high >= 0 && low >= 0) {
            type = uint8_t(high * 16 + low);
            return true;
        }
        return false;
    }
    if (extension.size() != 3)
        return false;
    std::string upper;
    for (char c : extension)
        upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    for (const auto& entry : kProDosExtensionTypes) {
        if (entry.extension == upper) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// The folder's entries in the order the host lists them.
std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

} // namespace

QNBVirtualProDosCatalog::QNBVirtualProDosCatalog() = default;

QNBVirtualProDosCatalog::QNBVirtualProDosCatalog(QNBProDosSharedDisk* volume)
    : mVolume(volume), mFirstBitmapBlock(kFirstBitmapBlock)
{
}

QNBVirtualProDosCatalog::~QNBVirtualProDosCatalog() = default;

std::string QNBVirtualProDosCatalog::GetClassName() const
{
    return QNBStreamFactory::kCatalog;
}

std::string QNBVirtualProDosCatalog::MapProDosName(const std::string& hostName, const QNBProDosDirCatNode* directory)
{
    std::string name;
    for (unsigned char c : hostName) {
        // A multi-byte UTF-8 character is one character that ASCII cannot hold.
        if ((c & 0xC0) == 0x80)
            continue;
        if (c >= '0' && c <= '9')
            name.push_back(char(c));
        else if (c < 0x80 && std::isalpha(c))
            name.push_back(char(std::toupper(c)));
        else
            name.push_back('.');
    }
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') {
        if (name.empty())
            name.push_back('X');
        else
            name[0] = 'X';
    }
    name.resize(std::min<size_t>(name.size(), QNBProDosCatalogNode::kMaxNameLength));
    if (!directory || !directory->FindChild(name))
        return name;
    for (int suffix = 1;; ++suffix) {
        std::string digits = std::to_string(suffix);
        std::string candidate =
            name.substr(0, std::min(name.size(), QNBProDosCatalogNode::kMaxNameLength - digits.size())) + digits;
        if (!directory->FindChild(candidate))
            return candidate;
    }
}

std::string QNBVirtualProDosCatalog::ProDosNameForFile(const std::string& hostPath,
                                                       const QNBProDosDirCatNode* directory, uint8_t& fileType)
{
    std::string hostName = LastPathComponent(hostPath);
    auto attribute = PlatformFiles::GetAttribute(hostPath, "prodos.FileType", 2);
    if (attribute && attribute->size() == 1) {
        fileType = uint8_t((*attribute)[0]);
        return MapProDosName(hostName, directory);
    }
    auto dot = hostName.rfind('.');
    if (dot != std::string::npos && dot > 0 && TypeForExtension(hostName.substr(dot + 1), fileType))
        return MapProDosName(hostName.substr(0, dot), directory);
    fileType = 0;
    return MapProDosName(hostName, directory);
}

uint8_t* QNBVirtualProDosCatalog::BitmapByte(uint16_t block, uint8_t& mask)
{
    uint16_t bitmapBlock = uint16_t(mFirstBitmapBlock + block / 4096);
    auto* bitmap = dynamic_cast<QNBProDosInternalDataBlock*>(mVolume ? mVolume->FindBlock(bitmapBlock) : nullptr);
    if (!bitmap)
        return nullptr;
    mask = uint8_t(0x80 >> (block % 8));
    return &bitmap->Data()[(block / 8) % 512];
}

void QNBVirtualProDosCatalog::MarkBlockUsed(uint16_t block)
{
    uint8_t mask = 0;
    if (uint8_t* byte = BitmapByte(block, mask))
        *byte &= uint8_t(~mask);
}

void QNBVirtualProDosCatalog::FreeBlock(uint16_t block)
{
    uint8_t mask = 0;
    if (uint8_t* byte = BitmapByte(block, mask))
        *byte |= mask;
    mNextFreeBlock = std::min<uint32_t>(mNextFreeBlock, block);
    if (mVolume)
        mVolume->RemoveBlock(block);
}

bool QNBVirtualProDosCatalog::IsBlockUsed(uint16_t block)
{
    uint8_t mask = 0;
    uint8_t* byte = BitmapByte(block, mask);
    return byte && !(*byte & mask);
}

uint16_t QNBVirtualProDosCatalog::AllocateBlock()
{
    // First free from the lowest block that may be free: a scan from block 22 for every
    // block would make laying out a large file quadratic in its size.
    for (uint32_t block = std::max<uint32_t>(mNextFreeBlock, kFirstFreeBlock); block < 65536; ++block) {
        uint8_t mask = 0;
        uint8_t* byte = BitmapByte(uint16_t(block), mask);
        if (byte && (*byte & mask)) {
            *byte &= uint8_t(~mask);
            mNextFreeBlock = block + 1;
            return uint16_t(block);
        }
    }
    mNextFreeBlock = 65536;
    throw KXException("QNBVirtualProDosCatalog", 1);
}

void QNBVirtualProDosCatalog::BuildVolume(const std::string& folderPath)
{
    mRoot.reset();
    mFirstBitmapBlock = kFirstBitmapBlock;
    mNextFreeBlock = kFirstFreeBlock;
    for (uint16_t i = 0; i < kBitmapBlocks; ++i)
        mVolume->ReplaceBlock(uint16_t(kFirstBitmapBlock + i), std::make_unique<QNBProDosBitmapBlock>());
    for (uint16_t block = kFirstBitmapBlock; block < kFirstFreeBlock; ++block)
        MarkBlockUsed(block);
    // Block 65535 is past the last block of the volume.
    MarkBlockUsed(65535);
    for (uint16_t index = 0; index < 2; ++index) {
        mVolume->ReplaceBlock(index, std::make_unique<QNBProDosBootBlock>(mVolume, index));
        MarkBlockUsed(index);
    }
    for (uint16_t block : kRootBlocks)
        MarkBlockUsed(block);
    std::string hostName = LastPathComponent(folderPath);
    mRoot = std::make_unique<QNBProDosDirCatNode>(MapProDosName(hostName, nullptr), hostName,
                                                  std::vector<uint16_t>(std::begin(kRootBlocks), std::end(kRootBlocks)),
                                                  QNBFileAttributes::Read(folderPath), mVolume);
    WalkFolder(mRoot.get(), folderPath);
    mRoot->BuildBlocks();
}

void QNBVirtualProDosCatalog::WalkFolder(QNBProDosDirCatNode* directory, const std::string& path)
{
    for (const std::string& name : ListFolder(path)) {
        if (name.empty() || name[0] == '.')
            continue;
        if (directory == mRoot.get() && name == "_BOOT")
            continue;
        std::string itemPath = path + "/" + name;
        QNBFileAttributes attributes = QNBFileAttributes::Read(itemPath);
        if (attributes.IsDirectory()) {
            std::string proDosName = MapProDosName(name, directory);
            size_t items = ListFolder(itemPath).size();
            std::vector<uint16_t> blocks;
            for (size_t i = 0; i < items / 13 + 1; ++i)
                blocks.push_back(AllocateBlock());
            // Subfolders stay open to the owner: only the top folder is locked. A read-only
            // volume changes nothing on the host, and a subfolder whose mode grants no
            // write permission keeps it, unless it is our own lock.
            bool ours = attributes.immutable;
            if (!mVolume->IsWriteProtected() && ((attributes.permissions & 0222) != 0 || ours)) {
                chmod(itemPath.c_str(), (attributes.permissions | 0700) & 07777);
                if (ours)
                    PlatformFiles::RemoveAttribute(itemPath, "quenby.immutable");
            }
            auto node = std::make_unique<QNBProDosDirCatNode>(proDosName, name, std::move(blocks), attributes, mVolume);
            QNBProDosDirCatNode* folder = node.get();
            directory->AppendChild(std::move(node));
            WalkFolder(folder, itemPath);
        } else if (attributes.IsRegular()) {
            // ProDOS keeps a file's length in three bytes: a larger file cannot be on the
            // volume, but the rest of the folder can.
            if (attributes.size > QNBProDosFileCatNode::kMaxSize) {
                LogErrorMessage("%s is left out of the ProDOS volume: %llu bytes are more than ProDOS can hold",
                                itemPath.c_str(), static_cast<unsigned long long>(attributes.size));
                continue;
            }
            uint8_t fileType = 0;
            std::string proDosName = ProDosNameForFile(itemPath, directory, fileType);
            uint16_t key = AllocateBlock();
            directory->AppendChild(
                std::make_unique<QNBProDosFileCatNode>(proDosName, itemPath, key, fileType, mVolume));
        }
    }
}

void QNBVirtualProDosCatalog::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
    stream.WriteObject(mVolume);
    stream.WriteObject(mRoot.get());
    stream.WriteInt16(int16_t(mFirstBitmapBlock));
}

void QNBVirtualProDosCatalog::Deserialize(AIIStream& stream)
{
    ReadVersion1(stream);
    mVolume = ReadLinkedObject<QNBProDosSharedDisk>(stream);
    mRoot.reset();
    QNBProDosDirCatNode* root = ReadOwnedObject<QNBProDosDirCatNode>(stream);
    // The volume directory has no parent, so no folder owns it as a child as well.
    if (!root || root->GetParent() || root->GetVolume() != mVolume || !mVolume)
        throw KXException("AIIStream", 6);
    mRoot.reset(root);
    mFirstBitmapBlock = stream.ReadUInt16();
    if (mFirstBitmapBlock != kFirstBitmapBlock)
        throw KXException("AIIStream", 6);
}
