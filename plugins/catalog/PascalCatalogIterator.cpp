#include "plugins/catalog/PascalCatalogIterator.h"

#include "core/KXException.h"
#include "plugins/catalog/DiskVolume.h"

#include <algorithm>

namespace {

constexpr unsigned kDirectoryBlock = 2;

// Volume entry fields.
constexpr unsigned kVolumeNameLength = 6;
constexpr unsigned kVolumeBlocks = 14;
constexpr unsigned kVolumeFiles = 16;

// File entry fields.
constexpr unsigned kFileKind = 4;
constexpr unsigned kPascalNameLength = 6;
constexpr unsigned kPascalName = 7;
constexpr unsigned kMaximumNameLength = 15;

}  // namespace

PascalCatalogIterator::PascalCatalogIterator(DiskVolume& volume)
{
    for (unsigned i = 0; i < 4; ++i)
        volume.GetPascalBlock(kDirectoryBlock + i, mDirectory.data() + 512 * i);
    mFileCount = std::min(BlockWord(mDirectory.data(), kVolumeFiles), kMaximumFiles);
}

bool PascalCatalogIterator::Next(std::string& name, unsigned& fileKind)
{
    if (mReturned >= mFileCount)
        return false;
    const uint8_t* entry = mDirectory.data() + mOffset;
    unsigned length = std::min<unsigned>(entry[kPascalNameLength], kMaximumNameLength);
    name.clear();
    for (unsigned i = 0; i < length; ++i)
        name += char(entry[kPascalName + i] & 0x7F);
    fileKind = BlockWord(entry, kFileKind);
    mOffset += kEntrySize;
    ++mReturned;
    return true;
}

bool PascalCatalogIterator::IsPascalVolume(DiskVolume& volume)
{
    try {
        uint8_t block[512];
        volume.GetPascalBlock(kDirectoryBlock, block);
        // The volume entry: directory from block 0 to 6, the disk's size in blocks, a name of
        // at most 7 characters and a sensible file count.
        unsigned files = BlockWord(block, kVolumeFiles);
        return block[0] == 0 && block[1] == 0 && block[2] == 6 && block[3] == 0 &&
               BlockWord(block, kVolumeBlocks) * 2 == volume.GetSectorsPerVolume() &&
               block[kVolumeNameLength] < 8 && files >= 1 && files <= kMaximumFiles;
    } catch (const KXException&) {
        return false;
    }
}
