// Language card and Saturn card: the soft-switch sequences (reads and writes), bank
// selection, start-up, state.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIRAMCard.h"
#include "cards/AIISaturnMemoryCard.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"

using quenby::test::CardTestBench;

namespace {

constexpr uint8_t kRomByte = 0x4C;

struct LanguageCardBench {
    explicit LanguageCardBench(int slot = 0) : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, slot)
    {
        bench.rom.bytes.fill(kRomByte);
        bench.dispatcher.AttachObserver(&card);
        card.Start();
    }
    CardTestBench bench;
    AIIRAMCard card;
};

// One access per letter: r = read, w = write, of $C080 + the hex digit after it.
void Apply(CardTestBench& bench, const std::string& accesses, uint16_t base = 0xC080)
{
    for (size_t i = 0; i + 1 < accesses.size(); i += 3) {
        const uint16_t address = uint16_t(base + std::stoi(accesses.substr(i + 1, 1), nullptr, 16));
        if (accesses[i] == 'r')
            bench.Peek(address);
        else
            bench.Poke(address, 0);
    }
}

TEST(AIIRAMCard, SwitchSequencesFollowThePreWriteFlipFlop)
{
    struct Case {
        const char* accesses;
        bool readsRAM;
        bool writes;
        int bank;
    };
    const Case cases[] = {
        {"r1 ", false, false, 2},          // one odd read: pre-write only
        {"r1 r1 ", false, true, 2},        // two odd reads enable writing
        {"r1 r1 r1 ", false, true, 2},     // a third keeps it
        {"r1 r0 ", true, false, 2},        // an even access disables
        {"w1 w1 ", false, false, 2},       // writes never enable
        {"wB wB ", true, false, 1},        // not even to $C08B
        {"r1 w1 r1 ", false, false, 2},    // a write clears the pre-write state
        {"r1 r1 w1 ", false, true, 2},     // but leaves an enabled card enabled
        {"r3 rB ", true, true, 1},         // the count carries across the bank change
        {"r3 r3 w2 ", false, false, 2},    // an even write disables
        {"r8 ", true, false, 1},
        {"rA ", false, false, 1},
        {"rF rF ", true, true, 1},
    };
    for (const Case& c : cases) {
        LanguageCardBench lc;
        Apply(lc.bench, "r2 ");
        Apply(lc.bench, c.accesses);
        EXPECT_EQ(lc.card.IsReadingRAM(), c.readsRAM) << c.accesses;
        EXPECT_EQ(lc.card.IsWriteEnabled(), c.writes) << c.accesses;
        EXPECT_EQ(lc.card.GetSelectedBank(), c.bank) << c.accesses;
        // What the processor sees agrees with the switches.
        lc.bench.Poke(0xD000, 0x99);
        lc.bench.Poke(0xE000, 0x98);
        Apply(lc.bench, "r0 ");
        Apply(lc.bench, c.bank == 1 ? "r8 " : "r0 ");
        EXPECT_EQ(lc.bench.Peek(0xD000) == 0x99, c.writes) << c.accesses;
        EXPECT_EQ(lc.bench.Peek(0xE000) == 0x98, c.writes) << c.accesses;
    }
}

TEST(AIIRAMCard, StartEnablesWritingWhileTheROMReads)
{
    LanguageCardBench lc;
    lc.bench.Poke(0xD000, 0x12);
    EXPECT_EQ(lc.bench.Peek(0xD000), kRomByte);
    lc.bench.Peek(0xC080); // read RAM, bank 2
    EXPECT_EQ(lc.bench.Peek(0xD000), 0x12);
    lc.bench.Peek(0xC088); // bank 1 was never written: the card's memory starts as $FF
    EXPECT_EQ(lc.bench.Peek(0xD000), 0xFF);
}

TEST(AIIRAMCard, SlotFiveAnswersAtC0D0)
{
    LanguageCardBench lc(5);
    Apply(lc.bench, "r3 r3 ", 0xC0D0);
    lc.bench.Poke(0xE123, 0x77);
    EXPECT_EQ(lc.bench.Peek(0xE123), 0x77);
    Apply(lc.bench, "r3 r3 "); // slot 0's addresses are not this card's
    EXPECT_TRUE(lc.card.IsReadingRAM());
    Apply(lc.bench, "r2 ", 0xC0D0);
    EXPECT_EQ(lc.bench.Peek(0xE123), kRomByte);
}

TEST(AIIRAMCard, StateRoundTripsAndRangeChecks)
{
    LanguageCardBench lc;
    Apply(lc.bench, "r3 r3 ");
    lc.bench.Poke(0xD010, 0x5A);
    AIIStream stream;
    lc.card.Serialize(stream);
    const std::vector<uint8_t> bytes = stream.GetContents();

    LanguageCardBench restored;
    AIIStream in(bytes.data(), int(bytes.size()));
    restored.card.Deserialize(in);
    EXPECT_TRUE(restored.card.IsReadingRAM());
    EXPECT_EQ(restored.bench.Peek(0xD010), 0x5A);

    std::vector<uint8_t> bad = bytes;
    bad[bad.size() - 5] = 7; // the write count (big-endian int32 before the bank field)
    LanguageCardBench other;
    AIIStream badIn(bad.data(), int(bad.size()));
    EXPECT_THROW(other.card.Deserialize(badIn), KXException);
}

struct SaturnBench {
    SaturnBench() : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, 0)
    {
        bench.dispatcher.AttachObserver(&card);
        card.Start();
    }
    CardTestBench bench;
    AIISaturnMemoryCard card;
};

TEST(AIISaturnMemoryCard, BankSwitchesLeaveTheLanguageCardSwitches)
{
    struct Case {
        uint16_t address;
        int bank;
    };
    const Case cases[] = {{0xC084, 0}, {0xC085, 1}, {0xC086, 2}, {0xC087, 3},
                          {0xC08C, 4}, {0xC08D, 5}, {0xC08E, 6}, {0xC08F, 7}};
    for (const Case& c : cases) {
        SaturnBench s;
        Apply(s.bench, "r3 r3 ");
        s.bench.Peek(c.address);
        EXPECT_EQ(s.card.GetSaturnBank(), c.bank) << std::hex << c.address;
        EXPECT_TRUE(s.card.IsReadingRAM());
        EXPECT_TRUE(s.card.IsWriteEnabled());
    }

    // Each bank holds its own 16 KB.
    SaturnBench s;
    Apply(s.bench, "r3 r3 ");
    s.bench.Peek(0xC08D); // bank 5
    s.bench.Poke(0xD000, 0x55);
    s.bench.Poke(0xF000, 0x56);
    s.bench.Peek(0xC084); // bank 0
    EXPECT_NE(s.bench.Peek(0xD000), 0x55);
    s.bench.Peek(0xC08D);
    EXPECT_EQ(s.bench.Peek(0xD000), 0x55);
    EXPECT_EQ(s.bench.Peek(0xF000), 0x56);
}

TEST(AIISaturnMemoryCard, PagePointerOfAnotherBankKeepsTheSelection)
{
    SaturnBench s;
    Apply(s.bench, "r3 r3 ");
    s.bench.Peek(0xC087); // bank 3
    s.bench.Peek(0xC08B); // $D000 bank 1
    s.bench.Poke(0xD000, 0x33);
    s.bench.Peek(0xC08E); // bank 6
    s.bench.Poke(0xD000, 0x66);
    const uint8_t fallback[256] = {};
    const uint8_t* page = s.card.GetPagePointer(1, 3, 0xD0, fallback);
    EXPECT_EQ(page[0], 0x33);
    EXPECT_EQ(s.card.GetSaturnBank(), 6);
    EXPECT_EQ(s.bench.Peek(0xD000), 0x66);
    EXPECT_EQ(s.card.GetPagePointer(1, 3, 0xC0, fallback), fallback);
}

TEST(AIISaturnMemoryCard, StoredBankOutOfRangeIsRefused)
{
    SaturnBench s;
    s.bench.Peek(0xC08F);
    AIIStream stream;
    s.card.Serialize(stream);
    std::vector<uint8_t> bytes = stream.GetContents();
    {
        SaturnBench restored;
        AIIStream in(bytes.data(), int(bytes.size()));
        restored.card.Deserialize(in);
        EXPECT_EQ(restored.card.GetSaturnBank(), 7);
    }
    bytes[bytes.size() - 1] = 8; // the bank: the last big-endian int32
    SaturnBench restored;
    AIIStream in(bytes.data(), int(bytes.size()));
    try {
        restored.card.Deserialize(in);
        FAIL() << "bank 8 accepted";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        EXPECT_EQ(e.GetCode(), 1);
    }
}

} // namespace
