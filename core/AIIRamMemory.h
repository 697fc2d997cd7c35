#pragma once

#include <array>
#include <memory>

#include "core/AIIAddressbusObserver.h"

// The main RAM of an Apple II or II Plus, 4 to 48 KB from $0000, and the base of the
// IIe memory. Besides the bus operations it offers direct access for the processor
// (zero page and stack without the page map, with the stack's push-kind tags) and
// side-effect-free access for the inspector and the video memory.
class AIIRamMemory : public AIIAddressbusObserver {
public:
    // The configured size in kilobytes, rounded to the RAM configurations a II Plus can
    // be strapped for (4, 8, 12, 16, 20, 24, 32, 36 and 48 KB).
    static int SizeInKilobytes(int configuredKilobytes);

    AIIRamMemory(IAIIMachine* computer, int configuredKilobytes);

    // Addresses at or above the size drive nothing and store nothing.
    void Read(uint16_t address, uint8_t& value) override
    {
        if (address < mSize)
            value = mBytes[address];
    }
    void Write(uint16_t address, uint8_t value) override
    {
        if (address < mSize)
            mBytes[address] = value;
    }
    void Reset(int) override {}
    const uint8_t* GetDirectReadPage(int page) override { return PageBytes(page); }
    uint8_t* GetDirectWritePage(int page) override { return PageBytes(page); }
    // The bytes of $0000-$01FF as ReadDirect and WriteDirect reach them, and the stack's
    // push kinds beside them; null (tags unset) when they reach no memory.
    virtual uint8_t* GetDirectZeroPage(uint8_t*& stackTags)
    {
        stackTags = mTags.data();
        return mBytes.get();
    }

    // Copies count bytes from address without side effects; bank is the IIe bank index,
    // or -1 for the bank the processor reads (writes) now. The II memory copies up to its
    // size and ignores the bank.
    virtual void ReadBlock(uint16_t address, int count, uint8_t* destination, int bank);
    virtual void WriteBlock(uint16_t address, int count, const uint8_t* source, int bank);
    // Zero page and stack ($0000-$01FF) without the page map.
    virtual uint8_t ReadDirect(uint16_t address);
    // A stack byte ($0100-$01FF); clears its tag.
    virtual uint8_t PullStack(uint16_t address);
    virtual void WriteDirect(uint16_t address, uint8_t value);
    // Stores a stack byte and the kind of value it is (the processor's tag numbers).
    virtual void PushStack(uint16_t address, uint8_t value, uint8_t tag);
    // The byte a write to address changes, or null; isMain tells whether it lies in main
    // memory (the II memory has only main memory).
    virtual uint8_t* GetWritePointer(uint16_t address, bool& isMain);
    // Page $01 as the processor sees it, with its tags; false when it has none.
    virtual bool GetStackPage(uint8_t bytes[256], uint8_t tags[256]);
    // Page $01 of a bank (the II memory has one).
    virtual bool GetBankStackPage(uint8_t bytes[256], uint8_t tags[256], int bank);
    // A 256-byte page of a bank, or fallback when out of range.
    virtual const uint8_t* GetBankPagePointer(int bank, int page, const uint8_t* fallback);
    // The byte a read of address uses (bank -1: as the processor reads now), or null.
    virtual uint8_t* GetReadPointer(uint16_t address, int bank);

    int GetSize() const { return mSize; }

    // The observer's state, int32 2, int32 size, the bytes, the 256 stack tags. Versions
    // 1 (no tags) and 2 are read; the stored size must be this memory's own.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    // For the IIe memory, which keeps its bytes in banks of its own: size 0.
    struct NoBytes {};
    AIIRamMemory(IAIIMachine* computer, NoBytes);

    // Power-up contents: the 4-byte group each 4 KB block starts filled with, from $0000.
    // DRAM comes up in stripes of all ones and all zeros; programs that look for a warm
    // start check bytes that these stripes do not give by chance.
    static void FillPowerUpPattern(uint8_t* bytes, int size);

    uint8_t* PageBytes(int page) const
    {
        return page >= 0 && (page + 1) * 256 <= mSize ? mBytes.get() + page * 256 : nullptr;
    }

    std::unique_ptr<uint8_t[]> mBytes;
    int mSize = 0;
    std::array<uint8_t, 256> mTags{};
};
