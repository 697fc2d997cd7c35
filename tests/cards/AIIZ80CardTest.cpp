#include "cards/AIIZ80Card.h"

#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardType.h"
#include "cards/CreatePeripheralCard.h"
#include "core/AIIBus.h"
#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "core/AIIStream.h"
#include "core/IAIIInspectorEventHandler.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/core/TestProcessorHost.h"

namespace {

// The 6502 as the card sees it: a processor whose pause and resume the card requests.
// It has no thread here, so a pause asked for stays a request the test can read.
class Stand6502 final : public AIIProcessor {
public:
    Stand6502(IAIIProcessorHost* host, AIIProcessorClock& clock)
        : AIIProcessor(host, clock, AIIPartProcessor, 0, 1023000)
    {
    }
    int GetCardSlot() const override { return -1; }
    void ExecuteUntil(uint64_t) override {}
    void ResetAndRun() override { RunLoop(); }
};

// Records the soft-switch accesses that reach the $C0 page, watching none of them.
class IOWatch final : public IAIIInspectorEventHandler {
public:
    int CheckInstruction(uint16_t) override { return 0; }
    bool CheckIOFetch(uint16_t address) override
    {
        reads.push_back(address);
        return false;
    }
    bool CheckIOPut(uint16_t address, uint8_t) override
    {
        writes.push_back(address);
        return false;
    }
    void OnEnteredBreak(int) override {}
    void OnResumedFromBreak() override {}
    bool GetTrailSettings(int*) override { return false; }
    std::vector<uint16_t> reads, writes;
};

// Page dispatcher, bus, 48 KB of RAM, $D000-$FFFF as test bytes, and the card in slot 4.
struct Z80CardRig {
    TestProcessorHost host;
    AIIProcessorClock clock{&host};
    AIIPageDispatcher dispatcher{1, &host};
    AIIBus bus{&host, &dispatcher};
    AIIRamMemory ram{&host, 48};
    quenby::test::TestRom rom{&host};
    Stand6502 cpu{&host, clock};
    AIIPrefs prefs{1};
    std::unique_ptr<AIIZ80Card> card;

    explicit Z80CardRig(int z80MHz = 2, int slot = 4)
    {
        prefs.SetZ80MHz(z80MHz);
        dispatcher.AttachObserver(&ram);
        dispatcher.AttachObserver(&rom);
        card = std::make_unique<AIIZ80Card>(&host, &cpu, &bus, &dispatcher, slot, prefs);
        dispatcher.AttachObserver(card.get());
    }
    uint8_t Peek(uint16_t address)
    {
        uint8_t value = 0;
        dispatcher.Read(address, value);
        return value;
    }
};

TEST(AIIZ80Card, FactoryMakesItForTypeEightAtTheConfiguredSpeed)
{
    struct Case {
        int setting;
        int64_t hz;
        int64_t unitsPerTState;
    };
    // 4 T-states take 80 units at 2.046 MHz (two 6502 cycles) and 40 at 4.092 MHz.
    const Case cases[] = {{1, 2046000, 20}, {2, 2046000, 20}, {3, 4092000, 10}, {4, 4092000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Z80CardRig rig;
        rig.prefs.SetZ80MHz(c.setting);
        std::unique_ptr<AIIPeripheralCard> made =
            CreatePeripheralCard(AIICardZ80, &rig.host, &rig.cpu, &rig.bus, &rig.dispatcher, 4, rig.prefs);
        auto* card = dynamic_cast<AIIZ80Card*>(made.get());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->GetCardType(), 8);
        EXPECT_EQ(card->GetSlot(), 4);
        EXPECT_EQ(card->GetSlotROM(nullptr), nullptr) << "the card has no firmware";
        EXPECT_EQ(card->GetZ80().GetSpeedHz(), c.hz);
        EXPECT_EQ(card->GetZ80().GetUnitsPerCycle(), c.unitsPerTState);
        EXPECT_EQ(card->GetZ80().GetCardSlot(), 4);
        EXPECT_FALSE(card->IsZ80Active());
    }
    // A machine that is not a processor host gets no card rather than a broken one.
    quenby::test::CardTestMachine plain;
    Z80CardRig rig;
    EXPECT_EQ(CreatePeripheralCard(AIICardZ80, &plain, &rig.cpu, &rig.bus, &rig.dispatcher, 4, rig.prefs), nullptr);
}

TEST(AIIZ80Card, BlockMapPlacesTheZ80sSpaceOverThe6502s)
{
    // Transcribed from the card's description: Z80 block -> 6502 block.
    const uint16_t expected[16] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x8000,
                                   0x9000, 0xA000, 0xB000, 0xD000, 0xE000, 0xF000, 0xC000, 0x0000};
    Z80CardRig rig;
    IZ80Bus& z80 = rig.card->GetZ80Bus();
    for (int block = 0; block < 16; ++block) {
        SCOPED_TRACE(block);
        const uint16_t z80Address = static_cast<uint16_t>(block << 12 | 0x0ABC);
        const uint16_t target = static_cast<uint16_t>(expected[block] | 0x0ABC);
        EXPECT_EQ(AIIZ80Card::MapAddress(z80Address), target);
        if (target < 0xC000) {
            rig.ram.Write(target, static_cast<uint8_t>(0x40 + block));
            EXPECT_EQ(z80.Read(z80Address), 0x40 + block);
            z80.Write(z80Address, static_cast<uint8_t>(0x80 + block));
            EXPECT_EQ(rig.Peek(target), 0x80 + block);
        } else if (target >= 0xD000) {
            rig.rom.bytes[target - 0xD000] = static_cast<uint8_t>(0x60 + block);
            EXPECT_EQ(z80.Read(z80Address), 0x60 + block);
        }
    }
    // The edges the description names.
    rig.ram.Write(0x1000, 0x11);
    rig.ram.Write(0x0000, 0x22);
    rig.ram.Write(0x01FF, 0x33);
    rig.rom.bytes[0] = 0x44;
    EXPECT_EQ(z80.Read(0x0000), 0x11);
    EXPECT_EQ(z80.Read(0xF000), 0x22);
    EXPECT_EQ(z80.Read(0xF1FF), 0x33);
    EXPECT_EQ(z80.Read(0xB000), 0x44);
}

TEST(AIIZ80Card, Z80AccessesReachTheSoftSwitchesAndTheBus)
{
    Z80CardRig rig;
    IOWatch watch;
    rig.dispatcher.SetInspectorHandler(&watch);
    IZ80Bus& z80 = rig.card->GetZ80Bus();
    z80.Write(0xE030, 0x5A);
    (void)z80.Read(0xE0C1);
    EXPECT_EQ(watch.writes, std::vector<uint16_t>{0xC030});
    EXPECT_EQ(watch.reads, std::vector<uint16_t>{0xC0C1});
    rig.dispatcher.SetInspectorHandler(nullptr);

    // What the Z80 moves stays on the data bus, as for the 6502.
    z80.Write(0x0100, 0x77);
    EXPECT_EQ(rig.bus.GetLastDataByte(), 0x77);
    rig.ram.Write(0x1200, 0x99);
    EXPECT_EQ(z80.Read(0x0200), 0x99);
    EXPECT_EQ(rig.bus.GetLastDataByte(), 0x99);

    for (int port : {0x00, 0x42, 0xFF}) {
        EXPECT_EQ(z80.In(static_cast<uint8_t>(port)), 0);
        z80.Out(static_cast<uint8_t>(port), 0xFF);
    }
    EXPECT_EQ(rig.bus.GetLastDataByte(), 0x99) << "ports touch nothing";
}

TEST(AIIZ80Card, OnlyWritesToTheSlotPageHandOver)
{
    Z80CardRig rig;
    // Reads anywhere in the card's space give idle-bus bytes and change nothing.
    for (uint16_t address : {0xC400, 0xC4FF, 0xC0C0, 0xC0CF}) {
        uint8_t value = 0x12;
        rig.card->Read(address, value);
        bool inTable = false;
        for (const AIIWeightedByte& entry : kAIIBusNoiseTable)
            inTable = inTable || entry.value == value;
        EXPECT_TRUE(inTable) << std::hex << address << " gave " << int(value);
    }
    // The card's I/O addresses decode nothing.
    for (uint16_t address = 0xC0C0; address <= 0xC0CF; ++address)
        rig.card->Write(address, 0);
    EXPECT_FALSE(rig.card->IsZ80Active());
    EXPECT_EQ(rig.cpu.GetPauseState(), AIIProcessor::kRunning);
    EXPECT_EQ(rig.card->GetZ80().GetPauseState(), AIIProcessor::kRunning);

    // From a thread that is neither processor's, pauses stay requests: the 6502 is asked
    // to stop, the Z80 to run; the next write asks the opposite.
    rig.card->GetZ80().Pause();
    rig.card->Write(0xC4A7, 0x00);
    EXPECT_TRUE(rig.card->IsZ80Active());
    EXPECT_EQ(rig.cpu.GetPauseState(), AIIProcessor::kPauseRequested);
    EXPECT_EQ(rig.card->GetZ80().GetPauseState(), AIIProcessor::kRunning);
    rig.card->Write(0xC400, 0xFF);
    EXPECT_FALSE(rig.card->IsZ80Active());
    EXPECT_EQ(rig.cpu.GetPauseState(), AIIProcessor::kRunning);
    EXPECT_EQ(rig.card->GetZ80().GetPauseState(), AIIProcessor::kPauseRequested);
}

// The 6502 can still run while RESET is held (a part's reset lets go of the machine lock),
// and a stopped Z80 has no thread to take the machine: neither hands over.
TEST(AIIZ80Card, NoHandOverWhileResetIsHeldOrTheZ80IsStopped)
{
    Z80CardRig rig;
    rig.host.Lock(); // as the bus holds it while RESET changes
    rig.card->Reset(0);
    rig.card->Write(0xC400, 0);
    EXPECT_FALSE(rig.card->IsZ80Active());
    EXPECT_EQ(rig.cpu.GetPauseState(), AIIProcessor::kRunning);

    rig.card->Reset(1);
    rig.card->Write(0xC400, 0);
    EXPECT_TRUE(rig.card->IsZ80Active()) << "released, the slot page hands over again";
    EXPECT_EQ(rig.cpu.GetPauseState(), AIIProcessor::kPauseRequested);
    rig.card->Write(0xC400, 0);
    EXPECT_FALSE(rig.card->IsZ80Active());

    rig.card->Stop(true);
    rig.card->Write(0xC400, 0);
    EXPECT_FALSE(rig.card->IsZ80Active());
    EXPECT_EQ(rig.cpu.GetPauseState(), AIIProcessor::kRunning);
    rig.host.Unlock();
}

TEST(AIIZ80Card, StateCarriesTheActiveFlagAndTheRegisters)
{
    Z80CardRig rig;
    rig.card->Write(0xC400, 0); // Z80 active
    Z80Registers& r = rig.card->GetZ80().Core().Registers();
    r.PC = 0x0123;
    r.HL = 0xBEEF;
    AIIStream out;
    rig.card->Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    Z80CardRig other;
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    other.card->Deserialize(in);
    EXPECT_TRUE(other.card->IsZ80Active());
    EXPECT_EQ(other.card->GetZ80().Core().Registers().PC, 0x0123);
    EXPECT_EQ(other.card->GetZ80().Core().Registers().HL, 0xBEEF);

    // The card's version, the flag (an int32) and the Z80's 16 + 92 bytes end the state.
    std::vector<uint8_t> badVersion = bytes;
    const size_t versionEnd = bytes.size() - 108 - 4 - 1;
    ASSERT_EQ(bytes[versionEnd], 1);
    badVersion[versionEnd] = 2;
    // A state of a card of another type, or a Z80 card in another slot, is refused.
    Z80CardRig slot5(2, 5);
    struct Case {
        const char* what;
        AIIZ80Card* card;
        std::vector<uint8_t> state;
    };
    const Case cases[] = {{"version 2", other.card.get(), badVersion}, {"other slot", slot5.card.get(), bytes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AIIStream bad(c.state.data(), static_cast<int>(c.state.size()));
        try {
            c.card->Deserialize(bad);
            ADD_FAILURE() << "accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
            EXPECT_EQ(e.GetCode(), 1);
        }
    }
}

} // namespace
