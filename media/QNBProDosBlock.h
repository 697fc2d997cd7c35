#pragma once

#include "core/AIISerializable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

class QNBProDosDirCatNode;
class QNBProDosFileCatNode;
class QNBProDosSharedDisk;

// The kind of a folder volume's block object; a write picks its interpreter by it.
enum QNBProDosBlockType : int32_t {
    kProDosBootBlock = 0,
    kProDosDirectoryBlock = 1,
    kProDosBitmapBlock = 2,
    kProDosFileDataBlock = 3,
    kProDosIndexBlock = 4,
    kProDosMasterIndexBlock = 5,
    kProDosProvisionalBlock = 6, // made by the stream factory; the stored type replaces it
    kProDosUnknownBlock = 7,
};

// One 512-byte block of a ProDOS folder volume. The volume's block map owns them. Every
// class writes its base's state, then its own version 1 and fields; a reader refuses
// another version, or a stored type that is not its class's, with ("AIIStream", 6).
class QNBProDosBlock : public AIISerializable {
public:
    static constexpr size_t kSize = 512;
    explicit QNBProDosBlock(QNBProDosBlockType type) : mType(type) {}
    QNBProDosBlockType GetType() const { return mType; }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    // 0 on success.
    virtual int GetBlockData(uint8_t* buffer) = 0;
    virtual int SetBlockData(const uint8_t* buffer) = 0;

protected:
    // The type this class is; the stream constructor starts provisional.
    virtual QNBProDosBlockType ExpectedType() const = 0;

private:
    QNBProDosBlockType mType;
};

// A block held in memory: directory, bitmap, index and unknown blocks.
class QNBProDosInternalDataBlock : public QNBProDosBlock {
public:
    QNBProDosInternalDataBlock(QNBProDosBlockType type, const uint8_t* data);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    int GetBlockData(uint8_t* buffer) override;
    int SetBlockData(const uint8_t* buffer) override;
    const std::array<uint8_t, kSize>& Data() const { return mData; }
    std::array<uint8_t, kSize>& Data() { return mData; }

private:
    std::array<uint8_t, kSize> mData{};
};

class QNBProDosDirectoryBlock : public QNBProDosInternalDataBlock {
public:
    QNBProDosDirectoryBlock(const uint8_t* data = nullptr, QNBProDosDirCatNode* node = nullptr);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;
    QNBProDosDirCatNode* GetNode() const { return mNode; }

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosDirectoryBlock; }

private:
    QNBProDosDirCatNode* mNode; // not owned
};

class QNBProDosIndexBlock : public QNBProDosInternalDataBlock {
public:
    explicit QNBProDosIndexBlock(const uint8_t* data = nullptr, QNBProDosBlockType type = kProDosIndexBlock);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;
    // Index blocks keep the low bytes of their 256 pointers in bytes 0-255, the high
    // bytes in 256-511.
    void SetPointer(unsigned index, uint16_t block);
    uint16_t GetPointer(unsigned index) const;

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosIndexBlock; }
};

class QNBProDosMasterIndexBlock : public QNBProDosIndexBlock {
public:
    explicit QNBProDosMasterIndexBlock(const uint8_t* data = nullptr);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosMasterIndexBlock; }
};

// A block the emulated machine wrote where no object was, kept until an entry claims it.
class QNBProDosUnknownBlock : public QNBProDosInternalDataBlock {
public:
    explicit QNBProDosUnknownBlock(const uint8_t* data = nullptr);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosUnknownBlock; }
};

// A volume bitmap block: a set bit is a free block. New ones are all free.
class QNBProDosBitmapBlock : public QNBProDosInternalDataBlock {
public:
    QNBProDosBitmapBlock();
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosBitmapBlock; }
};

// Block 0 or 1: the folder's "_BOOT" file when it has 1024 bytes, else our loader.
class QNBProDosBootBlock : public QNBProDosBlock {
public:
    QNBProDosBootBlock(QNBProDosSharedDisk* volume = nullptr, uint16_t index = 0);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;
    int GetBlockData(uint8_t* buffer) override;
    int SetBlockData(const uint8_t* buffer) override;
    QNBProDosSharedDisk* GetVolume() const { return mVolume; }

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosBootBlock; }

private:
    uint16_t mIndex;
    QNBProDosSharedDisk* mVolume; // not owned
};

// A 512-byte slice of a host file. What ProDOS writes to it is held here, pending, and
// reads come from it, until the catalog writes the whole file at once: ProDOS writes a
// file's data blocks before the directory entry that gives its new end, so the host file
// changes only when the file is complete, and a file that cannot be written keeps its old
// content whole. Pending bytes are kept as ProDOS wrote them, all 512: the host file takes
// those below the file's end (a text file's returns as line feeds, where its file keeps
// them so), and the rest stays here, as on a disk, for an end that moves out over them.
// The saved state keeps them (version 3; a block with nothing pending or given up is
// stored as version 1, as it always was).
class QNBProDosFileDataBlock : public QNBProDosBlock {
public:
    QNBProDosFileDataBlock(QNBProDosFileCatNode* node = nullptr, uint32_t offset = 0);
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;
    int GetBlockData(uint8_t* buffer) override;
    // Keeps the bytes pending; never touches the host.
    int SetBlockData(const uint8_t* buffer) override;
    QNBProDosFileCatNode* GetNode() const { return mNode; }
    uint32_t GetOffset() const { return mOffset; }

    const std::array<uint8_t, kSize>* GetPending() const { return mPending ? &*mPending : nullptr; }
    // The first byte of the file that this block holds and the host file does not have
    // yet; none when nothing is pending.
    std::optional<uint32_t> FirstUnwritten() const
    {
        return mPending ? std::optional<uint32_t>(mOffset + mHostHas) : std::nullopt;
    }
    // The host file holds the first `length` pending bytes now: a whole block is done with,
    // the bytes past the file's end stay pending.
    void Written(size_t length)
    {
        if (length >= kSize) {
            mPending.reset();
            mHostHas = 0;
        } else if (mPending) {
            mHostHas = std::max<uint16_t>(mHostHas, uint16_t(length));
        }
    }
    // The pending bytes were given up because their file could not be written: the block
    // reads from the host file again, and no file may take an end over it until ProDOS
    // writes it again (the end ProDOS gave with it would cover bytes that never arrived).
    void GiveUp()
    {
        mPending.reset();
        mHostHas = 0;
        mLost = true;
    }
    bool IsLost() const { return mLost; }
    // A state saved before pending bytes were kept as ProDOS wrote them held a text file's
    // returns as line feeds: once the whole state is read, they are put back.
    void FinishRestore();

protected:
    QNBProDosBlockType ExpectedType() const override { return kProDosFileDataBlock; }

private:
    QNBProDosFileCatNode* mNode; // not owned
    uint32_t mOffset;
    std::optional<std::array<uint8_t, kSize>> mPending;
    uint16_t mHostHas = 0; // leading pending bytes the host file holds as they are here
    bool mLost = false;
    bool mPendingInHostForm = false; // read from a version 2 state
};
