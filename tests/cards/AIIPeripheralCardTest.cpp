// The card base: firmware split, address reduction, the $C800 claim, the interrupt chain,
// the state's card type; the card factory's types.
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardType.h"
#include "cards/AIIPeripheralCard.h"
#include "cards/CreatePeripheralCard.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"

using quenby::test::CardTestBench;

namespace {

// A card that records the reduced addresses it sees and otherwise acts as the base.
class PlainCard final : public AIIPeripheralCard {
public:
    PlainCard(CardTestBench& bench, int slot, const std::vector<uint8_t>& image, int type = 4)
        : AIIPeripheralCard(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, slot, image, type)
    {
    }
    // The address is reduced before it is recorded and before the base sees it, so the base works
    // on 0xC080 to 0xC08F and 0x00 to 0xFF whatever the slot.
    void Read(uint16_t address, uint8_t& value) override
    {
        seen.push_back(ReduceAddress(address));
        AIIPeripheralCard::Read(ReduceAddress(address), value);
    }
    // Writes are reduced in the same way but leave no entry in seen, which holds reads alone.
    void Write(uint16_t address, uint8_t value) override
    {
        AIIPeripheralCard::Write(ReduceAddress(address), value);
    }
    void DetachDevices() override {}
    std::vector<uint16_t> seen;
};

// Because 7 is odd, the 256 values within a page all differ, so a byte that lands at the wrong
// offset in its page shows up. The product wraps at 8 bits: index 0 gives 1, index 1 gives 8 and
// index 37 gives 260, stored as 4.
std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = uint8_t(i * 7 + 1);
    return image;
}

TEST(AIIPeripheralCard, FirmwareSplitsIntoSlotAndExpansionROM)
{
    struct Case {
        size_t size;
        bool hasExpansion;
        size_t expansionBytesFromImage; // the rest of the 2048 is zero
    };
    // The first 256 bytes are slot ROM and what follows is expansion ROM, up to 2048 bytes. So
    // 2048 leaves 1792, 4352 leaves 4096 of which 2048 are used, and 272 leaves 16. An image of
    // 256 bytes or fewer has no expansion ROM at all.
    const Case cases[] = {{256, false, 0}, {100, false, 0}, {2048, true, 1792}, {4352, true, 2048}, {272, true, 16}};
    for (const Case& c : cases) {
        CardTestBench bench;
        const std::vector<uint8_t> image = Counting(c.size);
        PlainCard card(bench, 4, image);
        // The checks compare pointers, not contents: getting this very array back means the card
        // has no ROM of its own there.
        const uint8_t fallback[256] = {};
        const uint8_t* slotROM = card.GetSlotROM(fallback);
        ASSERT_NE(slotROM, fallback) << c.size;
        // The 100-byte image still gives a full page, with zeros from index 100 on.
        for (size_t i = 0; i < 256; ++i)
            ASSERT_EQ(slotROM[i], i < c.size ? image[i] : 0) << c.size << " " << i;
        if (!c.hasExpansion) {
            EXPECT_EQ(card.GetExpansionROMPage(0xC8, fallback), fallback) << c.size;
            continue;
        }
        for (size_t i = 0; i < 2048; ++i) {
            // Index 0 is page 0xC8, offset 0; index 2047 is page 0xCF, offset 255.
            const uint8_t* page = card.GetExpansionROMPage(0xC8 + int(i / 256), fallback);
            ASSERT_NE(page, fallback);
            ASSERT_EQ(page[i % 256], i < c.expansionBytesFromImage ? image[256 + i] : 0) << c.size << " " << i;
        }
        // The pages just below and just above 0xC8 to 0xCF get the fallback even when the card has
        // expansion ROM.
        EXPECT_EQ(card.GetExpansionROMPage(0xC7, fallback), fallback);
        EXPECT_EQ(card.GetExpansionROMPage(0xD0, fallback), fallback);
    }
    CardTestBench bench;
    // An empty image differs from a short one: it is not padded to a page of zeros, and the
    // fallback comes back.
    PlainCard none(bench, 4, {});
    const uint8_t fallback[256] = {};
    EXPECT_EQ(none.GetSlotROM(fallback), fallback);
}

TEST(AIIPeripheralCard, AddressesReduceToTheCardsOwnRange)
{
    struct Case {
        uint16_t address;
        uint16_t reduced;
    };
    // Slot I/O keeps its low four bits on top of 0xC080, so slot 5's 0xC0D5 becomes 0xC085. Slot
    // ROM keeps its low byte, and addresses from 0xC800 up pass unchanged.
    const Case cases[] = {{0xC0D5, 0xC085}, {0xC085, 0xC085}, {0xC0FF, 0xC08F}, {0xC510, 0x10},
                          {0xC1FF, 0xFF},   {0xC7AB, 0xAB},   {0xC800, 0xC800}, {0xCFFE, 0xCFFE}};
    for (const Case& c : cases)
        EXPECT_EQ(AIIPeripheralCard::ReduceAddress(c.address), c.reduced) << std::hex << c.address;

    // The same reduction is now checked through the dispatcher, with a card in slot 5, which owns
    // 0xC0D0 to 0xC0DF and page 0xC5.
    CardTestBench bench;
    PlainCard card(bench, 5, Counting(256));
    bench.dispatcher.AttachObserver(&card);
    bench.Peek(0xC0D5);
    bench.Peek(0xC510);
    EXPECT_EQ(card.seen, (std::vector<uint16_t>{0xC085, 0x10}));
}

TEST(AIIPeripheralCard, ExpansionSpaceGoesToTheFirstCardUntilCFFF)
{
    CardTestBench bench;
    std::vector<uint8_t> two = Counting(2048);
    std::vector<uint8_t> five = Counting(2048);
    // Byte 256 is the first of the expansion ROM and appears at 0xC800. Without these marks the
    // two images would be identical and the reads could not tell the owner.
    two[256] = 0x22;
    five[256] = 0x55;
    PlainCard slot2(bench, 2, two);
    PlainCard slot5(bench, 5, five);
    PlainCard romless(bench, 3, Counting(256));
    bench.dispatcher.AttachObserver(&slot2);
    bench.dispatcher.AttachObserver(&slot5);
    bench.dispatcher.AttachObserver(&romless);

    bench.Peek(0xC300); // a card without expansion ROM never claims
    EXPECT_EQ(bench.dispatcher.GetExpansionROMOwner(), &bench.dispatcher.GetEmptySlotObserver());
    bench.Peek(0xC200);
    EXPECT_EQ(bench.Peek(0xC800), 0x22);
    bench.Peek(0xC500); // slot 5 does not take it from slot 2
    EXPECT_EQ(bench.Peek(0xC800), 0x22);
    bench.dispatcher.Write(0xC580, 0); // nor by a write
    EXPECT_EQ(bench.Peek(0xC800), 0x22);
    // Touching 0xCFFF releases the space; without it slot 2 would stay the owner, as the write
    // above showed.
    bench.Peek(0xCFFF);
    bench.dispatcher.Write(0xC580, 0); // a write to the slot page claims as a read does
    EXPECT_EQ(bench.Peek(0xC800), 0x55);
    EXPECT_EQ(bench.dispatcher.GetExpansionROMOwner(), &slot5);
}

TEST(AIIPeripheralCard, InterruptChainFlagFollowsLowerSlots)
{
    CardTestBench bench;
    PlainCard low(bench, 2, {});
    PlainCard high(bench, 6, {});
    bench.dispatcher.AttachObserver(&low);
    bench.dispatcher.AttachObserver(&high);
    // Declared after the cards and the bench, so it is destroyed before them.
    AIIMachineLockGuard lock(&bench.machine);
    // A request in slot 2 blocks the higher slot 6 but not slot 2 itself.
    bench.bus.SetInterruptingSlot(2, true);
    EXPECT_TRUE(high.IsInterruptChainBlocked());
    EXPECT_FALSE(low.IsInterruptChainBlocked());
    bench.bus.SetInterruptingSlot(2, false);
    EXPECT_FALSE(high.IsInterruptChainBlocked());
}

TEST(AIIPeripheralCard, StateOfAnotherCardTypeIsRefused)
{
    CardTestBench bench;
    PlainCard mockingboard(bench, 4, {}, AIICardMockingboard);
    PlainCard clock(bench, 4, {}, AIICardClock);
    // The flag is set so that the restore at the end has a value to show.
    mockingboard.SetInterruptChainFlag(true);
    AIIStream stream;
    mockingboard.Serialize(stream);
    AIIStream back(stream.GetContents().data(), int(stream.GetContents().size()));
    try {
        // Both cards sit in slot 4 with no image, so the card type is what sets them apart.
        clock.Deserialize(back);
        FAIL() << "a clock card read a Mockingboard's state";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        EXPECT_EQ(e.GetCode(), 1);
    }
    PlainCard same(bench, 4, {}, AIICardMockingboard);
    // A new stream starts at the first byte again, whatever the refused read consumed.
    AIIStream again(stream.GetContents().data(), int(stream.GetContents().size()));
    same.Deserialize(again);
    EXPECT_TRUE(same.IsInterruptChainBlocked());
}

TEST(CreatePeripheralCard, MakesTheCardsOfItsTypes)
{
    CardTestBench bench;
    const AIIPrefs prefs;
    struct Case {
        int type;
        bool made;
    };
    // Types that are not made, zero and negative ones included, give a null pointer and no
    // exception.
    const Case cases[] = {{0, false}, {1, true},  {2, false},  {3, true},  {6, false},
                          {9, false}, {10, true}, {12, false}, {18, true}, {19, false}, {-1, false}};
    for (const Case& c : cases) {
        auto card = CreatePeripheralCard(c.type, &bench.machine, nullptr, &bench.bus, &bench.dispatcher, 5, prefs);
        EXPECT_EQ(card != nullptr, c.made) << c.type;
        if (card) {
            EXPECT_EQ(card->GetCardType(), c.type);
            EXPECT_EQ(card->GetSlot(), 5);
            EXPECT_TRUE(card->IsPeripheralCard());
        }
    }
    // Type 1 was made in slot 5 above, so here it is slot 8 that is refused.
    EXPECT_EQ(CreatePeripheralCard(1, &bench.machine, nullptr, &bench.bus, &bench.dispatcher, 8, prefs), nullptr);
}

} // namespace
