// The processor's way to memory against the parts' own. Two machines run the same accesses,
// one through the processor's memory link (direct pages where the banking allows them), the
// other through every page's part; after each step of banking switches both read the same
// bytes everywhere and hold the same bytes in every bank.
#include "core/AII6502MachineMemory.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIRAMCard.h"
#include "core/AII6502Core.h"
#include "cards/AIISaturnMemoryCard.h"
#include "core/AIIBus.h"
#include "core/AIIKeyboard.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRomMemory.h"
#include "core/AIIeRamMemory.h"
#include "core/IAIIInspectorEventHandler.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

// A byte that tells bank and address apart.
uint8_t MachineMemory6502Pattern(int bank, int address)
{
    // The product wraps to one byte. The last term is needed because address * 7 repeats every 256
    // bytes; with it, $0100 holds 1 in bank 0 and 38 in bank 1.
    return uint8_t(bank * 37 + address * 7 + (address >> 8));
}

// What the machines share: the bus, the page map and the processor's memory link. With
// direct false the accesses go to the pages' parts, as the processor's link did before it
// had direct pages.
struct Link {
    // The ram reference is only bound here. The machine that owns both builds its RAM after the
    // link, so nothing in this constructor may use it.
    Link(int model, bool direct, AIIRamMemory& ram)
        : computer(model), pages(model, &computer), bus(&computer, &pages), direct(direct), ram(ram)
    {
    }
    uint8_t Read(uint16_t address)
    {
        // This branch needs memory to be set, which the machine's constructor does last; a direct
        // read before then would go through a null pointer.
        if (direct)
            return memory->Read(address);
        // The value starts as the byte last seen on the bus, so an address that no part answers
        // reads back that byte. Whatever comes out becomes the new last byte.
        uint8_t value = uint8_t(bus.GetLastDataByte());
        pages.Read(address, value);
        bus.SetLastDataByte(value);
        return value;
    }
    void Write(uint16_t address, uint8_t value)
    {
        if (direct) {
            memory->Write(address, value);
            return;
        }
        // A write drives the bus before the parts see it, the reverse of the order in Read.
        bus.SetLastDataByte(value);
        pages.Write(address, value);
    }
    // The Direct and stack calls skip the page map and go straight to the RAM part when the link
    // isn't direct.
    uint8_t ReadDirect(uint16_t address) { return direct ? memory->ReadDirect(address) : ram.ReadDirect(address); }
    void WriteDirect(uint16_t address, uint8_t value)
    {
        direct ? memory->WriteDirect(address, value) : ram.WriteDirect(address, value);
    }
    void PushStack(uint16_t address, uint8_t value, uint8_t tag)
    {
        direct ? memory->PushStack(address, value, tag) : ram.PushStack(address, value, tag);
    }
    uint8_t PullStack(uint16_t address) { return direct ? memory->PullStack(address) : ram.PullStack(address); }

    TestMachine computer;
    AIIPageDispatcher pages;
    AIIBus bus;
    bool direct;
    AIIRamMemory& ram;
    // Filled in by the machine's constructor for both kinds of machine, though only a direct link
    // goes through it.
    std::unique_ptr<AII6502MachineMemory> memory;
};

// A machine with switched main and auxiliary banks, ROM and keyboard. Two of them, alike except
// for the direct flag, must stay byte for byte the same.
struct MachineMemory6502IIe {
    MachineMemory6502IIe(bool direct, int banks) : link(2, direct, ram), ram(&link.computer, &link.pages, banks)
    {
        const std::vector<uint8_t> image(16384, 0x52);
        rom = std::make_unique<AIIRomMemory>(&link.computer, image.data(), image.size());
        keyboard = std::make_unique<AIIeKeyboard>(&link.computer, &link.pages, &ram, nullptr, nullptr);
        // Fills each bank by number through the RAM's own pointers, so the pattern doesn't depend
        // on which banks are switched in.
        for (int bank = 0; bank < banks; ++bank)
            for (int address = 0; address < 0x10000; ++address)
                *ram.GetReadPointer(uint16_t(address), bank) = MachineMemory6502Pattern(bank, address);
        link.pages.AttachObserver(&ram);
        link.pages.AttachObserver(rom.get());
        link.pages.AttachObserver(keyboard.get());
        link.pages.StartC3ROM();
        ram.Start();
        link.memory = std::make_unique<AII6502MachineMemory>(link.pages, link.bus, ram);
    }
    // Every byte of every bank, the language card's included.
    std::vector<uint8_t> Contents()
    {
        // Banks follow one another, 65536 bytes each, so the byte for an address lies at bank *
        // 65536 + address. Bytes that are banked out are included.
        std::vector<uint8_t> all;
        for (int bank = 0; bank < ram.GetBankCount(); ++bank)
            for (int address = 0; address < 0x10000; ++address)
                all.push_back(*ram.GetReadPointer(uint16_t(address), bank));
        return all;
    }
    // The MachineMemory6502IIe's MMU sees PAGE2 and HIRES through the video generator, as a read.
    void DisplaySwitch(uint16_t address)
    {
        // The switch goes to the RAM part on both machines and bypasses the link, so a direct link
        // has to follow a banking change that it didn't carry itself. The byte read is dropped.
        uint8_t value = 0;
        ram.Read(address, value);
    }

    Link link; // holds a reference to ram, built after it
    AIIeRamMemory ram;
    std::unique_ptr<AIIRomMemory> rom;
    std::unique_ptr<AIIeKeyboard> keyboard;
};

// A 48K machine with two cards competing for $D000-$FFFF: the language card in slot 0, switched at
// $C080-$C08F, and the Saturn in slot 2, switched at $C0A0-$C0AF.
struct IIPlus {
    explicit IIPlus(bool direct)
        : link(1, direct, ram), ram(&link.computer, 48),
          languageCard(&link.computer, nullptr, &link.bus, &link.pages, 0),
          saturn(&link.computer, nullptr, &link.bus, &link.pages, 2)
    {
        // 12288 bytes is $3000, just enough for $D000-$FFFF.
        const std::vector<uint8_t> image(12288, 0x52);
        rom = std::make_unique<AIIRomMemory>(&link.computer, image.data(), image.size());
        for (int address = 0; address < 0xC000; ++address)
            *ram.GetReadPointer(uint16_t(address), 0) = MachineMemory6502Pattern(0, address);
        link.pages.AttachObserver(&ram);
        link.pages.AttachObserver(rom.get());
        link.pages.AttachObserver(&languageCard);
        link.pages.AttachObserver(&saturn);
        languageCard.Start();
        saturn.Start();
        // Bytes of their own in every bank of both cards, written through the parts.
        for (int bank = 0; bank < AIISaturnMemoryCard::kBankCount; ++bank)
            for (uint16_t writeEnable : {0xC0A9, 0xC0A1}) { // $D000 bank 1, then bank 2
                // Bank numbers have a gap in their switches: banks 0 to 3 are $C0A4-$C0A7 and
                // banks 4 to 7 are $C0AC-$C0AF. Bank 5 gives $C0A4 + 1 + 8 = $C0AD.
                Touch(uint16_t(0xC0A4 + (bank & 3) + (bank & 4 ? 8 : 0)));
                // Writing is enabled only by two reads of the switch in a row; with one of them
                // gone, the fill below could be ignored.
                Touch(writeEnable);
                Touch(writeEnable);
                // The & 8 term sets the two $D000 banks apart: Saturn bank 3 uses pattern 11 for
                // bank 1 and 3 for bank 2. $E000-$FFFF is common to both, so there the second pass
                // wins.
                for (int address = 0xD000; address < 0x10000; ++address)
                    link.pages.Write(uint16_t(address), MachineMemory6502Pattern(bank + (writeEnable & 8), address));
            }
        link.memory = std::make_unique<AII6502MachineMemory>(link.pages, link.bus, ram);
    }
    // Reads through the page map, not through link.Read, since the constructor calls this before
    // link.memory exists.
    void Touch(uint16_t address)
    {
        uint8_t value = 0;
        link.pages.Read(address, value);
    }
    std::vector<uint8_t> Contents()
    {
        // Takes the main RAM as one continuous block, then appends each card's pages by bank
        // number, whatever is switched in. The order matters only in being the same for both
        // machines.
        std::vector<uint8_t> all(ram.GetReadPointer(0, 0), ram.GetReadPointer(0, 0) + ram.GetSize());
        for (int page = 0xD0; page <= 0xFF; ++page)
            for (int d000Bank : {1, 2}) {
                const uint8_t* bytes = languageCard.GetPagePointer(d000Bank, 0, page, nullptr);
                all.insert(all.end(), bytes, bytes + 256);
                for (int bank = 0; bank < AIISaturnMemoryCard::kBankCount; ++bank) {
                    bytes = saturn.GetPagePointer(d000Bank, bank, page, nullptr);
                    all.insert(all.end(), bytes, bytes + 256);
                }
            }
        return all;
    }

    Link link;
    AIIRamMemory ram;
    std::unique_ptr<AIIRomMemory> rom;
    AIIRAMCard languageCard;
    AIISaturnMemoryCard saturn;
};

// Reads and writes a few addresses of every page outside $C000-$CFFF, and zero page and
// stack, on both machines.
// Each round writes other bytes, so that a write to the wrong bank shows.
template <class Machine>
void ExpectSameAccesses(Machine& direct, Machine& parts, int round, const std::string& step)
{
    // Round 1 starts from $5C and first writes $91; round 2 starts from $A7 and first writes $DC.
    uint8_t value = uint8_t(0x11 + round * 0x4B);
    for (int page = 0; page < 256; ++page) {
        // Accesses here would flip the soft switches and change the banking under test.
        if (page >= 0xC0 && page <= 0xCF)
            continue;
        // The first, a middle and the last byte of the page, so that a page pointer that is off
        // shows at the edges.
        for (int offset : {0x00, 0x7F, 0xFF}) {
            const uint16_t address = uint16_t(page << 8 | offset);
            // Reading before writing checks what earlier rounds left. A failed assertion leaves
            // only this function, so callers test HasFatalFailure themselves.
            ASSERT_EQ(direct.link.Read(address), parts.link.Read(address)) << step << ": read of $" << std::hex << address;
            value = uint8_t(value + 0x35);
            // ROM and write-protected pages are written too: both machines must drop the byte or
            // put it in the same RAM beneath.
            direct.link.Write(address, value);
            parts.link.Write(address, value);
        }
    }
    for (uint16_t address : {0x0000, 0x00FF, 0x0100, 0x01FF}) {
        ASSERT_EQ(direct.link.ReadDirect(address), parts.link.ReadDirect(address)) << step;
        direct.link.WriteDirect(address, uint8_t(address + 3));
        parts.link.WriteDirect(address, uint8_t(address + 3));
    }
    direct.link.PushStack(0x01F0, 0x99, kStackTagJSR);
    parts.link.PushStack(0x01F0, 0x99, kStackTagJSR);
    uint8_t bytes[2][256], tags[2][256];
    // The tags are taken from the RAM part, so a push through the direct link has to record its
    // tag there as well.
    ASSERT_TRUE(direct.ram.GetStackPage(bytes[0], tags[0]));
    ASSERT_TRUE(parts.ram.GetStackPage(bytes[1], tags[1]));
    EXPECT_EQ(tags[0][0xF0], kStackTagJSR) << step;
    EXPECT_EQ(tags[1][0xF0], kStackTagJSR) << step;
    EXPECT_EQ(direct.link.PullStack(0x01F0), parts.link.PullStack(0x01F0)) << step;
    // Pulling a byte must also clear its tag.
    ASSERT_TRUE(direct.ram.GetStackPage(bytes[0], tags[0]));
    EXPECT_EQ(tags[0][0xF0], kStackTagNone) << step;
    // Finds writes that landed in a bank the current switches can't read, which the reads above
    // would miss.
    EXPECT_TRUE(direct.Contents() == parts.Contents()) << step << ": the machines hold different bytes";
}

TEST(AII6502MachineMemory, IIeBankingReachesTheSameBytesEitherWay)
{
    // The steps build on each other: each starts from the switches the previous ones left, so
    // moving one changes what the later ones test.
    const std::vector<std::pair<const char*, std::function<void(MachineMemory6502IIe&)>>> steps = {
        {"power-up", [](MachineMemory6502IIe&) {}},
        {"RAMRD on", [](MachineMemory6502IIe& m) { m.link.Write(0xC003, 0); }},
        {"RAMWRT on", [](MachineMemory6502IIe& m) { m.link.Write(0xC005, 0); }},
        {"ALTZP on", [](MachineMemory6502IIe& m) { m.link.Write(0xC009, 0); }},
        {"language card RAM, bank 2, read", [](MachineMemory6502IIe& m) { m.link.Read(0xC080); }},
        {"language card bank 1, writing enabled", [](MachineMemory6502IIe& m) {
             m.link.Read(0xC08B);
             m.link.Read(0xC08B);
         }},
        {"auxiliary bank 3", [](MachineMemory6502IIe& m) { m.link.Write(0xC073, 2); }},
        {"ALTZP off", [](MachineMemory6502IIe& m) { m.link.Write(0xC008, 0); }},
        {"80STORE on, PAGE2", [](MachineMemory6502IIe& m) {
             // With 80STORE on, PAGE2 rather than RAMRD and RAMWRT picks the bank for $0400-$07FF,
             // and for $2000-$3FFF too once HIRES is on.
             m.link.Write(0xC001, 0);
             m.DisplaySwitch(0xC055);
         }},
        {"HIRES under 80STORE", [](MachineMemory6502IIe& m) { m.DisplaySwitch(0xC057); }},
        {"RAMRD and RAMWRT off under 80STORE", [](MachineMemory6502IIe& m) {
             // Now the display pages stay in auxiliary memory while the pages around them return
             // to main, so neighbouring pages differ in bank.
             m.link.Write(0xC002, 0);
             m.link.Write(0xC004, 0);
         }},
        {"PAGE1", [](MachineMemory6502IIe& m) { m.DisplaySwitch(0xC054); }},
        {"language card reads ROM, writes RAM", [](MachineMemory6502IIe& m) {
             // Reads and writes of the same page now go to different memory, so one pointer per
             // page wouldn't do.
             m.link.Read(0xC089);
             m.link.Read(0xC089);
         }},
        {"write-protected", [](MachineMemory6502IIe& m) { m.link.Read(0xC08A); }},
        {"RESET", [](MachineMemory6502IIe& m) {
             m.ram.Reset(0);
             m.ram.Reset(1);
         }},
    };
    // Four banks, numbered 0 to 3, because the step that writes 2 to $C073 selects bank 3.
    MachineMemory6502IIe direct(true, 4);
    MachineMemory6502IIe parts(false, 4);
    int round = 0;
    for (const auto& [name, step] : steps) {
        step(direct);
        step(parts);
        ExpectSameAccesses(direct, parts, ++round, name);
        if (HasFatalFailure())
            return;
    }
}

TEST(AII6502MachineMemory, IIPlusLanguageAndSaturnCardsReachTheSameBytesEitherWay)
{
    // Each step is a list of switches read in order, on top of the earlier steps. The empty list
    // tests the state the constructor leaves.
    const std::vector<std::pair<const char*, std::vector<uint16_t>>> steps = {
        {"switch-on: ROM read, both cards written", {}},
        {"Saturn reads RAM, $D000 bank 2", {0xC0A0}},
        {"language card reads RAM, $D000 bank 1", {0xC088}},
        {"only the language card written", {0xC0A2, 0xC08B, 0xC08B}},
        {"Saturn bank 5", {0xC0AD}},
        {"Saturn read and written, language card written", {0xC0A3, 0xC0A3}},
        {"Saturn bank 6 while read", {0xC0AE}},
        {"language card off", {0xC08A}},
        {"Saturn bank 0, $D000 bank 1", {0xC0A4, 0xC0AB, 0xC0AB}},
    };
    IIPlus direct(true);
    IIPlus parts(false);
    int round = 0;
    for (const auto& [name, switches] : steps) {
        for (uint16_t address : switches) {
            // The switches are read through the link, so the direct machine must also pass on
            // accesses that change its own page pointers.
            direct.link.Read(address);
            parts.link.Read(address);
        }
        ExpectSameAccesses(direct, parts, ++round, name);
        if (HasFatalFailure())
            return;
    }
}

// The keyboard latch is read as a plain byte only while the read has no other effect:
// pasted text still arrives through the poll, and an I/O watch still sees every poll.
TEST(AII6502MachineMemory, KeyboardPollsReachTheKeyboardWhenTheyMatter)
{
    MachineMemory6502IIe m(true, 2);
    m.link.computer.cycles = 1000000;
    m.keyboard->SetKeyLatch(0xC1);
    EXPECT_EQ(m.link.Read(0xC000), 0xC1);
    // A latch read by the short way must still leave its byte on the bus.
    EXPECT_EQ(m.link.bus.GetLastDataByte(), 0xC1);
    // The strobe clears bit 7, so $C1 becomes $41 while the key code stays.
    m.link.Read(0xC010);
    EXPECT_EQ(m.link.Read(0xC000), 0x41);

    m.link.computer.cycles += 2000; // a pasted key waits 1023 cycles after the strobe
    m.keyboard->AppendPasteText("\xC2");
    // The latch still holds $41 until this poll; returning it as a plain byte would never bring in
    // the pasted key.
    EXPECT_EQ(m.link.Read(0xC000), 0xC2) << "the pasted key arrives through the poll";
    m.link.Read(0xC010);
    EXPECT_EQ(m.link.Read(0xC000), 0x42);

    // Counts I/O reads and answers zero or false to everything else.
    struct Watch : IAIIInspectorEventHandler {
        int fetches = 0;
        int CheckInstruction(uint16_t) override { return 0; }
        bool CheckIOFetch(uint16_t) override
        {
            ++fetches;
            return false;
        }
        bool CheckIOPut(uint16_t, uint8_t) override { return false; }
        void OnEnteredBreak(int) override {}
        void OnResumedFromBreak() override {}
        bool GetTrailSettings(int*) override { return false; }
    } watch;
    m.link.pages.SetInspectorHandler(&watch);
    m.link.Read(0xC000);
    EXPECT_EQ(watch.fetches, 1);
    // Detaching must stop the counting, and it also keeps the page map from pointing at watch,
    // which is destroyed before m.
    m.link.pages.SetInspectorHandler(nullptr);
    m.link.Read(0xC000);
    EXPECT_EQ(watch.fetches, 1);
}

} // namespace
