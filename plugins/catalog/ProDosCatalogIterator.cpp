#include "plugins/catalog/ProDosCatalogIterator.h"

#include "core/KXException.h"
#include "plugins/catalog/ProDosBlockProvider.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr unsigned kFirstEntry = 4;
constexpr unsigned kEntryLength = 39;
// The 13th entry of a block starts here; past it the block's link leads on.
constexpr unsigned kLastEntry = kFirstEntry + 12 * kEntryLength;

// Entry fields (Beneath Apple ProDOS 4-8 to 4-14).
constexpr unsigned kStorageAndNameLength = 0;
constexpr unsigned kProDosName = 1;
constexpr unsigned kFileType = 16;
constexpr unsigned kKeyPointer = 17;

// Storage types in the high nibble of the entry's first byte.
constexpr unsigned kDeleted = 0x0;
constexpr unsigned kSubdirectory = 0xD;
constexpr unsigned kSubdirectoryHeader = 0xE;
constexpr unsigned kVolumeHeader = 0xF;

struct TypeExtension {
    uint8_t fileType;
    const char* extension;
};

// The file types with a name of their own (ProDOS 8 Technical Reference Manual, appendix
// A); the others show their number.
constexpr TypeExtension kTypeExtensions[] = {
    {0x04, ".TXT"}, {0x06, ".BIN"}, {0x0F, ".DIR"}, {0xF0, ".CMD"},
    {0xFC, ".BAS"}, {0xFD, ".VAR"}, {0xFE, ".REL"}, {0xFF, ".SYS"},
};

}  // namespace

ProDosCatalogIterator::ProDosCatalogIterator(ProDosBlockProvider& provider, unsigned depth, unsigned keyBlock)
    : ProDosCatalogIterator(provider, std::min(depth, kMaximumDepth), keyBlock, nullptr)
{
}

ProDosCatalogIterator::ProDosCatalogIterator(ProDosBlockProvider& provider, unsigned depth, unsigned keyBlock,
                                             std::vector<bool>* visited)
    : mProvider(provider), mBlockCount(provider.GetNumberOfBlocks()), mDepth(depth), mVisited(visited)
{
    if (!mVisited) {
        mOwnVisited = std::make_unique<std::vector<bool>>(mBlockCount, false);
        mVisited = mOwnVisited.get();
    }
    EnterBlock(keyBlock);
}

ProDosCatalogIterator::~ProDosCatalogIterator() = default;

void ProDosCatalogIterator::EnterBlock(unsigned block)
{
    mBlock = 0;
    mOffset = kFirstEntry;
    if (block == 0 || block >= mBlockCount || (*mVisited)[block])
        return;
    (*mVisited)[block] = true;
    mProvider.GetProDosBlock(block, mData.data());
    mBlock = block;
}

bool ProDosCatalogIterator::Next(std::string& name, bool& isDirectory)
{
    return InternalNext(false, name, isDirectory);
}

bool ProDosCatalogIterator::NextPath(std::string& path, bool& isDirectory)
{
    return InternalNext(true, path, isDirectory);
}

bool ProDosCatalogIterator::ChildNext(bool pathsWanted, std::string& name, bool& isDirectory)
{
    std::string childName;
    if (mChild->InternalNext(pathsWanted, childName, isDirectory)) {
        name = pathsWanted ? mDirectoryName + "/" + childName : childName;
        return true;
    }
    mChild.reset();
    IncrementEntry();
    return false;
}

bool ProDosCatalogIterator::InternalNext(bool pathsWanted, std::string& name, bool& isDirectory)
{
    if (mBlock == 0)
        return false;
    if (mChild && ChildNext(pathsWanted, name, isDirectory))
        return true;
    while (mBlock != 0) {
        const uint8_t* entry = mData.data() + mOffset;
        unsigned storageType = entry[kStorageAndNameLength] >> 4;
        unsigned nameLength = entry[kStorageAndNameLength] & 0x0F;
        if (storageType == kDeleted) {
            IncrementEntry();
            continue;
        }
        std::string entryName;
        for (unsigned i = 0; i < nameLength; ++i)
            entryName += char(entry[kProDosName + i] & 0x7F);
        if (storageType == kSubdirectory && mDepth > 0) {
            mChild.reset(new ProDosCatalogIterator(mProvider, mDepth - 1, BlockWord(entry, kKeyPointer), mVisited));
            if (ChildNext(pathsWanted, name, isDirectory))
                return true;
            continue;
        }
        if (storageType == kSubdirectory) {
            isDirectory = true;
            name = pathsWanted ? mDirectoryName + "/" + entryName : entryName;
        } else {
            isDirectory = storageType == kSubdirectoryHeader || storageType == kVolumeHeader;
            std::string fullName = entryName + GetFileExtension(storageType, entry[kFileType]);
            if (isDirectory) {
                mDirectoryName = fullName;
                name = fullName;
            } else {
                name = pathsWanted ? mDirectoryName + "/" + fullName : fullName;
            }
        }
        IncrementEntry();
        return true;
    }
    return false;
}

void ProDosCatalogIterator::IncrementEntry()
{
    if (mOffset < kLastEntry) {
        mOffset += kEntryLength;
        return;
    }
    EnterBlock(BlockWord(mData.data(), 2));
}

std::string ProDosCatalogIterator::GetFileExtension(unsigned storageType, unsigned fileType)
{
    if (storageType == kSubdirectory || storageType == kSubdirectoryHeader || storageType == kVolumeHeader)
        return {};
    for (const TypeExtension& type : kTypeExtensions)
        if (type.fileType == fileType)
            return type.extension;
    char text[8];
    std::snprintf(text, sizeof text, ".$%02X", fileType & 0xFF);
    return text;
}

bool ProDosCatalogIterator::IsProDosVolume(ProDosBlockProvider& provider)
{
    try {
        uint8_t block[512];
        provider.GetProDosBlock(kVolumeDirectoryBlock, block);
        // The volume directory's key block: no previous block, a volume header with 39-byte
        // entries, 13 to a block, and the bit map at block 6.
        return block[0] == 0 && block[1] == 0 && (block[4] >> 4) == kVolumeHeader && block[35] == 39 &&
               block[36] == 13 && block[39] == 6 && block[40] == 0;
    } catch (const KXException&) {
        return false;
    }
}
