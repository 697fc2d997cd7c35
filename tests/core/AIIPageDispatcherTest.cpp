#include "core/AIIPageDispatcher.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "core/AIIBusNoise.h"
#include "core/AIIStream.h"
#include "core/IAIIInspectorEventHandler.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;
using quenby::test::TestObserver;
using quenby::test::TestProcessorLines;

namespace {

constexpr int kIIPlus = 1;
constexpr int kIIe = 2;

// A byte no bus-noise draw can give, so that a read that reached a part is told apart
// from one that found nothing on the bus.
bool PageDispatcherIsNoise(uint8_t value)
{
    return std::any_of(kAIIBusNoiseTable.begin(), kAIIBusNoiseTable.end(),
                       [value](const AIIWeightedByte& entry) { return entry.value == value; });
}

struct PageDispatcherMachine {
    explicit PageDispatcherMachine(int model) : computer(model), dispatcher(model, &computer) {}

    TestObserver* Add(int32_t type, uint8_t value)
    {
        parts.push_back(std::make_unique<TestObserver>(&computer, type, value));
        dispatcher.AttachObserver(parts.back().get());
        return parts.back().get();
    }
    uint8_t Read(uint16_t address)
    {
        uint8_t value = 0x5A;
        dispatcher.Read(address, value);
        return value;
    }

    TestMachine computer;
    AIIPageDispatcher dispatcher;
    std::vector<std::unique_ptr<TestObserver>> parts;
};

TEST(AIIPageDispatcher, InitialMapRoutesSharedPagesToTheirSubDispatchers)
{
    PageDispatcherMachine m(kIIPlus);
    AIIPageDispatcher& d = m.dispatcher;
    for (int page = 0; page < 256; ++page) {
        int32_t expected = AIIPartEmptySlot;
        if (page == 0xC0)
            expected = AIIPartC0SubDispatcher;
        else if (page == 0xCF)
            expected = AIIPartCFSubDispatcher;
        else if (page >= 0xD0)
            expected = AIIPartRAMCardSubDispatcher;
        EXPECT_EQ(d.GetPageObserver(page)->GetPartType(), expected) << "page " << page;
    }
    EXPECT_EQ(d.GetExpansionROMOwner(), &d.GetEmptySlotObserver());
    EXPECT_FALSE(d.IsInternalCXROM());
    EXPECT_TRUE(d.IsSlotC3ROM());
    for (int32_t type : {22, 26, 27, 28, 29})
        EXPECT_EQ(d.GetPart(type)->GetPartType(), type);
    EXPECT_EQ(d.GetPart(8), nullptr);
    EXPECT_EQ(d.GetPart(30), nullptr);
}

TEST(AIIPageDispatcher, PartsOwnTheirPages)
{
    PageDispatcherMachine m(kIIPlus);
    TestObserver* ram = m.Add(AIIPartRAM, 0x11);
    TestObserver* rom = m.Add(AIIPartROM, 0x22);
    TestObserver* card6 = m.Add(6, 0x66);
    EXPECT_EQ(m.Read(0x0000), 0x11);
    EXPECT_EQ(m.Read(0xBFFF), 0x11);
    EXPECT_EQ(m.Read(0xC600), 0x66);
    EXPECT_EQ(m.Read(0xC6FF), 0x66);
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xC500)));
    // $D000-$FFFF: the ROM as the RAM-card sub-dispatcher's read source; writes there go
    // to no one while no RAM card writes.
    EXPECT_EQ(m.Read(0xD000), 0x22);
    EXPECT_EQ(m.Read(0xFFFF), 0x22);
    m.dispatcher.Write(0xE000, 1);
    EXPECT_TRUE(rom->writes.empty());
    m.dispatcher.Write(0x1234, 0x99);
    EXPECT_EQ(ram->writes.back(), (TestObserver::WriteRecord{0x1234, 0x99}));
    EXPECT_EQ(card6->reads, (std::vector<uint16_t>{0xC600, 0xC6FF}));
}

TEST(AIIPageDispatcher, SlotTypesAreAcceptedOnlyFromCards)
{
    PageDispatcherMachine m(kIIPlus);
    auto notCard = std::make_unique<TestObserver>(&m.computer, 4, 0x44);
    notCard->isCard = false;
    m.dispatcher.AttachObserver(notCard.get());
    EXPECT_EQ(m.dispatcher.GetPart(4), nullptr);
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xC400)));
    auto outOfRange = std::make_unique<TestObserver>(&m.computer, 31, 0x31);
    m.dispatcher.AttachObserver(outOfRange.get());
    EXPECT_EQ(m.dispatcher.GetPart(31), nullptr);
}

// Built-in owners of $C000-$C07F, transcribed from the motherboard's I/O map.
TEST(AIIPageDispatcher, SoftSwitchAddressesReachTheirOwners)
{
    struct Case {
        uint16_t address;
        int32_t owner; // -1: nobody
    };
    const Case cases[] = {
        {0xC000, 10}, {0xC01F, 10}, {0xC020, 16}, {0xC02F, 16}, {0xC030, 14}, {0xC03F, 14},
        {0xC040, -1}, {0xC04F, -1}, {0xC050, 11}, {0xC057, 11}, {0xC058, 18}, {0xC05F, 18},
        {0xC060, 15}, {0xC061, 17}, {0xC067, 17}, {0xC068, 15}, {0xC069, 17}, {0xC07F, 17},
    };
    PageDispatcherMachine m(kIIPlus);
    for (int32_t type : {10, 11, 14, 15, 16, 17, 18})
        m.Add(type, uint8_t(type));
    for (const Case& c : cases) {
        const AIIAddressbusObserver* owner = m.dispatcher.GetC0SubDispatcher().GetOwner(c.address);
        EXPECT_EQ(owner ? owner->GetPartType() : -1, c.owner) << std::hex << c.address;
        if (c.owner >= 0)
            EXPECT_EQ(m.Read(c.address), c.owner) << std::hex << c.address;
        else
            EXPECT_TRUE(PageDispatcherIsNoise(m.Read(c.address))) << std::hex << c.address;
    }
}

TEST(AIIPageDispatcher, DeviceSelectOfSlotZeroDependsOnTheModel)
{
    struct Case {
        int model;
        uint16_t address;
        int32_t owner;
    };
    const Case cases[] = {
        {kIIPlus, 0xC080, 0},  {kIIPlus, 0xC08F, 0},  {kIIPlus, 0xC073, 17},
        {kIIe, 0xC080, 9},     {kIIe, 0xC08F, 9},     {kIIe, 0xC073, 9},
        {kIIPlus, 0xC0E0, 6},  {kIIPlus, 0xC0EF, 6},  {kIIe, 0xC0E5, 6},
        {kIIPlus, 0xC0F0, -1}, {kIIPlus, 0xC090, -1},
    };
    for (const Case& c : cases) {
        PageDispatcherMachine m(c.model);
        m.Add(AIIPartRAM, 9);
        m.Add(AIIPartGameInput, 17);
        m.Add(0, 0xF0);
        m.Add(6, 6);
        const AIIAddressbusObserver* owner = m.dispatcher.GetC0SubDispatcher().GetOwner(c.address);
        EXPECT_EQ(owner ? owner->GetPartType() : -1, c.owner) << c.model << " " << std::hex << c.address;
    }
}

TEST(AIIPageDispatcher, ExpansionRomIsReleasedByCFFF)
{
    PageDispatcherMachine m(kIIPlus);
    TestObserver* card = m.Add(2, 0x42);
    ASSERT_FALSE(PageDispatcherIsNoise(0x42));
    m.dispatcher.SetExpansionROMOwner(card);
    EXPECT_EQ(m.Read(0xC800), 0x42);
    EXPECT_EQ(m.Read(0xCEFF), 0x42);
    EXPECT_EQ(m.Read(0xCF00), 0x42);
    EXPECT_EQ(m.Read(0xCFFF), 0x42); // the owner still answers the releasing access
    EXPECT_EQ(card->reads.back(), 0xCFFF);
    EXPECT_EQ(m.dispatcher.GetExpansionROMOwner(), &m.dispatcher.GetEmptySlotObserver());
    const size_t seen = card->reads.size();
    for (uint16_t address : {0xC800, 0xCEFF, 0xCF00})
        EXPECT_TRUE(PageDispatcherIsNoise(m.Read(address)));
    EXPECT_EQ(card->reads.size(), seen);

    // A write to $CFFF releases it as well.
    m.dispatcher.SetExpansionROMOwner(card);
    m.dispatcher.Write(0xCFFF, 7);
    EXPECT_EQ(card->writes.back(), (TestObserver::WriteRecord{0xCFFF, 7}));
    EXPECT_EQ(m.dispatcher.GetExpansionROMOwner(), &m.dispatcher.GetEmptySlotObserver());
}

// The IIe's INTCXROM and SLOTC3ROM switches, with cards in slots 1, 3 and 7, a ROM and a
// card that owns $C800: which part serves each page afterwards.
TEST(AIIPageDispatcher, IIeSlotRomSwitchesRemapPages)
{
    enum Shows { Card, Rom, C3Rom, Owner, Empty, CF };
    struct Case {
        const char* name;
        bool intCXROM;
        bool slotC3ROM;
        Shows c1, c3, c5, c8, cf;
    };
    const Case cases[] = {
        {"power-up", false, true, Card, Card, Empty, Owner, CF},
        {"internal $C3 ROM", false, false, Card, C3Rom, Empty, Owner, CF},
        {"INTCXROM", true, true, Rom, Rom, Rom, Rom, Rom},
        {"INTCXROM, SLOTC3ROM off", true, false, Rom, Rom, Rom, Rom, Rom},
    };
    for (const Case& c : cases) {
        for (bool intFirst : {false, true}) {
            PageDispatcherMachine m(kIIe);
            TestObserver* rom = m.Add(AIIPartROM, 0x80);
            TestObserver* card1 = m.Add(1, 0x01);
            TestObserver* card3 = m.Add(3, 0x03);
            m.Add(7, 0x07);
            m.dispatcher.SetExpansionROMOwner(card1);
            m.dispatcher.StartC3ROM();
            if (intFirst) {
                m.dispatcher.SetInternalCXROM(c.intCXROM);
                m.dispatcher.SetSlotC3ROM(c.slotC3ROM);
            } else {
                m.dispatcher.SetSlotC3ROM(c.slotC3ROM);
                m.dispatcher.SetInternalCXROM(c.intCXROM);
            }
            auto expected = [&](Shows shows, AIIAddressbusObserver* card) -> AIIAddressbusObserver* {
                switch (shows) {
                case Card: return card;
                case Rom: return rom;
                case C3Rom: return m.dispatcher.GetPart(AIIPartC3ROMSubDispatcher);
                case Owner: return card1;
                case Empty: return &m.dispatcher.GetEmptySlotObserver();
                case CF: return m.dispatcher.GetPart(AIIPartCFSubDispatcher);
                }
                return nullptr;
            };
            const std::string what = std::string(c.name) + (intFirst ? " (INTCXROM first)" : "");
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xC1), expected(c.c1, card1)) << what;
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3), expected(c.c3, card3)) << what;
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xC5), expected(c.c5, nullptr)) << what;
            for (int page = 0xC8; page <= 0xCE; ++page)
                EXPECT_EQ(m.dispatcher.GetPageObserver(page), expected(c.c8, nullptr)) << what;
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xCF), expected(c.cf, nullptr)) << what;

            // Back to the power-up map.
            m.dispatcher.SetInternalCXROM(false);
            m.dispatcher.SetSlotC3ROM(true);
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3), card3) << what;
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xC8), card1) << what;
            EXPECT_EQ(m.dispatcher.GetPageObserver(0xCF), m.dispatcher.GetPart(AIIPartCFSubDispatcher)) << what;
        }
    }
}

TEST(AIIPageDispatcher, InternalC3RomClaimsTheExpansionSpace)
{
    PageDispatcherMachine m(kIIe);
    TestObserver* rom = m.Add(AIIPartROM, 0x80);
    TestObserver* card2 = m.Add(2, 0x02);
    m.dispatcher.StartC3ROM();
    m.dispatcher.SetSlotC3ROM(false);
    m.dispatcher.SetExpansionROMOwner(card2);
    EXPECT_EQ(m.Read(0xC300), 0x80);
    EXPECT_EQ(rom->reads.back(), 0xC300);
    EXPECT_EQ(m.dispatcher.GetExpansionROMOwner(), rom);
    EXPECT_EQ(m.Read(0xC800), 0x80);
    EXPECT_EQ(m.Read(0xCFFF), 0x80);
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xC800)));
    // A write to the page claims as well.
    m.dispatcher.Write(0xC3FF, 1);
    EXPECT_EQ(m.dispatcher.GetExpansionROMOwner(), rom);
    // An empty slot 3 shows nothing once SLOTC3ROM is back on.
    m.dispatcher.SetSlotC3ROM(true);
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3), &m.dispatcher.GetEmptySlotObserver());
}

TEST(AIIPageDispatcher, SlotC3RomOffUnderInternalCXRomLeavesThePageOnTheRom)
{
    PageDispatcherMachine m(kIIe);
    TestObserver* rom = m.Add(AIIPartROM, 0x80);
    m.Add(3, 0x03);
    m.dispatcher.SetInternalCXROM(true);
    m.dispatcher.SetSlotC3ROM(false);
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3), rom);
    // And a card claiming $C800 meanwhile shows only once INTCXROM goes off.
    TestObserver* card5 = m.Add(5, 0x05);
    m.dispatcher.SetExpansionROMOwner(card5);
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC8), rom);
    m.dispatcher.SetInternalCXROM(false);
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC8), card5);
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3), m.dispatcher.GetPart(AIIPartC3ROMSubDispatcher));
}

TEST(AIIPageDispatcher, InterruptOnIIeSwitchesInTheInternalC3Rom)
{
    struct Case {
        int model;
        bool intCXROM;
        int level;
        bool slotC3ROMAfter;
        bool c3ShowsInternal;
    };
    const Case cases[] = {
        {kIIe, false, 0, false, true},
        {kIIe, true, 0, false, false}, // the page stays on the ROM under INTCXROM
        {kIIe, false, 1, true, false},
        {kIIPlus, false, 0, true, false},
    };
    for (const Case& c : cases) {
        PageDispatcherMachine m(c.model);
        m.Add(AIIPartROM, 0x80);
        m.Add(3, 0x03);
        TestProcessorLines cpu;
        m.dispatcher.SetProcessor(&cpu);
        m.dispatcher.SetInternalCXROM(c.intCXROM);
        EXPECT_TRUE(m.dispatcher.ForwardIRQ(c.level));
        EXPECT_EQ(cpu.irqLevels, std::vector<int>{c.level});
        EXPECT_EQ(m.dispatcher.IsSlotC3ROM(), c.slotC3ROMAfter);
        EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3) == m.dispatcher.GetPart(AIIPartC3ROMSubDispatcher),
                  c.c3ShowsInternal);
    }
}

TEST(AIIPageDispatcher, ResetReleaseRestoresSlotRomsAndFreesTheExpansionSpace)
{
    PageDispatcherMachine m(kIIe);
    TestObserver* rom = m.Add(AIIPartROM, 0x80);
    TestObserver* card3 = m.Add(3, 0x03);
    TestObserver* keyboard = m.Add(AIIPartKeyboard, 0x10);
    TestProcessorLines cpu;
    m.dispatcher.SetProcessor(&cpu);
    m.dispatcher.SetInternalCXROM(true);
    m.dispatcher.SetSlotC3ROM(false);
    m.dispatcher.SetExpansionROMOwner(card3);

    m.dispatcher.PropagateReset(0);
    EXPECT_TRUE(m.dispatcher.IsInternalCXROM()); // only the release changes the map
    m.dispatcher.PropagateReset(1);
    EXPECT_FALSE(m.dispatcher.IsInternalCXROM());
    EXPECT_TRUE(m.dispatcher.IsSlotC3ROM());
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC3), card3);
    EXPECT_EQ(m.dispatcher.GetExpansionROMOwner(), &m.dispatcher.GetEmptySlotObserver());
    EXPECT_EQ(m.dispatcher.GetPageObserver(0xC8), &m.dispatcher.GetEmptySlotObserver());
    for (TestObserver* part : {rom, card3, keyboard})
        EXPECT_EQ(part->resets, (std::vector<int>{0, 1}));
    EXPECT_EQ(cpu.resetLevels, (std::vector<int>{0, 1}));
}

TEST(AIIPageDispatcher, InterruptChainReachesOnlyTheCardsAbove)
{
    PageDispatcherMachine m(kIIPlus);
    TestObserver* cards[8] = {};
    for (int slot : {1, 2, 4, 7})
        cards[slot] = m.Add(slot, uint8_t(slot));
    m.dispatcher.NotifyInterruptChain(2, true);
    EXPECT_FALSE(cards[1]->chainBlocked);
    EXPECT_FALSE(cards[2]->chainBlocked);
    EXPECT_TRUE(cards[4]->chainBlocked);
    EXPECT_TRUE(cards[7]->chainBlocked);
    m.dispatcher.NotifyInterruptChain(2, false);
    EXPECT_FALSE(cards[4]->chainBlocked);
}

TEST(AIIPageDispatcher, RamCardReadSourcesFollowPriority)
{
    PageDispatcherMachine m(kIIe);
    TestObserver* rom = m.Add(AIIPartROM, 0x80);
    auto ram = std::make_unique<TestObserver>(&m.computer, AIIPartRAM, 0x90);
    auto card0 = std::make_unique<TestObserver>(&m.computer, 0, 0xA0);
    auto card5 = std::make_unique<TestObserver>(&m.computer, 5, 0xA5);
    AIIRAMCardSubDispatcher& ramCard = m.dispatcher.GetRAMCardSubDispatcher();

    struct Step {
        AIIAddressbusObserver* part;
        bool read;
        bool write;
        uint8_t readsAfter;
    };
    const Step steps[] = {
        {ram.get(), true, true, 0x90},   // the built-in language card beats the ROM
        {card0.get(), true, false, 0xA0}, // a card beats the built-in one
        {card5.get(), true, true, 0xA5},  // a higher slot beats a lower one
        {card0.get(), true, true, 0xA5},  // already a source: its place stays
        {card5.get(), false, true, 0xA0},
        {card0.get(), false, false, 0x90},
        {ram.get(), false, true, 0x80},
    };
    for (const Step& step : steps) {
        ramCard.Connect(step.part, step.read, step.write);
        EXPECT_EQ(m.Read(0xD000), step.readsAfter);
        EXPECT_EQ(m.Read(0xFFFF), step.readsAfter);
        uint8_t logical = 0;
        m.dispatcher.GetPageObserver(0xE0)->Read(0xE000, logical);
        EXPECT_EQ(logical, step.readsAfter);
    }
    // Writes reach every write target in the order they connected.
    m.dispatcher.Write(0xD123, 0x77);
    EXPECT_EQ(ram->writes.back(), (TestObserver::WriteRecord{0xD123, 0x77}));
    EXPECT_EQ(card5->writes.back(), (TestObserver::WriteRecord{0xD123, 0x77}));
    EXPECT_TRUE(card0->writes.empty());
    EXPECT_TRUE(rom->writes.empty());

    // Clear leaves only bus noise.
    ramCard.Clear();
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xD000)));
    EXPECT_FALSE(ramCard.IsWriteTarget(ram.get()));
}

TEST(AIIPageDispatcher, EqualPriorityKeepsTheOlderSourceFirst)
{
    PageDispatcherMachine m(kIIPlus);
    auto first = std::make_unique<TestObserver>(&m.computer, 3, 0x31);
    auto second = std::make_unique<TestObserver>(&m.computer, 3, 0x32);
    m.dispatcher.GetRAMCardSubDispatcher().Connect(first.get(), true, false);
    m.dispatcher.GetRAMCardSubDispatcher().Connect(second.get(), true, false);
    EXPECT_EQ(m.Read(0xD000), 0x31);
}

class Inspector final : public IAIIInspectorEventHandler {
public:
    int CheckInstruction(uint16_t) override { return 0; }
    bool CheckIOFetch(uint16_t address) override { return address == breakAt; }
    bool CheckIOPut(uint16_t address, uint8_t) override { return address == breakAt; }
    void OnEnteredBreak(int) override {}
    void OnResumedFromBreak() override {}
    bool GetTrailSettings(int*) override { return false; }
    uint16_t breakAt = 0;
};

TEST(AIIPageDispatcher, InspectorBreaksOnSoftSwitchesBeforeTheAccess)
{
    PageDispatcherMachine m(kIIPlus);
    TestObserver* speaker = m.Add(AIIPartSpeaker, 0x30);
    Inspector inspector;
    inspector.breakAt = 0xC030;
    m.dispatcher.SetInspectorHandler(&inspector);
    for (bool write : {false, true}) {
        try {
            if (write)
                m.dispatcher.Write(0xC030, 0);
            else
                m.Read(0xC030);
            ADD_FAILURE() << "no break";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "IAIIInspectorEventHandler");
            EXPECT_EQ(e.GetCode(), write ? 9 : 8);
        }
    }
    EXPECT_TRUE(speaker->reads.empty());
    EXPECT_TRUE(speaker->writes.empty());

    // Suppressed, the access goes through; a handler set meanwhile is parked until then.
    m.dispatcher.SetIOBreaksSuppressed(true);
    EXPECT_EQ(m.Read(0xC030), 0x30);
    Inspector second;
    second.breakAt = 0xC031;
    m.dispatcher.SetInspectorHandler(&second);
    EXPECT_EQ(m.Read(0xC031), 0x30);
    m.dispatcher.SetIOBreaksSuppressed(false);
    EXPECT_THROW(m.Read(0xC031), KXException);
    EXPECT_EQ(m.Read(0xC030), 0x30);
    m.dispatcher.SetInspectorHandler(nullptr);
    EXPECT_EQ(m.Read(0xC031), 0x30);
}

TEST(AIIPageDispatcher, ClearForgetsEveryPart)
{
    PageDispatcherMachine m(kIIPlus);
    TestObserver* ram = m.Add(AIIPartRAM, 0x11);
    m.Add(AIIPartROM, 0x22);
    m.Add(AIIPartSpeaker, 0x30);
    m.dispatcher.SetExpansionROMOwner(m.Add(1, 1));
    TestProcessorLines cpu;
    m.dispatcher.SetProcessor(&cpu);
    m.dispatcher.Clear();
    EXPECT_EQ(m.dispatcher.GetProcessor(), nullptr);
    for (int type = 0; type < 26; ++type) {
        if (type != AIIPartEmptySlot) {
            EXPECT_EQ(m.dispatcher.GetPart(type), nullptr) << type;
        }
    }
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0x0000)));
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xD000)));
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xC030)));
    EXPECT_TRUE(PageDispatcherIsNoise(m.Read(0xC800)));
    EXPECT_TRUE(ram->reads.empty());
}

std::vector<uint8_t> PageDispatcherSaved(AIIPageDispatcher& dispatcher)
{
    AIIStream out;
    dispatcher.Serialize(out);
    return out.GetContents();
}

// The state with one int32 replaced, big-endian as the stream writes it.
std::vector<uint8_t> WithInt32(std::vector<uint8_t> bytes, size_t offset, int32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(uint32_t(value) >> (24 - 8 * i));
    return bytes;
}

TEST(AIIPageDispatcher, StateRoundTripRestoresTheMap)
{
    PageDispatcherMachine a(kIIe);
    a.Add(AIIPartROM, 0x80);
    a.Add(AIIPartRAM, 0x90);
    a.Add(AIIPartSpeaker, 0x30);
    TestObserver* card4 = a.Add(4, 0x04);
    a.dispatcher.SetSlotC3ROM(false);
    a.dispatcher.SetExpansionROMOwner(card4);
    const std::vector<uint8_t> bytes = PageDispatcherSaved(a.dispatcher);

    PageDispatcherMachine b(kIIe);
    b.Add(AIIPartROM, 0x80);
    b.Add(AIIPartRAM, 0x90);
    b.Add(AIIPartSpeaker, 0x30);
    b.Add(4, 0x04);
    AIIStream in(bytes.data(), int(bytes.size()));
    b.dispatcher.Deserialize(in);
    EXPECT_EQ(in.GetRemaining(), 0);
    EXPECT_FALSE(b.dispatcher.IsSlotC3ROM());
    EXPECT_EQ(b.dispatcher.GetExpansionROMOwner(), b.dispatcher.GetPart(4));
    for (int page = 0; page < 256; ++page)
        EXPECT_EQ(b.dispatcher.GetPageObserver(page)->GetPartType(),
                  a.dispatcher.GetPageObserver(page)->GetPartType()) << page;
    EXPECT_EQ(b.Read(0xC812), 0x04);
    EXPECT_EQ(b.Read(0xC030), 0x30);
    EXPECT_EQ(b.Read(0xD000), 0x80); // the read table follows the restored map
    EXPECT_EQ(PageDispatcherSaved(b.dispatcher), bytes);
}

TEST(AIIPageDispatcher, CorruptStatesAreRefused)
{
    PageDispatcherMachine a(kIIPlus);
    a.Add(AIIPartRAM, 0x90);
    a.dispatcher.SetExpansionROMOwner(a.Add(4, 0x04));
    const std::vector<uint8_t> good = PageDispatcherSaved(a.dispatcher);

    auto withInt32 = [&](size_t offset, int32_t value) { return WithInt32(good, offset, value); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* context;
    };
    const Case cases[] = {
        {"version 3", withInt32(0, 3), "AIIComputerPart"},
        {"owner of a type without part", withInt32(4, 5), "AIIComputerPart"},
        {"owner outside the table", withInt32(4, 30), "AIIComputerPart"},
        {"page of a missing part", withInt32(8 + 4 * 0x20, 8), "AIIComputerPart"},
        {"page of a negative type", withInt32(8 + 4 * 0x20, -1), "AIIComputerPart"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3), "AIIStream"},
    };
    for (const Case& c : cases) {
        PageDispatcherMachine b(kIIPlus);
        b.Add(AIIPartRAM, 0x90);
        b.Add(4, 0x04);
        AIIStream in(c.bytes.data(), int(c.bytes.size()));
        try {
            b.dispatcher.Deserialize(in);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), c.context) << c.name;
        }
    }
}

// A restored map names a sub-dispatcher only for the pages it serves, never as the owner
// of the expansion ROM space: page $CF's sub-dispatcher forwards $C800-$CFFF to that owner,
// so owning it itself, the first access there would recurse until the stack ran out.
TEST(AIIPageDispatcher, SubDispatchersAreRestoredOnlyOnTheirOwnPages)
{
    PageDispatcherMachine a(kIIe);
    a.Add(AIIPartROM, 0x80);
    a.Add(AIIPartRAM, 0x90);
    const std::vector<uint8_t> good = PageDispatcherSaved(a.dispatcher);
    constexpr size_t kOwner = 4;
    auto page = [](int number) { return size_t(8 + 4 * number); };
    struct Case {
        const char* name;
        size_t offset;
        int32_t type;
        bool accepted;
    };
    const Case cases[] = {
        {"$C0 sub-dispatcher owns $C800", kOwner, AIIPartC0SubDispatcher, false},
        {"$CF sub-dispatcher owns $C800", kOwner, AIIPartCFSubDispatcher, false},
        {"$C3 sub-dispatcher owns $C800", kOwner, AIIPartC3ROMSubDispatcher, false},
        {"RAM-card sub-dispatcher owns $C800", kOwner, AIIPartRAMCardSubDispatcher, false},
        {"$CF sub-dispatcher on page $C8", page(0xC8), AIIPartCFSubDispatcher, false},
        {"$C0 sub-dispatcher on page $CF", page(0xCF), AIIPartC0SubDispatcher, false},
        {"$C3 sub-dispatcher on page $C4", page(0xC4), AIIPartC3ROMSubDispatcher, false},
        {"RAM-card sub-dispatcher on page $BF", page(0xBF), AIIPartRAMCardSubDispatcher, false},
        {"$C3 sub-dispatcher on page $C3", page(0xC3), AIIPartC3ROMSubDispatcher, true},
        {"empty slot owns $C800", kOwner, AIIPartEmptySlot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = WithInt32(good, c.offset, c.type);
        PageDispatcherMachine b(kIIe);
        b.Add(AIIPartROM, 0x80);
        b.Add(AIIPartRAM, 0x90);
        AIIStream in(bytes.data(), int(bytes.size()));
        try {
            b.dispatcher.Deserialize(in);
            EXPECT_TRUE(c.accepted);
        } catch (const KXException& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
            EXPECT_EQ(e.GetCode(), 1);
        }
        // Whatever was restored or kept, every page answers.
        for (int address = 0xC000; address <= 0xFFFF; address += 0x80)
            b.Read(uint16_t(address));
        b.Read(0xCFFF);
    }
}

// The soft-switch owner table names parts by type; -1, or any value outside 0-29, means no
// owner (normal tables have such entries), unlike the page map, where it is refused.
TEST(AIIPageDispatcher, SoftSwitchOwnersOutsideThePartTypesMeanNoOwner)
{
    PageDispatcherMachine a(kIIPlus);
    a.Add(AIIPartSpeaker, 0x30);
    a.Add(AIIPartKeyboard, 0x10);
    std::vector<uint8_t> bytes = PageDispatcherSaved(a.dispatcher);
    // After the version, the owner and 256 page types: the $C0 sub-dispatcher's part
    // header (12 bytes) and version, then one int32 per address.
    const size_t table = 4 + 4 + 256 * 4 + 12 + 4;
    auto put = [&](uint16_t address, int32_t value) { bytes = WithInt32(bytes, table + (address & 0xFF) * 4, value); };
    put(0xC030, 99);     // speaker → nobody
    put(0xC031, -7);     // speaker → nobody
    put(0xC050, 10);     // nobody → the keyboard
    put(0xC051, 11);     // a type without part → nobody
    PageDispatcherMachine b(kIIPlus);
    b.Add(AIIPartSpeaker, 0x30);
    b.Add(AIIPartKeyboard, 0x10);
    AIIStream in(bytes.data(), int(bytes.size()));
    b.dispatcher.Deserialize(in);
    const AIIC0PageSubDispatcher& c0 = b.dispatcher.GetC0SubDispatcher();
    EXPECT_EQ(c0.GetOwner(0xC030), nullptr);
    EXPECT_EQ(c0.GetOwner(0xC031), nullptr);
    EXPECT_EQ(c0.GetOwner(0xC032), b.dispatcher.GetPart(AIIPartSpeaker));
    EXPECT_EQ(c0.GetOwner(0xC050), b.dispatcher.GetPart(AIIPartKeyboard));
    EXPECT_EQ(c0.GetOwner(0xC051), nullptr);

    // A dispatcher as the owner of a soft switch would route every access back into itself.
    for (int32_t dispatcherType = AIIPartC0SubDispatcher; dispatcherType <= AIIPartRAMCardSubDispatcher;
         ++dispatcherType) {
        const std::vector<uint8_t> looped = WithInt32(PageDispatcherSaved(a.dispatcher), table + 0x30 * 4, dispatcherType);
        PageDispatcherMachine c(kIIPlus);
        c.Add(AIIPartSpeaker, 0x30);
        c.Add(AIIPartKeyboard, 0x10);
        AIIStream loopedIn(looped.data(), int(looped.size()));
        try {
            c.dispatcher.Deserialize(loopedIn);
            ADD_FAILURE() << "a dispatcher of type " << dispatcherType << " owns $C030";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        }
        EXPECT_NE(c.dispatcher.GetC0SubDispatcher().GetOwner(0xC030), &c.dispatcher.GetC0SubDispatcher());
    }
}

} // namespace
