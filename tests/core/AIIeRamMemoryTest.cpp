/*
 * Checks how AIIeRamMemory maps 6502 addresses onto 64 KB banks as soft switches, the language
 * card and the auxiliary bank register change. The fixture puts known bytes in the main bank and
 * the first auxiliary bank, so that the value a read returns, or the bank in which a written byte
 * turns up, shows which mapping is in force. Accesses go either straight to the memory or through
 * the page dispatcher, while GetReadPointer looks into a bank whatever the switches say. Later
 * tests cover power-up contents, reset, stack tags, block copies and bank queries. The state tests
 * save to a byte vector, load it into another machine, and damage chosen fields to see them
 * refused.
 */
#include "core/AIIeRamMemory.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRomMemory.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;
using quenby::test::TestObserver;

namespace {

// Reads from a bank that does not exist have no single right answer, so tests ask whether the
// value occurs in the noise table.
bool IIeRamIsNoise(uint8_t value)
{
    return std::any_of(kAIIBusNoiseTable.begin(), kAIIBusNoiseTable.end(),
                       [value](const AIIWeightedByte& entry) { return entry.value == value; });
}

// Marker bytes, none of which bus noise can give: what a read returns tells where it
// was served from.
constexpr uint8_t kMain = 0x4D, kAux = 0x41, kRom = 0x52;
// LC1 and LC2 mark the two banks that share $D000; LCE marks $E000, which has one copy and so
// reads the same whichever of the two is selected.
constexpr uint8_t kMainLC1 = 0x31, kMainLC2 = 0x32, kMainLCE = 0x45;
constexpr uint8_t kAuxLC1 = 0x61, kAuxLC2 = 0x62, kAuxLCE = 0x65;

// A IIeMachine with ROM, memory of `banks` banks and a video generator stand-in, switched on.
struct IIeMachine {
    explicit IIeMachine(int banks) : computer(2), dispatcher(2, &computer)
    {
        // Every ROM byte is the same marker, so any address served from ROM can be recognised.
        std::vector<uint8_t> image(16384, kRom);
        rom = std::make_unique<AIIRomMemory>(&computer, image.data(), image.size());
        memory = std::make_unique<AIIeRamMemory>(&computer, &dispatcher, banks);
        video = std::make_unique<TestObserver>(&computer, AIIPartVideoGenerator, 0);
        dispatcher.AttachObserver(memory.get());
        dispatcher.AttachObserver(rom.get());
        dispatcher.AttachObserver(video.get());
        // A one-bank machine has no auxiliary bank to mark, and in larger ones the banks after the
        // first auxiliary bank keep their power-up contents unless a test fills them.
        for (int bank = 0; bank < std::min(banks, 2); ++bank)
            Mark(bank);
        dispatcher.StartC3ROM();
        memory->Start();
    }

    // The addresses sit at the edges of the areas that switch separately: $01FF ends the ALTZP
    // area, $0400 and $07FF bound text page 1, $2000 and $3FFF bound hires page 1, and $0800 and
    // $4000 lie just past them. A boundary that is off by one page then shows up as the wrong
    // marker. The language card's bank 1 is kept at offset $C000 of the same 64 KB.
    void Mark(int bank)
    {
        const bool aux = bank != 0;
        for (uint16_t address : {0x0000, 0x01FF, 0x0300, 0x0400, 0x07FF, 0x0800, 0x2000, 0x3FFF, 0x4000, 0xBFFF})
            *memory->GetReadPointer(address, bank) = aux ? kAux : kMain;
        *memory->GetReadPointer(0xD000, bank) = aux ? kAuxLC2 : kMainLC2;
        *memory->GetReadPointer(0xC000, bank) = aux ? kAuxLC1 : kMainLC1; // bank 1 of $D000
        *memory->GetReadPointer(0xE000, bank) = aux ? kAuxLCE : kMainLCE;
    }

    // Switch accesses as the parts that pass them on make them: the keyboard and video
    // generator hand $C000-$C018 and $C054-$C057 to the memory, the page map the rest.
    bool ThroughMemory(uint16_t address) const
    {
        return (address >= 0xC000 && address <= 0xC018) || (address >= 0xC054 && address <= 0xC057);
    }
    // `incoming` is the value on the bus before the access. It matters for status reads, which
    // replace only bit 7 and leave the other bits as they came in.
    uint8_t Read(uint16_t address, uint8_t incoming = 0)
    {
        uint8_t value = incoming;
        if (ThroughMemory(address))
            memory->Read(address, value);
        else
            dispatcher.Read(address, value);
        return value;
    }
    void Write(uint16_t address, uint8_t value)
    {
        if (ThroughMemory(address))
            memory->Write(address, value);
        else
            dispatcher.Write(address, value);
    }
    // Looks into a bank directly, without going through the switches, so checking a result does
    // not disturb the state under test.
    uint8_t InBank(int bank, uint16_t offset) { return *memory->GetReadPointer(offset, bank); }

    // Declaration order matters: the dispatcher is given the address of `computer`, and the parts
    // are given pointers to one or both. Members are destroyed in reverse order, so the parts go
    // before what they were built on.
    TestMachine computer;
    AIIPageDispatcher dispatcher;
    std::unique_ptr<AIIRomMemory> rom;
    std::unique_ptr<AIIeRamMemory> memory;
    std::unique_ptr<TestObserver> video;
};

struct IIeRamAccess {
    char op; // 'R' read, 'W' write (value 0)
    uint16_t address;
};

struct Check {
    char op; // 'R': a read gives `expected`; 'W': a write of $99 lands in `bank` at `offset` (-1: dropped)
    uint16_t address;
    uint8_t expected;
    int bank = 0;
    uint16_t offset = 0;
};

// `accesses` are replayed in order on a new machine before the checks run. Language card writing
// is already enabled at power-up, so cases about how it becomes enabled first read $C080 to turn
// it off; otherwise a write would land whatever the later accesses did.
struct SwitchCase {
    const char* name;
    std::vector<IIeRamAccess> accesses;
    std::vector<Check> checks;
};

// The MMU's switches and the language card, from the Apple IIeMachine Technical Reference
// Manual's memory-management tables.
const SwitchCase kSwitchCases[] = {
    {"power-up: main memory, ROM at $D000, language card writes bank 2",
     {},
     {{'R', 0x0300, kMain}, {'R', 0x0000, kMain}, {'R', 0xD000, kRom}, {'R', 0xFFFF, kRom},
      {'W', 0x0300, 0, 0, 0x0300}, {'W', 0xD000, 0, 0, 0xD000}, {'W', 0xE000, 0, 0, 0xE000}}},
    {"RAMRD reads auxiliary $0200-$BFFF only",
     {{'W', 0xC003}},
     {{'R', 0x0300, kAux}, {'R', 0xBFFF, kAux}, {'R', 0x01FF, kMain}, {'W', 0x0300, 0, 0, 0x0300}}},
    {"RAMRD off again",
     {{'W', 0xC003}, {'W', 0xC002}},
     {{'R', 0x0300, kMain}}},
    {"RAMWRT writes auxiliary $0200-$BFFF only",
     {{'W', 0xC005}},
     {{'R', 0x0300, kMain}, {'W', 0x0300, 0, 1, 0x0300}, {'W', 0x0100, 0, 0, 0x0100}}},
    {"ALTZP moves zero page and stack",
     {{'W', 0xC009}},
     {{'R', 0x0000, kAux}, {'R', 0x01FF, kAux}, {'R', 0x0300, kMain}, {'W', 0x00FF, 0, 1, 0x00FF}}},
    {"80STORE with PAGE2 puts text page 1 in auxiliary memory, hires only with HIRES",
     {{'W', 0xC001}, {'R', 0xC055}},
     {{'R', 0x0400, kAux}, {'R', 0x07FF, kAux}, {'R', 0x0800, kMain}, {'R', 0x2000, kMain},
      {'W', 0x0400, 0, 1, 0x0400}, {'W', 0x2000, 0, 0, 0x2000}}},
    {"80STORE, PAGE2 and HIRES put hires page 1 in auxiliary memory",
     {{'W', 0xC001}, {'R', 0xC055}, {'R', 0xC057}},
     {{'R', 0x2000, kAux}, {'R', 0x3FFF, kAux}, {'R', 0x4000, kMain}, {'W', 0x2000, 0, 1, 0x2000}}},
    {"80STORE without PAGE2 keeps the display pages main under RAMRD and RAMWRT",
     {{'W', 0xC001}, {'W', 0xC003}, {'W', 0xC005}},
     {{'R', 0x0400, kMain}, {'R', 0x0300, kAux}, {'W', 0x0400, 0, 0, 0x0400}, {'W', 0x0300, 0, 1, 0x0300}}},
    {"PAGE2 without 80STORE changes no bank",
     {{'R', 0xC055}, {'R', 0xC057}},
     {{'R', 0x0400, kMain}, {'R', 0x2000, kMain}}},
    {"$C080: read RAM bank 2, write-protected",
     {{'R', 0xC080}},
     {{'R', 0xD000, kMainLC2}, {'R', 0xE000, kMainLCE}, {'W', 0xD000, 0, -1}, {'W', 0xE000, 0, -1}}},
    {"$C088: read RAM bank 1",
     {{'R', 0xC088}},
     {{'R', 0xD000, kMainLC1}, {'R', 0xE000, kMainLCE}}},
    {"$C081 twice: read ROM, write RAM bank 2",
     {{'R', 0xC081}, {'R', 0xC081}},
     {{'R', 0xD000, kRom}, {'W', 0xD000, 0, 0, 0xD000}, {'W', 0xFFFF, 0, 0, 0xFFFF}}},
    {"$C089 twice: write RAM bank 1 (its $D000 lies at the bank's $C000)",
     {{'R', 0xC089}, {'R', 0xC089}},
     {{'R', 0xD000, kRom}, {'W', 0xD000, 0, 0, 0xC000}}},
    {"$C08B twice: read and write RAM bank 1",
     {{'R', 0xC08B}, {'R', 0xC08B}},
     {{'R', 0xD000, kMainLC1}, {'W', 0xD000, 0, 0, 0xC000}}},
    {"$C081 once: not yet writing",
     {{'R', 0xC080}, {'R', 0xC081}},
     {{'W', 0xD000, 0, -1}}},
    {"$C081, $C080, $C081: an even access in between cancels",
     {{'R', 0xC080}, {'R', 0xC081}, {'R', 0xC080}, {'R', 0xC081}},
     {{'W', 0xD000, 0, -1}}},
    {"$C081, $C083: two different odd addresses enable writing",
     {{'R', 0xC080}, {'R', 0xC081}, {'R', 0xC083}},
     {{'R', 0xD000, kMainLC2}, {'W', 0xD000, 0, 0, 0xD000}}},
    {"writes never enable writing",
     {{'R', 0xC080}, {'W', 0xC081}, {'W', 0xC081}},
     {{'R', 0xD000, kRom}, {'W', 0xD000, 0, -1}}},
    {"a write between two odd reads cancels",
     {{'R', 0xC080}, {'R', 0xC081}, {'W', 0xC081}, {'R', 0xC081}},
     {{'W', 0xD000, 0, -1}}},
    {"an odd write leaves enabled writing on",
     {{'R', 0xC081}, {'R', 0xC081}, {'W', 0xC08B}},
     {{'R', 0xD000, kMainLC1}, {'W', 0xD000, 0, 0, 0xC000}}},
    {"an even write stops writing and selects the bank",
     {{'W', 0xC08A}},
     {{'R', 0xD000, kRom}, {'W', 0xD000, 0, -1}}},
    {"ALTZP moves the language card with it",
     {{'W', 0xC009}, {'R', 0xC083}, {'R', 0xC083}},
     {{'R', 0xD000, kAuxLC2}, {'R', 0xE000, kAuxLCE}, {'W', 0xE000, 0, 1, 0xE000}}},
    {"ALTZP switched after the language card re-points it",
     {{'R', 0xC08B}, {'R', 0xC08B}, {'W', 0xC009}},
     {{'R', 0xD000, kAuxLC1}, {'W', 0xD000, 0, 1, 0xC000}, {'W', 0x0000, 0, 1, 0x0000}}},
};

TEST(AIIeRamMemory, SoftSwitchesSelectBanks)
{
    for (const SwitchCase& c : kSwitchCases) {
        // A new machine for each case keeps switches and the language card's write state from
        // leaking into the next one.
        IIeMachine m(2);
        for (const IIeRamAccess& access : c.accesses) {
            if (access.op == 'R')
                m.Read(access.address);
            else
                m.Write(access.address, 0);
        }
        for (const Check& check : c.checks) {
            if (check.op == 'R') {
                EXPECT_EQ(m.Read(check.address), check.expected)
                    << c.name << ": read " << std::hex << check.address;
                continue;
            }
            const uint16_t offset = check.offset;
            // A write that should land is watched at its offset in the bank, which can differ from
            // the CPU address: after $C089 twice, a write to $D000 is looked for at $C000. A
            // dropped write has no offset, so the CPU address itself is watched in both banks.
            const uint8_t mainBefore = m.InBank(0, check.bank < 0 ? check.address : offset);
            const uint8_t auxBefore = m.InBank(1, check.bank < 0 ? check.address : offset);
            // $99 is none of the markers and neither of the power-up bytes $00 and $FF, so a write
            // that lands always changes the byte being watched.
            m.Write(check.address, 0x99);
            const uint8_t mainAfter = m.InBank(0, check.bank < 0 ? check.address : offset);
            const uint8_t auxAfter = m.InBank(1, check.bank < 0 ? check.address : offset);
            const std::string what = std::string(c.name) + ": write " + std::to_string(check.address);
            if (check.bank < 0) {
                EXPECT_EQ(mainAfter, mainBefore) << what;
                EXPECT_EQ(auxAfter, auxBefore) << what;
            } else {
                EXPECT_EQ(check.bank == 0 ? mainAfter : auxAfter, 0x99) << what;
                // The other bank must keep its byte; this catches a write that reaches both banks
                // or the wrong one.
                EXPECT_EQ(check.bank == 0 ? auxAfter : mainAfter, check.bank == 0 ? auxBefore : mainBefore) << what;
            }
            // Put the marker back so that later checks of the case see it.
            if (check.bank >= 0)
                *m.memory->GetReadPointer(offset, check.bank) = check.bank == 0 ? mainBefore : auxBefore;
        }
    }
}

// Each status address is read with bit 7 clear and with bit 7 set on the way in, because the
// memory has to both set and clear it. With RAMRD on, $C013 turns $41 into $C1; with RAMRD off it
// turns $C1 into $41. The low seven bits stay $41 throughout.
TEST(AIIeRamMemory, StatusReadsReportSwitchesInBitSeven)
{
    struct Case {
        uint16_t setter; // a switch access (write for $C00x, read for $C08x and $C05x)
        uint16_t status;
        bool on;
    };
    const Case cases[] = {
        {0xC003, 0xC013, true},  {0xC002, 0xC013, false}, {0xC005, 0xC014, true},
        {0xC009, 0xC016, true},  {0xC001, 0xC018, true},  {0xC000, 0xC018, false},
        {0xC088, 0xC011, false}, {0xC080, 0xC011, true},  {0xC080, 0xC012, true},
        {0xC081, 0xC012, false},
    };
    for (const Case& c : cases) {
        IIeMachine m(2);
        if (c.setter < 0xC080)
            m.Write(c.setter, 0);
        else
            m.Read(c.setter);
        EXPECT_EQ(m.Read(c.status, 0x41), c.on ? 0xC1 : 0x41) << std::hex << c.setter << " " << c.status;
        EXPECT_EQ(m.Read(c.status, 0xC1), c.on ? 0xC1 : 0x41) << std::hex << c.setter << " " << c.status;
    }
    IIeMachine m(2);
    EXPECT_EQ(m.Read(0xC015, 0x12), 0x12); // INTCXROM and SLOTC3ROM are the keyboard's to report
    EXPECT_EQ(m.Read(0xC017, 0x92), 0x92);
}

// Write hands $C000 and $C001 straight to the memory, so the observer sees them only if the memory
// passes them on. The exact comparison also requires that switching on left no write recorded.
TEST(AIIeRamMemory, EightyStoreReachesTheVideoGenerator)
{
    IIeMachine m(2);
    m.Write(0xC001, 0);
    m.Write(0xC000, 0);
    EXPECT_EQ(m.video->writes, (std::vector<TestObserver::WriteRecord>{{0xC001, 0}, {0xC000, 0}}));
}

// The register value is one less than the bank it selects, since bank 0 is main memory: with 257
// banks, value 255 selects bank 256, the last one. Selecting a missing bank is allowed, and the
// register still reads back: with 4 banks, value 7 gives bank number 8, whose reads are noise.
TEST(AIIeRamMemory, AuxiliaryBankRegister)
{
    struct Case {
        int banks;
        uint8_t select;
        bool readsBank; // false: reads give bus noise, writes are dropped
    };
    const Case cases[] = {
        {1, 0, false}, {2, 0, true}, {2, 1, false}, {257, 0, true}, {257, 255, true}, {4, 7, false},
    };
    for (const Case& c : cases) {
        IIeMachine m(c.banks);
        const int bank = c.select + 1;
        if (c.readsBank)
            *m.memory->GetReadPointer(0x0300, bank) = 0x77;
        m.Write(0xC073, c.select);
        EXPECT_EQ(m.Read(0xC073, 0x00), c.select);
        EXPECT_EQ(m.memory->GetAuxBankNumber(), bank);
        // RAMRD and RAMWRT are both needed, as the first sends the read of $0300 to the selected
        // bank and the second the write to $0301.
        m.Write(0xC003, 0);
        m.Write(0xC005, 0);
        const uint8_t value = m.Read(0x0300);
        if (c.readsBank) {
            EXPECT_EQ(value, 0x77) << c.banks << "/" << int(c.select);
            m.Write(0x0301, 0x66);
            EXPECT_EQ(*m.memory->GetReadPointer(0x0301, bank), 0x66);
        } else {
            EXPECT_TRUE(IIeRamIsNoise(value)) << c.banks << "/" << int(c.select);
            m.Write(0x0301, 0x66); // dropped without harm
            // A write to a missing bank must not fall through to main memory.
            EXPECT_NE(*m.memory->GetReadPointer(0x0301, 0), 0x66);
        }
    }
}

// Changing the register must move mappings that are already in use, not just those switched on
// later. Each marker carries its bank in the low digit, so $13 at $0010 means zero page now comes
// from bank 3.
TEST(AIIeRamMemory, BankRegisterMovesEverythingThatShowsAuxiliaryMemory)
{
    IIeMachine m(4);
    for (int bank = 1; bank < 4; ++bank) {
        *m.memory->GetReadPointer(0x0010, bank) = uint8_t(0x10 + bank);
        *m.memory->GetReadPointer(0x0300, bank) = uint8_t(0x30 + bank);
        *m.memory->GetReadPointer(0xD000, bank) = uint8_t(0xD0 + bank);
    }
    m.Write(0xC009, 0); // ALTZP
    m.Write(0xC003, 0); // RAMRD
    m.Read(0xC083);
    m.Read(0xC083); // language card: read and write RAM bank 2
    EXPECT_EQ(m.Read(0x0010), 0x11);
    m.Write(0xC073, 2); // bank 3
    EXPECT_EQ(m.Read(0x0010), 0x13);
    EXPECT_EQ(m.Read(0x0300), 0x33);
    EXPECT_EQ(m.Read(0xD000), 0xD3);
    // Reads and writes may be mapped separately, so the write side of the language card is checked
    // as well.
    m.Write(0xD001, 0x5E);
    EXPECT_EQ(*m.memory->GetReadPointer(0xD001, 3), 0x5E);
    // The 80STORE display pages follow it too.
    m.Write(0xC002, 0);
    // RAMRD has just been switched off, so a read of $0400 can reach bank 3 only through 80STORE
    // with PAGE2.
    m.Write(0xC001, 0);
    m.Read(0xC055);
    *m.memory->GetReadPointer(0x0400, 3) = 0x43;
    EXPECT_EQ(m.Read(0x0400), 0x43);

    // Without ALTZP the language card stays in main memory.
    IIeMachine n(4);
    *n.memory->GetReadPointer(0xD000, 0) = 0xD0;
    n.Read(0xC080);
    n.Write(0xC073, 2);
    EXPECT_EQ(n.Read(0xD000), 0xD0);
}

TEST(AIIeRamMemory, PowerUpContents)
{
    // Each 4 KB block starts as one 4-byte group repeated.
    const uint8_t groups[16][4] = {
        {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
        {0, 0, 0xFF, 0xFF},       {0, 0, 0xFF, 0xFF}, {0xFF, 0xFF, 0, 0}, {0xFF, 0xFF, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
        {0, 0, 0xFF, 0xFF},       {0, 0, 0xFF, 0xFF}, {0xFF, 0xFF, 0, 0}, {0xFF, 0xFF, 0, 0},
    };
    // Built without the IIeMachine fixture, whose markers would overwrite some of the bytes
    // checked here.
    TestMachine computer(2);
    AIIPageDispatcher dispatcher(2, &computer);
    AIIeRamMemory memory(&computer, &dispatcher, 3);
    // The step $3F1 is 1 modulo 4 and fits at least four times into a 4 KB block, so every block
    // is sampled at all four byte positions of its group. For example, address $4301 is in block 4
    // at position 1 and must hold 0, and the next sample, $46F2, is at position 2 and must hold
    // $FF.
    for (int bank = 0; bank < 3; ++bank)
        for (int address = 0; address < 0x10000; address += 0x3F1)
            ASSERT_EQ(*memory.GetReadPointer(uint16_t(address), bank), groups[address >> 12][address & 3])
                << "bank " << bank << " address " << address;
    EXPECT_EQ(memory.GetBankCount(), 3);
    // Bank counts outside 1 to 257 are brought to the nearer limit instead of being refused.
    EXPECT_EQ(AIIeRamMemory(&computer, &dispatcher, 0).GetBankCount(), 1);
    EXPECT_EQ(AIIeRamMemory(&computer, &dispatcher, 300).GetBankCount(), 257);
}

TEST(AIIeRamMemory, SwitchOnAndResetSetSlotC3RomByAuxiliaryMemory)
{
    for (int banks : {1, 2}) {
        IIeMachine m(banks);
        EXPECT_EQ(m.dispatcher.IsSlotC3ROM(), banks == 1);
        m.Write(0xC009, 0);
        m.Write(0xC003, 0);
        m.Write(0xC005, 0);
        // Puts the language card into the opposite of its reset state, reading RAM and
        // write-protected, so that the checks after the reset can tell that it changed. With one
        // bank, ALTZP and RAMRD also point at missing memory by now, and the reset has to bring
        // $0000 and $0300 back to main.
        m.Read(0xC080);
        m.dispatcher.PropagateReset(0);
        m.dispatcher.PropagateReset(1);
        // The MMU resets its bank pointers to main memory; the flags are kept as they
        // were until the firmware writes them.
        EXPECT_EQ(m.dispatcher.IsSlotC3ROM(), banks == 1) << banks;
        EXPECT_EQ(m.Read(0x0000), kMain);
        EXPECT_EQ(m.Read(0x0300), kMain);
        EXPECT_TRUE(m.memory->IsRAMRD());
        // Language card: ROM read, bank 2 written.
        EXPECT_EQ(m.Read(0xD000), kRom);
        // State 2 is the one in which writing is enabled, as the write that follows shows.
        EXPECT_EQ(m.memory->GetLCWriteState(), 2);
        m.Write(0xD000, 0x99);
        EXPECT_EQ(m.InBank(0, 0xD000), 0x99);
    }
}

// A stack tag is kept beside each pushed byte and belongs to the bank the byte went to. The same
// address is pushed once in main memory with tag 3 and once under ALTZP in bank 1 with tag 5, and
// neither may overwrite the other. Pulling a byte sets its tag back to 0.
TEST(AIIeRamMemory, DirectAccessAndStackTagsFollowAltzp)
{
    IIeMachine m(2);
    m.memory->PushStack(0x01F0, 0xAB, 3);
    m.Write(0xC009, 0);
    m.memory->PushStack(0x01F0, 0xCD, 5);
    uint8_t bytes[256], tags[256];
    ASSERT_TRUE(m.memory->GetStackPage(bytes, tags));
    EXPECT_EQ(bytes[0xF0], 0xCD);
    EXPECT_EQ(tags[0xF0], 5);
    ASSERT_TRUE(m.memory->GetBankStackPage(bytes, tags, 0));
    EXPECT_EQ(bytes[0xF0], 0xAB);
    EXPECT_EQ(tags[0xF0], 3);
    EXPECT_EQ(m.memory->PullStack(0x01F0), 0xCD);
    ASSERT_TRUE(m.memory->GetStackPage(bytes, tags));
    EXPECT_EQ(tags[0xF0], 0);
    m.memory->WriteDirect(0x0042, 0x17);
    EXPECT_EQ(m.memory->ReadDirect(0x0042), 0x17);
    EXPECT_EQ(m.InBank(1, 0x0042), 0x17);
    // A two-bank machine has banks 0 and 1 only, so bank 2 is reported as a failure.
    EXPECT_FALSE(m.memory->GetBankStackPage(bytes, tags, 2));
}

// Block copies cover only $0200-$BFFF and skip the part of a request that falls outside. The write
// runs from $0100 to $03FF, so its first 256 bytes are left out; the read runs from $BF00 to
// $C0FF, so its last 256 are.
TEST(AIIeRamMemory, BlockCopiesStayInsideTheSwitchedArea)
{
    IIeMachine m(2);
    std::vector<uint8_t> source(0x300, 0xEE);
    m.memory->WriteBlock(0x0100, int(source.size()), source.data(), 1);
    EXPECT_EQ(m.InBank(1, 0x01FF), kAux); // below $0200: untouched
    EXPECT_EQ(m.InBank(1, 0x0200), 0xEE);
    EXPECT_EQ(m.InBank(0, 0x0300), kMain);
    // Filled with $11 so that entries ReadBlock leaves alone can be told from copied ones: entry
    // $FF comes from $BFFF, while entry $100 would be $C000.
    std::vector<uint8_t> out(0x200, 0x11);
    m.memory->ReadBlock(0xBF00, int(out.size()), out.data(), 1);
    EXPECT_EQ(out[0xFF], kAux);
    EXPECT_EQ(out[0x100], 0x11); // $C000 and up: not copied
    bool isMain = false;
    m.Write(0xC005, 0);
    EXPECT_EQ(m.memory->GetWritePointer(0x0300, isMain), m.memory->GetReadPointer(0x0300, 1));
    EXPECT_FALSE(isMain);
    // RAMWRT does not reach below $0200, so the zero page pointer is still in main memory. $C010
    // below is no RAM address and gives null.
    EXPECT_EQ(m.memory->GetWritePointer(0x0000, isMain), m.memory->GetReadPointer(0x0000, 0));
    EXPECT_TRUE(isMain);
    EXPECT_EQ(m.memory->GetWritePointer(0xC010, isMain), nullptr);
}

TEST(AIIeRamMemory, InspectorBankSelection)
{
    IIeMachine m(3);
    // Bank 2 rather than 1, so a query that returned a fixed first auxiliary bank would fail.
    m.Write(0xC073, 1); // bank 2
    EXPECT_EQ(m.memory->GetTextPageBankIndex(), 0);
    m.Write(0xC003, 0);
    EXPECT_EQ(m.memory->GetMainReadBankIndex(), 2);
    EXPECT_EQ(m.memory->GetTextPageBankIndex(), 2);
    m.Write(0xC001, 0); // 80STORE: PAGE2 decides
    EXPECT_EQ(m.memory->GetTextPageBankIndex(), 0);
    EXPECT_EQ(m.memory->GetHiresPageBankIndex(), 2); // without HIRES, RAMRD decides
    m.Read(0xC055);
    m.Read(0xC057);
    EXPECT_EQ(m.memory->GetHiresPageBankIndex(), 2);
    // RAMRD is still on here. The answer falling to 0 shows that under 80STORE and HIRES it is
    // PAGE2 that decides.
    m.Read(0xC054);
    EXPECT_EQ(m.memory->GetHiresPageBankIndex(), 0);
    EXPECT_EQ(m.memory->GetZeroPageBankIndex(), 0);
    m.Read(0xC088);
    EXPECT_EQ(m.memory->GetLanguageCardBank(), 1);
    // Returned by address for a request that names no language card page: a missing bank, a card
    // bank other than 1 or 2, or a page below $D0. Its contents do not matter to the checks.
    const uint8_t fallback[256] = {};
    EXPECT_EQ(m.memory->GetLanguageCardPagePointer(0, 1, 0xD0, fallback), m.memory->GetReadPointer(0xC000, 0));
    EXPECT_EQ(m.memory->GetLanguageCardPagePointer(0, 2, 0xD0, fallback), m.memory->GetReadPointer(0xD000, 0));
    EXPECT_EQ(m.memory->GetLanguageCardPagePointer(0, 1, 0xE0, fallback), m.memory->GetReadPointer(0xE000, 0));
    EXPECT_EQ(m.memory->GetLanguageCardPagePointer(5, 1, 0xD0, fallback), fallback);
    EXPECT_EQ(m.memory->GetLanguageCardPagePointer(0, 3, 0xD0, fallback), fallback);
    EXPECT_EQ(m.memory->GetLanguageCardPagePointer(0, 2, 0xC0, fallback), fallback);
}

std::vector<uint8_t> IIeRamSaved(AIIeRamMemory& memory)
{
    AIIStream out;
    memory.Serialize(out);
    return out.GetContents();
}

TEST(AIIeRamMemoryState, RoundTripRestoresBanksSwitchesAndLanguageCard)
{
    IIeMachine a(3);
    a.Write(0xC073, 1);
    a.Write(0xC009, 0);
    a.Write(0xC005, 0);
    a.Read(0xC08B);
    a.Read(0xC08B);
    a.Write(0xD010, 0x3C); // aux bank 2's language card bank 1
    // Must come before 80STORE is switched on below: $0555 is in text page 1, which then follows
    // PAGE2 instead of RAMWRT.
    a.Write(0x0555, 0x5A);
    a.memory->PushStack(0x01FE, 0x12, 4);
    a.Write(0xC001, 0);
    a.Read(0xC055);
    const std::vector<uint8_t> bytes = IIeRamSaved(*a.memory);

    IIeMachine b(1); // another bank count: the state brings its own
    AIIStream in(bytes.data(), int(bytes.size()));
    b.memory->Deserialize(in);
    // Nothing left over means that Deserialize consumes exactly what Serialize wrote; a mismatch
    // would shift whatever is read next from a shared stream.
    EXPECT_EQ(in.GetRemaining(), 0);
    EXPECT_EQ(b.memory->GetBankCount(), 3);
    EXPECT_EQ(b.memory->GetAuxBankNumber(), 2);
    EXPECT_EQ(b.Read(0xD010), 0x3C);
    EXPECT_EQ(*b.memory->GetReadPointer(0xC010, 2), 0x3C);
    EXPECT_EQ(*b.memory->GetReadPointer(0x0555, 2), 0x5A);
    EXPECT_TRUE(b.memory->IsPage2() && b.memory->Is80Store() && b.memory->IsALTZP());
    uint8_t stack[256], tags[256];
    ASSERT_TRUE(b.memory->GetStackPage(stack, tags));
    EXPECT_EQ(stack[0xFE], 0x12);
    EXPECT_EQ(tags[0xFE], 4);
    // The language card is connected again: it serves $D000 through the page map.
    EXPECT_EQ(b.dispatcher.GetRAMCardSubDispatcher().GetFirstReadSource(), b.memory.get());
    // Saving again and comparing every byte also covers saved fields that have no check of their
    // own above.
    EXPECT_EQ(IIeRamSaved(*b.memory), bytes);
}

TEST(AIIeRamMemoryState, CorruptStatesAreRefusedAndChangeNothing)
{
    IIeMachine a(2);
    const std::vector<uint8_t> good = IIeRamSaved(*a.memory);
    // Layout: RAM base (12 + 4 + 4 + 256), version, 5 bools, LC state, 3 bools, bank count.
    const size_t base = 12 + 4 + 4 + 256;
    // Bools take four bytes in the stream, like integers. With two banks saved, `base` is 276,
    // `lcState` 300, `bankCount` 316 and `auxBank` 131392. These offsets have to be adapted
    // whenever the saved layout changes.
    const size_t lcState = base + 4 + 5 * 4;
    const size_t bankCount = lcState + 4 + 3 * 4;
    const size_t auxBank = bankCount + 4 + 2 * 65536;
    const size_t tagPage = good.size() - 4;
    // Returns a copy of the good state with one integer replaced, most significant byte first as
    // the stream stores it: 258 becomes 00 00 01 02.
    auto withInt32 = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = uint8_t(uint32_t(value) >> (24 - 8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Tells who refused the state: AIIComputerPart when a value is out of range, AIIStream
        // when the bytes run out. Four banks is a legal count, but only two banks of data follow,
        // so that case ends in the stream.
        const char* context;
    };
    const Case cases[] = {
        {"version 4", withInt32(base, 4), "AIIComputerPart"},
        {"a RAM size", withInt32(16, 1024), "AIIComputerPart"},
        {"write state 3", withInt32(lcState, 3), "AIIComputerPart"},
        {"no bank", withInt32(bankCount, 0), "AIIComputerPart"},
        {"258 banks", withInt32(bankCount, 258), "AIIComputerPart"},
        {"more banks than bytes", withInt32(bankCount, 4), "AIIStream"},
        {"auxiliary bank 0", withInt32(auxBank, 0), "AIIComputerPart"},
        {"auxiliary bank 257", withInt32(auxBank, 257), "AIIComputerPart"},
        {"tag page 257", withInt32(tagPage, 257), "AIIComputerPart"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), "AIIStream"},
    };
    for (const Case& c : cases) {
        IIeMachine b(2);
        // Gives the machine a byte of its own to lose. The truncated state lacks only its last
        // byte, so Deserialize has to read and check everything before it changes anything.
        b.Write(0x0300, 0x42);
        try {
            AIIStream in(c.bytes.data(), int(c.bytes.size()));
            b.memory->Deserialize(in);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), c.context) << c.name;
        }
        EXPECT_EQ(b.Read(0x0300), 0x42) << c.name;
        EXPECT_EQ(b.memory->GetBankCount(), 2) << c.name;
    }
}

// Unlike the fields above, a bank pointer index naming a missing bank does not make the state fail
// to load. The pointer becomes null, and reads through it give bus noise.
TEST(AIIeRamMemoryState, InvalidBankPointersBecomeNull)
{
    IIeMachine a(2);
    a.Write(0xC003, 0); // read bank = auxiliary bank 1
    std::vector<uint8_t> bytes = IIeRamSaved(*a.memory);
    // Stored pointer indices follow the aux bank number; make the read bank name bank 9.
    const size_t indices = bytes.size() - 4 - 65792 - 7 * 4;
    // The read bank is the second of seven four-byte indices, counted back from the end of the
    // state. Its last byte is the least significant, so setting that one to 9 makes the index 9 on
    // a machine with two banks.
    const size_t readBank = indices + 4;
    bytes[readBank + 3] = 9;
    IIeMachine b(2);
    AIIStream in(bytes.data(), int(bytes.size()));
    b.memory->Deserialize(in);
    EXPECT_TRUE(IIeRamIsNoise(b.Read(0x0300)));
}

} // namespace
