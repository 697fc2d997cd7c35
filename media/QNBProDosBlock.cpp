#include "media/QNBProDosBlock.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBProDosBootLoader.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBProDosStreamObjects.h"
#include "media/QNBStreamFactory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t kTextFileType = 0x04;

// Opens without following a link: a link planted in the folder must not lead outside it.
int OpenNoFollow(const std::string& path, int flags)
{
    return open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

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

bool WriteAt(int fd, const uint8_t* buffer, size_t length, off_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = pwrite(fd, buffer + done, length - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

// QNBProDosBlock

void QNBProDosBlock::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
    stream.WriteInt32(mType);
}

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
    int fd = OpenNoFollow(mVolume->GetFullPath() + "/_BOOT", O_RDWR | O_CREAT);
    if (fd < 0)
        return 2;
    bool ok = ftruncate(fd, 1024) == 0 && WriteAt(fd, buffer, kSize, off_t(mIndex) * kSize);
    close(fd);
    return ok ? 0 : 2;
}

// QNBProDosFileDataBlock

QNBProDosFileDataBlock::QNBProDosFileDataBlock(QNBProDosFileCatNode* node, uint32_t offset)
    : QNBProDosBlock(kProDosFileDataBlock), mNode(node), mOffset(offset)
{
}

void QNBProDosFileDataBlock::Serialize(AIIStream& stream)
{
    QNBProDosBlock::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteObject(mNode);
    stream.WriteInt32(int32_t(mOffset));
}

void QNBProDosFileDataBlock::Deserialize(AIIStream& stream)
{
    QNBProDosBlock::Deserialize(stream);
    ReadVersion1(stream);
    mNode = ReadLinkedObject<QNBProDosFileCatNode>(stream);
    mOffset = uint32_t(stream.ReadInt32());
    if (mOffset > QNBProDosFileCatNode::kMaxSize || mOffset % kSize != 0)
        throw KXException("AIIStream", 6);
}

std::string QNBProDosFileDataBlock::GetClassName() const
{
    return QNBStreamFactory::kFileDataBlock;
}

int QNBProDosFileDataBlock::GetBlockData(uint8_t* buffer)
{
    std::memset(buffer, 0, kSize);
    if (!mNode)
        return 1;
    QNBProDosFolderAccess access(mNode->GetVolume());
    int fd = OpenNoFollow(mNode->GetHostPath(), O_RDONLY);
    if (fd < 0)
        return 1;
    ssize_t n = ReadAt(fd, buffer, kSize, off_t(mOffset));
    close(fd);
    if (n < 0) {
        std::memset(buffer, 0, kSize);
        return 1;
    }
    // ProDOS text ends its lines with CR; host text files end them with LF.
    if (mNode->GetFileType() == kTextFileType)
        std::replace(buffer, buffer + n, uint8_t(0x0A), uint8_t(0x0D));
    return 0;
}

int QNBProDosFileDataBlock::SetBlockData(const uint8_t* buffer)
{
    if (!mNode)
        return 2;
    QNBProDosFolderAccess access(mNode->GetVolume());
    int fd = OpenNoFollow(mNode->GetHostPath(), O_RDWR);
    if (fd < 0)
        return 2;
    uint8_t data[kSize];
    std::memcpy(data, buffer, kSize);
    if (mNode->GetFileType() == kTextFileType)
        std::replace(data, data + kSize, uint8_t(0x0D), uint8_t(0x0A));
    // The whole block goes to the file, so nothing written is lost while ProDOS grows a
    // file before it writes the new end into the directory; the catalog sets the file's
    // length to the entry's end whenever a directory write shows them apart.
    uint32_t pending = mNode->GetPendingEOF();
    bool ok = WriteAt(fd, data, kSize, off_t(mOffset));
    if (ok && pending > mOffset && pending <= mOffset + kSize) {
        ok = ftruncate(fd, off_t(pending)) == 0;
        mNode->SetPendingEOF(0);
    }
    close(fd);
    return ok ? 0 : 2;
}
