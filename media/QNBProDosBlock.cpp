/*
 * Supplies the content and the saved form of the 512-byte blocks that make up a folder volume.
 * Directory, index, bitmap and unknown blocks copy to and from an array in memory, while boot and
 * file data blocks draw on the host folder. A write to file data only stays in the block as
 * pending bytes, which reads then prefer to the host file; a boot write goes to the host file at
 * once. Saved state runs from base class to derived class, and reading must keep that order. File
 * data from a version 2 state also needs FinishRestore once its node is loaded.
 */
#include "media/QNBProDosBlock.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/ProDosFileTypes.h"
#include "media/QNBProDosBootLoader.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBProDosStreamObjects.h"
#include "media/QNBStreamFactory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {


// Opens without following a link: a link planted in the folder must not lead outside it.
int OpenNoFollow(const std::string& path, int flags)
{
    // The open fails when the last path component is a link, so callers treat a link like a file
    // that cannot be opened.
    return open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// Repeats pread until the length is reached or the file ends, since one call may return less than
// was asked. A count below length therefore means end of file; an error gives -1 even if earlier
// rounds read something.
ssize_t ReadAt(int fd, uint8_t* buffer, size_t length, off_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, buffer + done, length - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

} // namespace

// QNBProDosBlock

void QNBProDosBlock::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
    stream.WriteInt32(mType);
}

// The stored type is checked against the class that is reading, then replaces the provisional type
// the object was made with. Derived classes call this first, because the base state comes first in
// the stream.
void QNBProDosBlock::Deserialize(AIIStream& stream)
{
    ReadVersion1(stream);
    if (stream.ReadInt32() != ExpectedType())
        throw KXException("AIIStream", 6);
    mType = ExpectedType();
}

// QNBProDosInternalDataBlock

QNBProDosInternalDataBlock::QNBProDosInternalDataBlock(QNBProDosBlockType type, const uint8_t* data)
    : QNBProDosBlock(type)
{
    // Without data the block keeps the zeros its array was initialized with.
    if (data)
        std::memcpy(mData.data(), data, kSize);
}

void QNBProDosInternalDataBlock::Serialize(AIIStream& stream)
{
    QNBProDosBlock::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteBytes(mData.data(), int(kSize));
}

void QNBProDosInternalDataBlock::Deserialize(AIIStream& stream)
{
    QNBProDosBlock::Deserialize(stream);
    ReadVersion1(stream);
    stream.ReadBytes(mData.data(), int(kSize));
}

int QNBProDosInternalDataBlock::GetBlockData(uint8_t* buffer)
{
    std::memcpy(buffer, mData.data(), kSize);
    return 0;
}

int QNBProDosInternalDataBlock::SetBlockData(const uint8_t* buffer)
{
    std::memcpy(mData.data(), buffer, kSize);
    return 0;
}

// QNBProDosDirectoryBlock

QNBProDosDirectoryBlock::QNBProDosDirectoryBlock(const uint8_t* data, QNBProDosDirCatNode* node)
    : QNBProDosInternalDataBlock(kProDosDirectoryBlock, data), mNode(node)
{
}

void QNBProDosDirectoryBlock::Serialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteObject(mNode);
}

void QNBProDosDirectoryBlock::Deserialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Deserialize(stream);
    ReadVersion1(stream);
    // The link refers to a node the catalog tree owns; this block must not delete it.
    mNode = ReadLinkedObject<QNBProDosDirCatNode>(stream);
}

std::string QNBProDosDirectoryBlock::GetClassName() const
{
    return QNBStreamFactory::kDirectoryBlock;
}

// QNBProDosIndexBlock

QNBProDosIndexBlock::QNBProDosIndexBlock(const uint8_t* data, QNBProDosBlockType type)
    : QNBProDosInternalDataBlock(type, data)
{
}

void QNBProDosIndexBlock::Serialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Serialize(stream);
    stream.WriteInt32(1);
}

void QNBProDosIndexBlock::Deserialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Deserialize(stream);
    ReadVersion1(stream);
}

std::string QNBProDosIndexBlock::GetClassName() const
{
    return QNBStreamFactory::kIndexBlock;
}

void QNBProDosIndexBlock::SetPointer(unsigned index, uint16_t block)
{
    // Block 0x0123 at index 5 puts 0x23 in byte 5 and 0x01 in byte 261. The mask keeps both writes
    // inside the 512 bytes, so index 256 wraps to slot 0.
    Data()[index & 0xFF] = uint8_t(block);
    Data()[256 + (index & 0xFF)] = uint8_t(block >> 8);
}

uint16_t QNBProDosIndexBlock::GetPointer(unsigned index) const
{
    return uint16_t(Data()[index & 0xFF] | Data()[256 + (index & 0xFF)] << 8);
}

// QNBProDosMasterIndexBlock

QNBProDosMasterIndexBlock::QNBProDosMasterIndexBlock(const uint8_t* data)
    : QNBProDosIndexBlock(data, kProDosMasterIndexBlock)
{
}

void QNBProDosMasterIndexBlock::Serialize(AIIStream& stream)
{
    QNBProDosIndexBlock::Serialize(stream);
    stream.WriteInt32(1);
}

void QNBProDosMasterIndexBlock::Deserialize(AIIStream& stream)
{
    QNBProDosIndexBlock::Deserialize(stream);
    ReadVersion1(stream);
}

std::string QNBProDosMasterIndexBlock::GetClassName() const
{
    return QNBStreamFactory::kMasterIndexBlock;
}

// QNBProDosUnknownBlock

QNBProDosUnknownBlock::QNBProDosUnknownBlock(const uint8_t* data)
    : QNBProDosInternalDataBlock(kProDosUnknownBlock, data)
{
}

void QNBProDosUnknownBlock::Serialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Serialize(stream);
    stream.WriteInt32(1);
}

void QNBProDosUnknownBlock::Deserialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Deserialize(stream);
    ReadVersion1(stream);
}

std::string QNBProDosUnknownBlock::GetClassName() const
{
    return QNBStreamFactory::kUnknownBlock;
}

// QNBProDosBitmapBlock

QNBProDosBitmapBlock::QNBProDosBitmapBlock() : QNBProDosInternalDataBlock(kProDosBitmapBlock, nullptr)
{
    // The base class leaves zeros, which would mark every block as used.
    Data().fill(0xFF);
}

void QNBProDosBitmapBlock::Serialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Serialize(stream);
    stream.WriteInt32(1);
}

void QNBProDosBitmapBlock::Deserialize(AIIStream& stream)
{
    QNBProDosInternalDataBlock::Deserialize(stream);
    ReadVersion1(stream);
}

std::string QNBProDosBitmapBlock::GetClassName() const
{
    return QNBStreamFactory::kBitmapBlock;
}

// QNBProDosBootBlock

QNBProDosBootBlock::QNBProDosBootBlock(QNBProDosSharedDisk* volume, uint16_t index)
    : QNBProDosBlock(kProDosBootBlock), mIndex(index), mVolume(volume)
{
}

void QNBProDosBootBlock::Serialize(AIIStream& stream)
{
    QNBProDosBlock::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt16(int16_t(mIndex));
    stream.WriteObject(mVolume);
}

void QNBProDosBootBlock::Deserialize(AIIStream& stream)
{
    QNBProDosBlock::Deserialize(stream);
    ReadVersion1(stream);
    mIndex = stream.ReadUInt16();
    // The index selects a half of the 1024 boot bytes; anything above 1 would make GetBlockData
    // copy from past their end.
    if (mIndex > 1)
        throw KXException("AIIStream", 6);
    mVolume = ReadLinkedObject<QNBProDosSharedDisk>(stream);
}

std::string QNBProDosBootBlock::GetClassName() const
{
    return QNBStreamFactory::kBootBlock;
}

int QNBProDosBootBlock::GetBlockData(uint8_t* buffer)
{
    QNBProDosFolderAccess access(mVolume);
    uint8_t boot[1024];
    bool fromFile = false;
    if (mVolume) {
        int fd = OpenNoFollow(mVolume->GetFullPath() + "/_BOOT", O_RDONLY);
        if (fd >= 0) {
            // Only a full 1024 bytes count. With a shorter file both blocks come from the built-in
            // loader, so block 0 and block 1 read at the same time belong to one program. Bytes
            // past 1024 in a longer file are not used.
            fromFile = ReadAt(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot);
            close(fd);
        }
    }
    if (fromFile)
        std::memcpy(buffer, boot + mIndex * kSize, kSize);
    else
        std::memcpy(buffer, QNBProDosBootLoader().data() + mIndex * kSize, kSize);
    return 0;
}

int QNBProDosBootBlock::SetBlockData(const uint8_t* buffer)
{
    if (!mVolume)
        return 2;
    QNBProDosFolderAccess access(mVolume);
    // The file holds both blocks: the other one stays as it is (zeros past a shorter file),
    // and the whole file is replaced at once.
    const std::string path = mVolume->GetFullPath() + "/_BOOT";
    // Always two blocks long, so the file written here is large enough for GetBlockData to accept
    // it, whichever block was written first.
    std::vector<uint8_t> boot(2 * kSize, 0);
    if (int fd = OpenNoFollow(path, O_RDONLY); fd >= 0) {
        const bool read = ReadAt(fd, boot.data(), boot.size(), 0) >= 0;
        close(fd);
        // Going on after a failed read would replace the other block with zeros, so the write is
        // refused and the file left alone.
        if (!read) {
            mVolume->NoteHostFailure(path, EIO);
            return 2;
        }
    }
    std::memcpy(boot.data() + mIndex * kSize, buffer, kSize);
    if (int error = mVolume->WriteHostFile(path, boot)) {
        mVolume->NoteHostFailure(path, error);
        return 2;
    }
    return 0;
}

// QNBProDosFileDataBlock

QNBProDosFileDataBlock::QNBProDosFileDataBlock(QNBProDosFileCatNode* node, uint32_t offset)
    : QNBProDosBlock(kProDosFileDataBlock), mNode(node), mOffset(offset)
{
}

void QNBProDosFileDataBlock::Serialize(AIIStream& stream)
{
    QNBProDosBlock::Serialize(stream);
    // A block with pending or given-up bytes needs the longer version 3 layout; any other block is
    // fully described by its node and offset.
    const bool held = mPending || mLost;
    stream.WriteInt32(held ? 3 : 1);
    stream.WriteObject(mNode);
    stream.WriteInt32(int32_t(mOffset));
    if (!held)
        return;
    stream.WriteBool(mLost);
    stream.WriteBool(mPending.has_value());
    if (mPending) {
        stream.WriteBytes(mPending->data(), int(kSize));
        stream.WriteInt16(int16_t(mHostHas));
    }
}

// Version 2 held pending bytes as the host file would (a text file's returns as line
// feeds) and nothing past a file's end; version 3 holds them as ProDOS wrote them, with
// how many of them the host file has.
void QNBProDosFileDataBlock::Deserialize(AIIStream& stream)
{
    QNBProDosBlock::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 3)
        throw KXException("AIIStream", 6);
    mNode = ReadLinkedObject<QNBProDosFileCatNode>(stream);
    mOffset = uint32_t(stream.ReadInt32());
    // GetBlockData reads a whole block from this offset and FirstUnwritten adds to it, so it has
    // to be a block boundary within the largest file size.
    if (mOffset > QNBProDosFileCatNode::kMaxSize || mOffset % kSize != 0)
        throw KXException("AIIStream", 6);
    mLost = false;
    mPending.reset();
    mHostHas = 0;
    mPendingInHostForm = false;
    if (version == 1)
        return;
    mLost = stream.ReadBool();
    if (stream.ReadBool()) {
        mPending.emplace();
        stream.ReadBytes(mPending->data(), int(kSize));
        if (version == 3) {
            mHostHas = stream.ReadUInt16();
            // Written drops the pending bytes once the host has all 512, so a count of 512 beside
            // pending bytes cannot come from a valid state.
            if (mHostHas >= kSize)
                throw KXException("AIIStream", 6);
        }
        // The conversion waits for FinishRestore, because the node may not have its file type yet
        // while linked objects are still being read.
        mPendingInHostForm = version == 2;
    }
}

void QNBProDosFileDataBlock::FinishRestore()
{
    if (mPendingInHostForm && mPending && mNode && mNode->GetFileType() == kProDosTextType)
        std::replace(mPending->begin(), mPending->end(), kLineFeedByte, kReturnByte);
    // Cleared whatever the file type, so a second call cannot convert line feeds that ProDOS wrote
    // after the restore.
    mPendingInHostForm = false;
}

std::string QNBProDosFileDataBlock::GetClassName() const
{
    return QNBStreamFactory::kFileDataBlock;
}

int QNBProDosFileDataBlock::GetBlockData(uint8_t* buffer)
{
    // The buffer starts as zeros so that a slice running past the end of the host file has a zero
    // tail. A 700-byte file, for example, fills 188 bytes of its second block and leaves 324
    // zeros.
    std::memset(buffer, 0, kSize);
    if (!mNode)
        return 1;
    // Pending bytes are already in ProDOS form and skip the line-end conversion that host bytes go
    // through below.
    if (mPending) {
        std::memcpy(buffer, mPending->data(), kSize);
        return 0;
    }
    QNBProDosFolderAccess access(mNode->GetVolume());
    int fd = OpenNoFollow(mNode->GetHostPath(), O_RDONLY);
    if (fd < 0)
        return 1;
    ssize_t read = ReadAt(fd, buffer, kSize, off_t(mOffset));
    close(fd);
    if (read < 0) {
        // A failed read may have filled part of the buffer; clearing it keeps partial data from
        // reaching the caller with the error.
        std::memset(buffer, 0, kSize);
        return 1;
    }
    // ProDOS text ends its lines with CR; host text files end them with LF.
    mNode->HostToProDos(buffer, size_t(read));
    return 0;
}

int QNBProDosFileDataBlock::SetBlockData(const uint8_t* buffer)
{
    if (!mNode)
        return 2;
    // A new write replaces the whole block, so the host file has none of these bytes yet and the
    // count restarts at 0. It also ends the given-up state, as the missing bytes have now arrived.
    mPending.emplace();
    std::memcpy(mPending->data(), buffer, kSize);
    mHostHas = 0;
    mLost = false;
    return 0;
}
