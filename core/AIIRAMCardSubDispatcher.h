#pragma once

#include <array>

#include "core/AIIAddressbusObserver.h"
#include "core/AIIEmptySlotObserver.h"

class AIIPageDispatcher;
struct MemoryBankConfiguration;

// Decides which part serves $D000-$FFFF: the motherboard ROM, the IIe's built-in language
// card, or a RAM card in a slot. A RAM card that reads RAM wins over the ROM because it
// pulls the motherboard ROM off the bus (INH line); among cards the higher slot wins.
// Writes go to every part that has writing enabled.
//
// The page dispatcher keeps the first read source in its read table for pages $D0-$FF,
// so reads there cost no more than any other page; Connect tells it when the sources or
// the targets change.
class AIIRAMCardSubDispatcher final : public AIIAddressbusObserver {
public:
    AIIRAMCardSubDispatcher(IAIIMachine* computer, AIIPageDispatcher* dispatcher);

    // read: the part becomes a read source (placed by priority; an equal priority keeps
    // the older one first) or stops being one; write: the part is appended to the write
    // targets or removed from them.
    void Connect(AIIAddressbusObserver* observer, bool read, bool write);
    // Only the own empty-slot observer stays as read source; no write targets.
    void Clear();

    AIIAddressbusObserver* GetFirstReadSource() const { return mReadSources[0]; }
    bool IsReadSource(const AIIAddressbusObserver* observer) const;
    bool IsWriteTarget(const AIIAddressbusObserver* observer) const;

    void Read(uint16_t address, uint8_t& value) override { mReadSources[0]->Read(address, value); }
    void Write(uint16_t address, uint8_t value) override
    {
        for (int i = 0; i < mWriteTargetCount; ++i)
            mWriteTargets[i]->Write(address, value);
    }
    void Reset(int) override {}
    // A write reaches memory directly only when it has one target.
    uint8_t* GetDirectWritePage(int page) override
    {
        return mWriteTargetCount == 1 ? mWriteTargets[0]->GetDirectWritePage(page) : nullptr;
    }

    // For the inspector's bank selections (machine lock held). Fills the language-card
    // fields with the current read source: the IIe's language card with its $D000 bank, a
    // RAM card with its slot, 16 KB bank and $D000 bank, otherwise the ROM.
    void DescribeReadSource(MemoryBankConfiguration& banks) const;
    // The page $D0-$FF that the selection's language-card fields name, or fallback when it
    // names nothing; isRAM tells whether the page may be written.
    const uint8_t* GetSelectedPage(const MemoryBankConfiguration& banks, int page, const uint8_t* fallback,
                                   bool& isRAM) const;

    // The observer's state, then int32 1: the lists are not stored, every part restores
    // its own connection.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    static int Priority(const AIIAddressbusObserver* observer);

    // Eight slots, the ROM, the RAM and the empty-slot observer: a fixed list, so that the
    // language-card switches (which reconnect on every access) never allocate.
    static constexpr int kMaxConnections = 12;

    AIIPageDispatcher* mDispatcher;
    AIIEmptySlotObserver mEmptySlot;
    std::array<AIIAddressbusObserver*, kMaxConnections> mReadSources{};
    int mReadSourceCount = 0;
    std::array<AIIAddressbusObserver*, kMaxConnections> mWriteTargets{};
    int mWriteTargetCount = 0;
};
