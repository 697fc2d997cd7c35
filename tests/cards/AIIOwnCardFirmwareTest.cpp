// Our own firmware for the cards whose makers' images are not shipped (cards/rom/): the
// committed bytes are the assembly, the identification bytes are where programs look,
// and on the 6502 the entries drive each card's registers as the card expects.
#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardFirmware.h"
#include "cards/AII80ColumnCard.h"
#include "cards/AIIClockCard.h"
#include "cards/AIIGrapplerPlusCard.h"
#include "cards/AIISuperSerialCard.h"
#include "cards/AIIThunderClockCard.h"
#include "core/AIIDictionary.h"
#include "core/AIIAddressbusObserver.h"
#include "core/AIIComputerPart.h"
#include "core/AIIPrefs.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/ClockTestTime.h"
#include "tests/cards/RecordingPrinter.h"
#include "tests/cards/RecordingSerialPort.h"
#include "tests/support/Fixtures.h"

using quenby::test::CardTestBench;

namespace {

TEST(AIIOwnCardFirmware, CommittedBytesAreTheAssembly)
{
    const struct {
        AIICardFirmware::Kind kind;
        const char* assembled;
    } kinds[] = {{AIICardFirmware::kGrappler, QUENBY_ASSEMBLED_GRAPPLER_PLUS},
                 {AIICardFirmware::kSuperSerial, QUENBY_ASSEMBLED_SUPER_SERIAL},
                 {AIICardFirmware::k80Column, QUENBY_ASSEMBLED_EIGHTY_COLUMN},
                 {AIICardFirmware::kThunderclock, QUENBY_ASSEMBLED_THUNDERCLOCK},
                 {AIICardFirmware::kClock, QUENBY_ASSEMBLED_CLOCK_CARD}};
    for (const auto& k : kinds) {
        const std::string assembled = k.assembled;
        if (assembled.empty()) {
            if (quenby::test::MissingFixturesFail())
                FAIL() << "ca65 is not installed: our card firmware cannot be checked";
            GTEST_SKIP() << "ca65 is not installed";
        }
        std::ifstream in(assembled, std::ios::binary);
        const std::vector<uint8_t> built((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(built, AIICardFirmware::OwnImage(k.kind))
            << "cards/AIIOwnCardFirmware.cpp is out of date with " << assembled;
    }
}

// The bytes by which programs find the cards: the Pascal 1.1 firmware protocol ($Cn05,
// $Cn07, $Cn0B and the device class at $Cn0C) and ProDOS's clock ($Cn00-$Cn06); and no
// card looks like a disk controller to the boot scan ($Cn01 = $20, $Cn03 = $00,
// $Cn05 = $03).
TEST(AIIOwnCardFirmware, CardsCarryTheIdentificationBytesProgramsLookFor)
{
    struct Byte {
        int offset;
        uint8_t value;
    };
    // The Super Serial Card's image is its EPROM, whose last page is the slot page.
    const struct {
        AIICardFirmware::Kind kind;
        size_t slotPage;
        std::vector<Byte> bytes;
    } kinds[] = {
        {AIICardFirmware::kGrappler, 0, {{0x05, 0x38}, {0x07, 0x18}, {0x0B, 0x01}, {0x0C, 0x10}}},
        {AIICardFirmware::kSuperSerial, 0x700, {{0x05, 0x38}, {0x07, 0x18}, {0x0B, 0x01}, {0x0C, 0x31}}},
        {AIICardFirmware::k80Column, 0, {{0x05, 0x38}, {0x07, 0x18}, {0x0B, 0x01}, {0x0C, 0x80}}},
        {AIICardFirmware::kThunderclock, 0, {{0x00, 0x08}, {0x02, 0x28}, {0x04, 0x58}, {0x06, 0x70}}},
        {AIICardFirmware::kClock, 0, {{0x00, 0x08}, {0x02, 0x28}, {0x04, 0x58}, {0x06, 0x70}}},
    };
    for (const auto& k : kinds) {
        const std::vector<uint8_t> image = AIICardFirmware::OwnImage(k.kind);
        const uint8_t* page = image.data() + k.slotPage;
        for (const Byte& b : k.bytes)
            EXPECT_EQ(page[b.offset], b.value) << AIICardFirmware::FileName(k.kind) << " $Cn" << std::hex << b.offset;
        EXPECT_FALSE(page[1] == 0x20 && page[3] == 0x00 && page[5] == 0x03) << AIICardFirmware::FileName(k.kind);
    }
}

// The keyboard's latch at $C000, its strobe cleared at $C010; keys typed ahead come into
// the latch one at a time as the strobe is cleared.
class OwnFirmwareKeyboard final : public AIIAddressbusObserver {
public:
    explicit OwnFirmwareKeyboard(IAIIMachine* machine) : AIIAddressbusObserver(machine, AIIPartKeyboard) {}
    void Read(uint16_t address, uint8_t& value) override
    {
        if (address >= 0xC010)
            ClearStrobe();
        value = latch;
    }
    void Write(uint16_t address, uint8_t) override
    {
        if (address >= 0xC010)
            ClearStrobe();
    }
    void Reset(int) override {}
    // The keys (bit 7 set as the keyboard gives them), the first in the latch at once.
    void Type(const std::vector<uint8_t>& keys)
    {
        ahead.assign(keys.begin(), keys.end());
        ClearStrobe();
    }

    uint8_t latch = 0;

private:
    void ClearStrobe()
    {
        latch &= 0x7F;
        if (!ahead.empty()) {
            latch = ahead.front();
            ahead.pop_front();
        }
    }

    std::deque<uint8_t> ahead;
};

// A card of ours on the bench: an RTS at $FF58 and at the monitor routines the firmware
// calls; COUT1 ($FDF0) keeps the last character it got at $03F0; a keyboard.
template <typename Card>
struct FirmwareBench {
    explicit FirmwareBench(int slot) : slot(slot), keyboard(&bench.machine)
    {
        bench.dispatcher.AttachObserver(&keyboard);
        bench.Poke(0x03F0, 0x00);
        for (uint16_t rts : {0xFF58, 0xFD1B, 0xFC22, 0xFBDD})
            bench.rom.bytes[rts - 0xD000] = 0x60;
        const uint8_t cout1[] = {0x8D, 0xF0, 0x03, 0x60}; // STA $03F0 : RTS
        std::copy(std::begin(cout1), std::end(cout1), bench.rom.bytes.begin() + (0xFDF0 - 0xD000));
        bench.Poke(0x0300, 0x20); // JSR, then stop at $0303
    }
    ~FirmwareBench() { Shutdown(); }
    // The card stops and goes before the devices of the derived benches.
    void Shutdown()
    {
        if (!card)
            return;
        {
            AIIMachineLockGuard lock(&bench.machine);
            card->Stop(true);
            card->DetachDevices();
        }
        bench.dispatcher.Clear();
        card.reset();
    }
    void Attach(std::unique_ptr<Card> made)
    {
        card = std::move(made);
        bench.dispatcher.AttachObserver(card.get());
    }
    void Start()
    {
        AIIMachineLockGuard lock(&bench.machine);
        card->Start();
    }

    // Calls address with the registers given; false if it did not return in time. The
    // 6502 runs in slices, so that the card's threads get the machine lock in between.
    bool CallAt(uint16_t address, uint8_t a, uint8_t x, uint8_t y, uint64_t cycles = 400'000)
    {
        bench.Poke(0x0301, uint8_t(address));
        bench.Poke(0x0302, uint8_t(address >> 8));
        bench.cpu.mA = a;
        bench.cpu.mX = x;
        bench.cpu.mY = y;
        bench.cpu.mS = 0x1F0;
        bench.cpu.mPC = 0x0300;
        return RunToReturn(cycles);
    }
    // Goes on with a call that has not returned yet.
    bool RunToReturn(uint64_t cycles = 400'000)
    {
        for (uint64_t spent = 0; spent < cycles; spent += 2000) {
            if (bench.RunUntil(0x0303, 2000))
                return bench.cpu.mS == 0x1F0;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }
    bool ReturnedWith(uint8_t a, uint8_t x, uint8_t y) const
    {
        return bench.cpu.mA == a && bench.cpu.mX == x && bench.cpu.mY == y;
    }
    uint16_t Page() const { return uint16_t(0xC000 + slot * 0x100); }
    // A Pascal 1.1 entry (0 init, 1 read, 2 write, 3 status): X = $Cn, Y = $n0.
    bool Pascal(int entry, uint8_t a = 0, uint64_t cycles = 400'000)
    {
        const uint16_t address = uint16_t(Page() + bench.Peek(uint16_t(Page() + 0x0D + entry)));
        return CallAt(address, a, uint8_t(Page() >> 8), uint8_t(slot << 4), cycles);
    }
    uint8_t X() const { return uint8_t(bench.cpu.mX); }
    bool Carry() const { return bench.cpu.mC; }
    // BASIC's COUT through the output hook as it stands: true when it came back with A, X
    // and Y as they were.
    bool Print(uint8_t character, uint64_t cycles = 400'000)
    {
        return CallAt(Hook(0x36), character, 0x5A, 0xA5, cycles) && ReturnedWith(character, 0x5A, 0xA5);
    }
    bool PrintText(const std::string& text)
    {
        for (char c : text)
            if (!Print(uint8_t(c) | 0x80))
                return false;
        return true;
    }
    // RDKEY's call through the input hook: a flashing cursor stands at (BASL),CH in place of
    // the screen byte, which A holds; Y = CH. The key comes back in A, X as it was.
    bool ReadKey(uint8_t& key, uint64_t cycles = 400'000)
    {
        bench.Poke(0x28, 0x00);
        bench.Poke(0x29, 0x04); // BASL: $0400
        bench.Poke(0x24, 0x03); // CH
        bench.Poke(0x0403, 0x41); // the flashing cursor
        if (!CallAt(Hook(0x38), 0xC1, 0x5A, 0x03, cycles) || bench.cpu.mX != 0x5A || bench.cpu.mY != 0x03)
            return false;
        key = uint8_t(bench.cpu.mA);
        return true;
    }
    uint16_t Hook(uint16_t at) { return uint16_t(bench.Peek(at) | bench.Peek(uint16_t(at + 1)) << 8); }
    // PR#n, IN#n: the hook holds $Cn00.
    void HookOutput() { SetHook(0x36, Page()); }
    void HookInput() { SetHook(0x38, Page()); }
    void SetHook(uint16_t at, uint16_t address)
    {
        bench.Poke(at, uint8_t(address));
        bench.Poke(uint16_t(at + 1), uint8_t(address >> 8));
    }

    int slot;
    CardTestBench bench;
    OwnFirmwareKeyboard keyboard;
    std::unique_ptr<Card> card;
};

// Grappler+

constexpr int kGrapplerSlot = 1;

struct GrapplerBench : FirmwareBench<AIIGrapplerPlusCard> {
    explicit GrapplerBench(bool transparent = false, bool withPrinter = true, bool online = true)
        : FirmwareBench(kGrapplerSlot), printer(online)
    {
        AIIPrefs prefs(1);
        AIIDictionary options;
        options.SetBool("GrapplerTransparentMode", transparent);
        prefs.SetCardOptions(kGrapplerSlot, options);
        Attach(std::make_unique<AIIGrapplerPlusCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher,
                                                     kGrapplerSlot, AIICardFirmware::OwnImage(AIICardFirmware::kGrappler),
                                                     prefs));
        if (withPrinter)
            card->SetPrinter(&printer);
        Start();
        // The card's status thread sees whether the printer is on line at its first poll,
        // 0.2 s on; the card holds a character until then.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    ~GrapplerBench() { Shutdown(); }

    quenby::test::RecordingPrinter printer;
};

// The card's status byte, read under the machine lock.
uint8_t GrapplerStatus(GrapplerBench& grappler)
{
    AIIMachineLockGuard lock(&grappler.bench.machine);
    return grappler.bench.Peek(0xC090);
}

} // namespace

TEST(AIIOwnCardFirmware, GrapplerPrintsWhatBasicPrintsAndShowsItOnTheScreen)
{
    GrapplerBench grappler;
    grappler.HookOutput();
    ASSERT_TRUE(grappler.PrintText("HI\r"));
    // PR#1's first call moved the output hook to the card's output entry.
    EXPECT_EQ(grappler.Hook(0x36), 0xC123);
    ASSERT_TRUE(grappler.printer.WaitPrinted(4));
    EXPECT_EQ(grappler.printer.Printed(), (std::vector<uint8_t>{'H', 'I', 0x0D, 0x0A}));
    EXPECT_EQ(grappler.bench.Peek(0x03F0), 0x8D) << "the screen got the return as well";
    // The characters went out through $C084: the printer's acknowledge sets the latch.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((GrapplerStatus(grappler) & 0x80) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(GrapplerStatus(grappler) & 0x80, 0x80);
}

TEST(AIIOwnCardFirmware, GrapplerWithoutAPrinterDropsTheCharactersAndReturns)
{
    GrapplerBench grappler(false, false);
    grappler.HookOutput();
    EXPECT_TRUE(grappler.PrintText("LOST\r"));
    EXPECT_EQ(grappler.bench.Peek(0x03F0), 0x8D);
}

TEST(AIIOwnCardFirmware, GrapplerWaitsWhileItsPrinterIsOffLineAndLosesNothing)
{
    // Off line from the start: the card holds what it gets from the first character on.
    GrapplerBench grappler(false, true, false);
    grappler.HookOutput();
    ASSERT_TRUE(grappler.Print(0xC1)) << "the card takes the first character";
    EXPECT_EQ(grappler.bench.Peek(0xC1C1), 0x80) << "and holds it";
    // BASIC waits at the next one, also after a RESET that left the first in the card.
    EXPECT_FALSE(grappler.Print(0xC2, 200'000));
    EXPECT_FALSE(grappler.Print(0x8D, 200'000)) << "a new call after RESET";
    EXPECT_TRUE(grappler.printer.Printed().empty());
    EXPECT_TRUE(grappler.printer.Refused().empty());
    EXPECT_EQ(grappler.bench.Peek(0x03F0), 0xC1) << "the screen shows only what the card took";
    grappler.printer.SetOnline(true);
    ASSERT_TRUE(grappler.RunToReturn(40'000'000));
    EXPECT_TRUE(grappler.ReturnedWith(0x8D, 0x5A, 0xA5));
    EXPECT_EQ(grappler.bench.Peek(0x03F0), 0x8D);
    ASSERT_TRUE(grappler.printer.WaitPrinted(3));
    EXPECT_EQ(grappler.printer.Printed(), (std::vector<uint8_t>{'A', 0x0D, 0x0A}));
}

TEST(AIIOwnCardFirmware, GrapplerInTransparentModeSendsBytesAsTheyCome)
{
    GrapplerBench grappler(true);
    grappler.HookOutput();
    ASSERT_TRUE(grappler.Print(0xC1));
    ASSERT_TRUE(grappler.Print(0x8D));
    ASSERT_TRUE(grappler.Pascal(2, 0x0D));
    ASSERT_TRUE(grappler.printer.WaitPrinted(3));
    EXPECT_EQ(grappler.printer.Printed(), (std::vector<uint8_t>{0xC1, 0x8D, 0x0D})) << "no line feeds";
}

TEST(AIIOwnCardFirmware, GrapplerPascalEntries)
{
    GrapplerBench grappler;
    ASSERT_TRUE(grappler.Pascal(0));
    EXPECT_EQ(grappler.X(), 0);
    ASSERT_TRUE(grappler.Pascal(3, 0));
    EXPECT_TRUE(grappler.Carry()) << "ready for a character";
    EXPECT_EQ(grappler.X(), 0);
    ASSERT_TRUE(grappler.Pascal(3, 1));
    EXPECT_FALSE(grappler.Carry()) << "no input";
    ASSERT_TRUE(grappler.Pascal(3, 2));
    EXPECT_EQ(grappler.X(), 3) << "no such request";
    ASSERT_TRUE(grappler.Pascal(1));
    EXPECT_EQ(grappler.X(), 3) << "a printer has nothing to read";
    ASSERT_TRUE(grappler.Pascal(2, 'P'));
    ASSERT_TRUE(grappler.Pascal(2, 0x0D));
    EXPECT_EQ(grappler.X(), 0);
    ASSERT_TRUE(grappler.printer.WaitPrinted(3));
    EXPECT_EQ(grappler.printer.Printed(), (std::vector<uint8_t>{'P', 0x0D, 0x0A}));
    EXPECT_EQ(grappler.bench.Peek(0x03F0), 0x00) << "Pascal's characters do not go to the screen";
}

TEST(AIIOwnCardFirmware, GrapplerHandsIN1BackToTheKeyboard)
{
    GrapplerBench grappler;
    grappler.SetHook(0x36, 0xFDF0);
    grappler.HookInput();
    uint8_t key = 0;
    ASSERT_TRUE(grappler.ReadKey(key));
    EXPECT_EQ(grappler.Hook(0x38), 0xFD1B);
}

// Super Serial Card

namespace {

constexpr int kSerialSlot = 2;

AIIPrefs SerialSwitches(int bank1, int bank2)
{
    AIIPrefs prefs(1);
    AIIDictionary options;
    options.SetInt("SSCSwitchesBank1", bank1);
    options.SetInt("SSCSwitchesBank2", bank2);
    prefs.SetCardOptions(kSerialSlot, options);
    return prefs;
}

struct SerialBench : FirmwareBench<AIISuperSerialCard> {
    explicit SerialBench(int bank1 = 112, int bank2 = 11) : FirmwareBench(kSerialSlot)
    {
        Attach(std::make_unique<AIISuperSerialCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher,
                                                    kSerialSlot, AIICardFirmware::OwnImage(AIICardFirmware::kSuperSerial),
                                                    SerialSwitches(bank1, bank2)));
        card->SetSerialPort(&port);
        Start();
        // A program left the ACIA at 300 baud, 5 data bits, odd parity.
        AIIMachineLockGuard lock(&bench.machine);
        bench.Poke(0xC0AB, 0x76);
        bench.Poke(0xC0AA, 0x20);
    }
    ~SerialBench() { Shutdown(); }

    quenby::test::RecordingSerialPort port;
};

} // namespace

TEST(AIIOwnCardFirmware, SerialPR2SetsTheACIAUpAndSendsWhatBasicPrints)
{
    SerialBench serial;
    serial.HookOutput();
    ASSERT_TRUE(serial.Print(0xC8)); // "H"
    EXPECT_EQ(serial.Hook(0x36), 0xC223);
    // The default switches: 19200 baud, 8 data bits, one stop bit, no parity; DTR and RTS
    // on, no interrupts.
    EXPECT_EQ(serial.card->GetControl(), 0x1F);
    EXPECT_EQ(serial.card->GetCommand(), 0x0B);
    ASSERT_TRUE(serial.Print(0x8D));
    ASSERT_TRUE(serial.port.WaitSent(2));
    EXPECT_EQ(serial.port.Sent(), (std::vector<uint8_t>{'H', 0x0D})) << "bit 7 cleared, no line feed (SW2-5 off)";
    EXPECT_EQ(serial.bench.Peek(0x03F0), 0x8D) << "the screen shows it too";
}

TEST(AIIOwnCardFirmware, SerialInitTakesTheFormatFromTheSwitches)
{
    // bank1, bank2 -> control, command: as the card itself starts, with DTR and RTS on.
    const struct {
        int bank1, bank2;
        uint8_t control, command;
    } cases[] = {
        {112, 11, 0x1F, 0x0B},
        // SW1-4 on (9600), SW1-5 on, SW2-2 off (7 bits), SW2-4 off with SW2-3 off (even),
        // SW2-1 off (two stop bits).
        {0x78, 0x30, 0x1E | 0x20 | 0x80, 0x6B},
        // The same with SW2-3 on: odd parity.
        {0x78, 0x34, 0x1E | 0x20 | 0x80, 0x2B},
        // SW1-5 off (printer mode): 8 data bits and no parity whatever bank 2 says.
        {0x68, 0x30, 0x1E | 0x80, 0x0B},
    };
    for (const auto& c : cases) {
        SerialBench serial(c.bank1, c.bank2);
        ASSERT_TRUE(serial.Pascal(0));
        EXPECT_EQ(serial.X(), 0);
        EXPECT_EQ(serial.card->GetControl(), c.control) << c.bank1 << " " << c.bank2;
        EXPECT_EQ(serial.card->GetCommand(), c.command) << c.bank1 << " " << c.bank2;
    }
}

TEST(AIIOwnCardFirmware, SerialAddsALineFeedAfterAReturnWithSW2_5On)
{
    SerialBench serial(112, 11 | 0x10);
    ASSERT_TRUE(serial.Pascal(0));
    ASSERT_TRUE(serial.Pascal(2, 0xC1));
    ASSERT_TRUE(serial.Pascal(2, 0x0D));
    ASSERT_TRUE(serial.port.WaitSent(3));
    EXPECT_EQ(serial.port.Sent(), (std::vector<uint8_t>{0xC1, 0x0D, 0x0A})) << "Pascal's bytes keep bit 7";
}

TEST(AIIOwnCardFirmware, SerialIN2ReadsTheLineOrTheKeyboard)
{
    SerialBench serial;
    serial.SetHook(0x36, 0xFDF0);
    serial.HookInput();
    // The byte arrives while the firmware waits, after IN#2 set 8 data bits up.
    std::thread line([&serial] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        serial.port.DeliverReceivedByte('A', false, false);
    });
    uint8_t key = 0;
    const bool read = serial.ReadKey(key, 50'000'000);
    line.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(key, 0xC1);
    EXPECT_EQ(serial.Hook(0x38), 0xC205) << "the input hook moved to $Cn05";
    EXPECT_EQ(serial.card->GetCommand(), 0x0B) << "IN#2 set the ACIA up";
    EXPECT_EQ(serial.bench.Peek(0x0403), 0xC1) << "the flashing cursor gave way to the screen byte";

    // A key typed on the keyboard comes in as well, and its strobe is cleared.
    serial.keyboard.latch = 0xDA;
    ASSERT_TRUE(serial.ReadKey(key));
    EXPECT_EQ(key, 0xDA);
    EXPECT_EQ(serial.keyboard.latch, 0x5A);
}

TEST(AIIOwnCardFirmware, SerialPascalReadAndStatus)
{
    SerialBench serial;
    ASSERT_TRUE(serial.Pascal(0));
    ASSERT_TRUE(serial.Pascal(3, 1));
    EXPECT_FALSE(serial.Carry()) << "nothing received";
    ASSERT_TRUE(serial.Pascal(3, 0));
    EXPECT_TRUE(serial.Carry()) << "the transmitter is free";
    ASSERT_TRUE(serial.Pascal(3, 7));
    EXPECT_EQ(serial.X(), 3);
    serial.port.DeliverReceivedByte(0x9A, false, false);
    ASSERT_TRUE(serial.Pascal(3, 1));
    EXPECT_TRUE(serial.Carry());
    EXPECT_EQ(serial.X(), 0);
    ASSERT_TRUE(serial.Pascal(1));
    EXPECT_EQ(serial.bench.cpu.mA, 0x9A);
    EXPECT_EQ(serial.X(), 0);
}

// 80-column card

namespace {

constexpr int kEightySlot = 3;

struct EightyBench : FirmwareBench<AII80ColumnCard> {
    EightyBench() : FirmwareBench(kEightySlot)
    {
        Attach(std::make_unique<AII80ColumnCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kEightySlot,
                                                 AIIPrefs(1), AIICardFirmware::OwnImage(AIICardFirmware::k80Column)));
        bench.Poke(0x32, 0xFF); // NORMAL
    }
    // A register of the CRT controller (R12 and R13 read as 0).
    uint8_t Register(int index)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.Poke(0xC0B0, uint8_t(index));
        return bench.Peek(0xC0B1);
    }
    // The video RAM byte at offset (0-$7FF), the card's ROM banked back in afterwards.
    uint8_t VideoByte(int offset)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.Peek(0xC300); // $C800-$CFFF for this card
        bench.Peek(0xC0B4);
        const uint8_t value = bench.Peek(uint16_t(0xC800 + offset));
        bench.Peek(0xC0B6);
        return value;
    }
    // The whole video RAM becomes value.
    void FillVideo(uint8_t value)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.Peek(0xC300);
        bench.Peek(0xC0B4);
        for (uint16_t at = 0xC800; at <= 0xCFFF; ++at)
            bench.Poke(at, value);
        bench.Peek(0xC0B6);
    }
    int Cursor() { return Register(14) << 8 | Register(15); }
    std::vector<std::string> Lines() { return card->GetScreenTextLines(); }
    uint8_t CH() { return bench.Peek(0x24); }
    uint8_t CV() { return bench.Peek(0x25); }
};

std::string EightyRow(const std::string& text)
{
    return text + std::string(80 - text.size(), ' ');
}

} // namespace

TEST(AIIOwnCardFirmware, EightyColumnPR3StartsAnEmptyScreenWithABlinkingCursor)
{
    EightyBench eighty;
    eighty.bench.Poke(0x24, 17);
    eighty.bench.Poke(0x25, 9);
    eighty.HookOutput();
    ASSERT_TRUE(eighty.Print(0xC1));
    EXPECT_EQ(eighty.Hook(0x36), 0xC323);
    EXPECT_EQ(eighty.Hook(0x38), 0xC305) << "the keyboard comes in through the card";
    EXPECT_EQ(eighty.Register(1), 80);
    EXPECT_EQ(eighty.Register(6), 24);
    EXPECT_EQ(eighty.Register(10), 0x68);
    const std::vector<std::string> lines = eighty.Lines();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], EightyRow("A"));
    for (size_t row = 1; row < 24; ++row)
        EXPECT_EQ(lines[row], EightyRow("")) << row;
    EXPECT_EQ(eighty.VideoByte(0x7FF), 0x20) << "the whole video RAM is blank";
    EXPECT_EQ(eighty.CH(), 1);
    EXPECT_EQ(eighty.CV(), 0);
    EXPECT_EQ(eighty.Cursor(), 1);
}

TEST(AIIOwnCardFirmware, EightyColumnScrollsAcrossTheEndOfItsVideoRAM)
{
    // 60 lines: the display start goes round the 2 KB of video RAM more than twice, and
    // rows (and the row each scroll blanks) run across its end.
    EightyBench eighty;
    ASSERT_TRUE(eighty.Pascal(0));
    for (int line = 1; line <= 60; ++line) {
        const std::string text = "LINE " + std::to_string(line) + "\r\n";
        for (char c : text)
            ASSERT_TRUE(eighty.Pascal(2, uint8_t(c))) << line;
    }
    ASSERT_TRUE(eighty.Pascal(2, 'X'));
    const std::vector<std::string> lines = eighty.Lines();
    for (int row = 0; row < 23; ++row)
        EXPECT_EQ(lines[size_t(row)], EightyRow("LINE " + std::to_string(38 + row))) << row;
    EXPECT_EQ(lines[23], EightyRow("X"));
    // The cursor stands after the X: start + 23 * 80 + 1, the start 37 rows on.
    EXPECT_EQ(eighty.Cursor(), (37 * 80 + 23 * 80 + 1) & 0x7FF);
}

TEST(AIIOwnCardFirmware, EightyColumnControlCharacters)
{
    EightyBench eighty;
    eighty.HookOutput();
    // A full row wraps; backspace at the start of a row goes to the end of the one above.
    std::string row(80, 'R');
    ASSERT_TRUE(eighty.PrintText(row + "W"));
    EXPECT_EQ(eighty.CV(), 1);
    EXPECT_EQ(eighty.CH(), 1);
    ASSERT_TRUE(eighty.Print(0x88));
    ASSERT_TRUE(eighty.Print(0x88));
    EXPECT_EQ(eighty.CV(), 0);
    EXPECT_EQ(eighty.CH(), 79);
    ASSERT_TRUE(eighty.Print(0xC2));
    EXPECT_EQ(eighty.Lines()[0], std::string(79, 'R') + "B");
    // Return, line feed; INVERSE stores bit 7.
    ASSERT_TRUE(eighty.PrintText("\r\nI"));
    EXPECT_EQ(eighty.CV(), 3);
    eighty.bench.Poke(0x32, 0x3F);
    ASSERT_TRUE(eighty.Print(0xCE));
    EXPECT_EQ(eighty.VideoByte(3 * 80 + 1), 0xCE);
    EXPECT_EQ(eighty.VideoByte(3 * 80), 0x49);
    // Ctrl-Y homes, Ctrl-L clears and homes; other control characters do nothing.
    ASSERT_TRUE(eighty.Print(0x99));
    EXPECT_EQ(eighty.CV(), 0);
    EXPECT_EQ(eighty.CH(), 0);
    EXPECT_EQ(eighty.Cursor(), 0);
    ASSERT_TRUE(eighty.Print(0x81));
    EXPECT_EQ(eighty.CH(), 0);
    ASSERT_TRUE(eighty.PrintText("\r\r\x0C"));
    EXPECT_EQ(eighty.CV(), 0);
    for (const std::string& line : eighty.Lines())
        EXPECT_EQ(line, EightyRow(""));
}

TEST(AIIOwnCardFirmware, EightyColumnKeysAndTheRightArrow)
{
    EightyBench eighty;
    eighty.HookOutput();
    ASSERT_TRUE(eighty.PrintText("AB"));
    eighty.bench.Poke(0x24, 1);
    eighty.keyboard.latch = 0xD1;
    uint8_t key = 0;
    ASSERT_TRUE(eighty.ReadKey(key));
    EXPECT_EQ(key, 0xD1);
    EXPECT_EQ(eighty.keyboard.latch, 0x51);
    EXPECT_EQ(eighty.bench.Peek(0x0403), 0xC1) << "RDKEY's flashing cursor gave way";
    // The right arrow picks up the character under the cursor (ReadKey puts CH at 3).
    ASSERT_TRUE(eighty.PrintText("CD"));
    eighty.keyboard.latch = 0x95;
    ASSERT_TRUE(eighty.ReadKey(key));
    EXPECT_EQ(key, 0xC3);
    EXPECT_EQ(eighty.Cursor(), 3);
}

// BASIC's input line reads its keys through the monitor's RDCHAR ($FD35), which takes ESC
// and the code after it for its escape editing. The card does that editing on its own
// screen, with the codes of the monitor it runs with: the autostart monitor's RDCHAR hands
// the code to ESCNEW ($FBA5), which also has I, J, K and M, after which the escape goes on;
// the Apple II's first monitor hands it to ESC1 ($FC2C), which has @ to F only. Any other
// code ends the escape and is dropped. RDKEY alone (GET) gets ESC as it is.
TEST(AIIOwnCardFirmware, EightyColumnTakesTheEscapesOfTheMonitorItRunsWith)
{
    constexpr uint16_t kAutostart = 0xFBA5;
    constexpr uint16_t kFirstMonitor = 0xFC2C;
    constexpr uint16_t kRdkey = 0xFD0C;
    constexpr uint16_t kRdchar = 0xFD35;
    const struct {
        const char* what;
        uint16_t escapeCodes; // where the monitor's RDCHAR hands the code after ESC
        uint16_t caller;
        std::string keys;
        uint8_t key;
        int column;
        int row;
    } cases[] = {
        {"up and right, then Z ends the escape", kAutostart, kRdchar, "\x1BIKZQ", 'Q', 11, 4},
        {"I is no escape code there", kFirstMonitor, kRdchar, "\x1BIK", 'K', 10, 5},
        {"right, then another escape: up", kFirstMonitor, kRdchar, "\x1B" "A\x1B" "DQ", 'Q', 11, 4},
        {"GET", kAutostart, kRdkey, "\x1BQ", 0x1B, 10, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EightyBench eighty;
        const uint8_t rdkey[] = {0x6C, 0x38, 0x00};                    // JMP (KSW)
        const uint8_t rdchar[] = {0x20, 0x0C, 0xFD, 0x60};             // JSR RDKEY : RTS
        const uint8_t escape[] = {0x20, uint8_t(c.escapeCodes), uint8_t(c.escapeCodes >> 8)};
        std::copy(std::begin(rdkey), std::end(rdkey), eighty.bench.rom.bytes.begin() + (kRdkey - 0xD000));
        std::copy(std::begin(rdchar), std::end(rdchar), eighty.bench.rom.bytes.begin() + (kRdchar - 0xD000));
        std::copy(std::begin(escape), std::end(escape), eighty.bench.rom.bytes.begin() + (0xFD32 - 0xD000));
        eighty.HookOutput();
        ASSERT_TRUE(eighty.Print(0xA0)); // PR#3: the card takes both hooks
        eighty.bench.Poke(0x24, 10);
        eighty.bench.Poke(0x25, 5);
        eighty.bench.Poke(0x28, 0x00);
        eighty.bench.Poke(0x29, 0x04); // BASL
        std::vector<uint8_t> keys;
        for (char key : c.keys)
            keys.push_back(uint8_t(key) | 0x80);
        eighty.keyboard.Type(keys);
        ASSERT_TRUE(eighty.CallAt(c.caller, 0xA0, 0x5A, 10));
        EXPECT_EQ(eighty.bench.cpu.mA, c.key | 0x80);
        EXPECT_EQ(eighty.CH(), c.column);
        EXPECT_EQ(eighty.CV(), c.row);
        EXPECT_EQ(eighty.Cursor(), c.row * 80 + c.column);
    }
}

TEST(AIIOwnCardFirmware, EightyColumnPascalReadGivesKeysAsTyped)
{
    // Pascal's editor moves its cursor with the arrows: the right arrow is no screen
    // character here, as it is for BASIC's input line.
    const struct {
        uint8_t latch;
        uint8_t key;
    } cases[] = {{0xCB, 0x4B}, {0x95, 0x15}, {0x88, 0x08}, {0x9B, 0x1B}};
    EightyBench eighty;
    ASSERT_TRUE(eighty.Pascal(0));
    for (char c : std::string("AB"))
        ASSERT_TRUE(eighty.Pascal(2, uint8_t(c)));
    ASSERT_TRUE(eighty.Pascal(2, 0x08)); // the cursor on the B
    for (const auto& c : cases) {
        eighty.keyboard.latch = c.latch;
        ASSERT_TRUE(eighty.Pascal(3, 1));
        EXPECT_TRUE(eighty.Carry()) << "a key waits";
        ASSERT_TRUE(eighty.Pascal(1));
        EXPECT_EQ(eighty.bench.cpu.mA, c.key) << int(c.latch);
        EXPECT_EQ(eighty.X(), 0);
        EXPECT_EQ(eighty.keyboard.latch, c.latch & 0x7F) << "the strobe is cleared";
    }
}

namespace {

// Pascal's GOTOXY: Ctrl-^, the column + 32, the row + 32.
std::string GotoXY(int column, int row)
{
    return {'\x1E', char(column + 32), char(row + 32)};
}

// In a sequence of Pascal WRITEs: STATUS 1 and READ of a waiting key come here.
constexpr char kReadAKey = '\xFF';

// A row of dots with text from column on.
std::string Dotted(int column, const std::string& text)
{
    std::string row(80, '.');
    row.replace(size_t(column), text.size(), text);
    return row;
}

} // namespace

TEST(AIIOwnCardFirmware, EightyColumnPascalWriteActsOnPascalsScreenCodes)
{
    // Each sequence of WRITEs runs on a screen of dots; the rows it changed, the video RAM
    // cells that hold inverse characters, and the cursor's video RAM offset (the display
    // start, 80 after one scroll, + 80 row + column).
    const std::string blank(80, ' ');
    struct Rows {
        int first, last;
        std::string text;
    };
    const struct {
        const char* what;
        std::string written;
        std::vector<Rows> rows;
        int cursor;
        std::vector<int> inverse = {};
    } cases[] = {
        {"GOTOXY prints nothing of its own", GotoXY(10, 5) + "HI", {{5, 5, Dotted(10, "HI")}}, 5 * 80 + 12},
        {"GOTOXY across a STATUS and a READ", std::string("\x1E*") + kReadAKey + "%HI", {{5, 5, Dotted(10, "HI")}},
         5 * 80 + 12},
        {"GOTOXY beyond the screen stops at its last cell", GotoXY(90, 50), {}, 23 * 80 + 79},
        {"clear to the end of the line", GotoXY(40, 23) + "\x1D", {{23, 23, Dotted(40, blank.substr(40))}},
         23 * 80 + 40},
        {"clear to the end of the line in the last column", GotoXY(79, 23) + "\x1D", {{23, 23, Dotted(79, " ")}},
         23 * 80 + 79},
        {"clear to the end of the screen", GotoXY(20, 10) + "\x0B",
         {{10, 10, Dotted(20, blank.substr(20))}, {11, 23, blank}}, 10 * 80 + 20},
        {"clear to the end of the screen in its last cell", GotoXY(79, 23) + "\x0B", {{23, 23, Dotted(79, " ")}},
         23 * 80 + 79},
        {"up a line", GotoXY(5, 3) + "\x1F\x1F" + "A", {{1, 1, Dotted(5, "A")}}, 1 * 80 + 6},
        {"up from the top row stays there", GotoXY(5, 0) + "\x1F" + "A", {{0, 0, Dotted(5, "A")}}, 6},
        {"right passes over characters", GotoXY(3, 2) + "\x1C\x1C" + "A", {{2, 2, Dotted(5, "A")}}, 2 * 80 + 6},
        {"right at the end of a line goes to the next", GotoXY(79, 4) + "\x1C" + "A", {{5, 5, Dotted(0, "A")}},
         5 * 80 + 1},
        {"right in the last cell scrolls", GotoXY(79, 23) + "\x1C", {{23, 23, blank}}, 80 + 23 * 80},
        {"inverse, then normal", "\x0F" "AB" "\x0E" "C", {{0, 0, Dotted(0, "ABC")}}, 3, {0, 1}},
        {"other control characters do nothing", "A\x01\x09\x10\x1A\x1B" "B", {{0, 0, Dotted(0, "AB")}}, 2},
        {"home", GotoXY(10, 10) + "\x19" + "A", {{0, 0, Dotted(0, "A")}}, 1},
        {"clear the screen", GotoXY(10, 10) + "\x0C" + "A", {{0, 0, "A" + blank.substr(1)}, {1, 23, blank}}, 1},
        {"return goes to the start of the same line", GotoXY(10, 5) + "\r" + "A", {{5, 5, Dotted(0, "A")}},
         5 * 80 + 1},
        {"return and line feed go to the start of the next line", GotoXY(10, 5) + "\r\n" + "A",
         {{6, 6, Dotted(0, "A")}}, 6 * 80 + 1},
        {"return and line feed at the bottom scroll", GotoXY(10, 23) + "\r\n" + "A",
         {{23, 23, "A" + blank.substr(1)}}, 80 + 23 * 80 + 1},
        {"line feed at the bottom scrolls and keeps the column", GotoXY(10, 23) + "\n" + "A",
         {{23, 23, blank.substr(0, 10) + "A" + blank.substr(11)}}, 80 + 23 * 80 + 11},
        {"backspace from the start of a line", GotoXY(0, 5) + "\x08" + "A", {{4, 4, Dotted(79, "A")}}, 5 * 80},
    };
    EightyBench eighty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(eighty.Pascal(0));
        eighty.FillVideo('.');
        for (char character : c.written) {
            if (character == kReadAKey) {
                eighty.keyboard.latch = 0xC1;
                ASSERT_TRUE(eighty.Pascal(3, 1));
                ASSERT_TRUE(eighty.Carry());
                ASSERT_TRUE(eighty.Pascal(1));
                EXPECT_EQ(eighty.bench.cpu.mA, 'A');
                continue;
            }
            ASSERT_TRUE(eighty.Pascal(2, uint8_t(character)));
            EXPECT_EQ(eighty.X(), 0);
        }
        std::vector<std::string> expected(24, std::string(80, '.'));
        for (const Rows& rows : c.rows)
            std::fill(expected.begin() + rows.first, expected.begin() + rows.last + 1, rows.text);
        EXPECT_EQ(eighty.Lines(), expected);
        EXPECT_EQ(eighty.Cursor(), c.cursor);
        for (int cell = 0; cell < 24 * 80; ++cell) {
            const bool inverse = std::find(c.inverse.begin(), c.inverse.end(), cell) != c.inverse.end();
            EXPECT_EQ((eighty.VideoByte(cell) & 0x80) != 0, inverse) << "cell " << cell;
        }
    }
}

// Thunderclock and clock card

namespace {

constexpr int kClockSlot = 4;

// Calls the read entry ($Cn08) as ProDOS's driver does, after "#" to $Cn0B, and returns
// the text at $0200 up to its return.
template <typename Bench>
std::string ClockText(Bench& clock)
{
    clock.bench.Poke(0x00, 0x5C);
    if (!clock.CallAt(uint16_t(clock.Page() + 0x0B), 0xA3, uint8_t(clock.Page() >> 8), 0) ||
        !clock.CallAt(uint16_t(clock.Page() + 0x08), 0, 0, 0, 2'000'000))
        return "(did not return)";
    EXPECT_EQ(clock.bench.Peek(0x00), 0x5C) << "zero page byte 0 is restored";
    std::string text;
    for (uint16_t at = 0x0200; at < 0x0220; ++at) {
        const uint8_t c = clock.bench.Peek(at);
        if (c == 0x8D)
            return text;
        EXPECT_EQ(c & 0x80, 0x80);
        text += char(c & 0x7F);
    }
    return text + "(no return)";
}

struct ThunderclockBench : FirmwareBench<AIIThunderClockCard> {
    ThunderclockBench() : FirmwareBench(kClockSlot)
    {
        Attach(std::make_unique<AIIThunderClockCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher,
                                                     kClockSlot, AIICardFirmware::OwnImage(AIICardFirmware::kThunderclock),
                                                     AIIPrefs(1)));
    }
};

struct ClockCardBench : FirmwareBench<AIIClockCard> {
    ClockCardBench() : FirmwareBench(kClockSlot)
    {
        Attach(std::make_unique<AIIClockCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kClockSlot,
                                              AIICardFirmware::OwnImage(AIICardFirmware::kClock)));
    }
};

} // namespace

TEST(AIIOwnCardFirmware, ThunderclockGivesProdosTheTimeAsText)
{
    const struct {
        time_t time;
        const char* text; // month, weekday (0 Sunday), day, hour, minute, second
    } cases[] = {
        {quenby::test::UtcTime(2024, 3, 5, 9, 7, 3), "03,02,05,09,07,03"},
        {quenby::test::UtcTime(2026, 12, 31, 23, 59, 58), "12,04,31,23,59,58"},
        {quenby::test::UtcTime(2027, 10, 10, 0, 0, 0), "10,00,10,00,00,00"},
    };
    for (const auto& c : cases) {
        quenby::test::FixedHostTime time(c.time);
        ThunderclockBench clock;
        EXPECT_EQ(ClockText(clock), c.text);
    }
}

TEST(AIIOwnCardFirmware, ClockCardGivesProdosTheTimeAsText)
{
    // The card has no year: the weekday counts from 2028 in a leap year, else from 2026.
    const struct {
        time_t time;
        const char* text;
    } cases[] = {
        {quenby::test::UtcTime(2026, 12, 15, 10, 20, 30), "12,02,15,10,20,30"},
        {quenby::test::UtcTime(2026, 1, 1, 0, 0, 0), "01,04,01,00,00,00"},
        {quenby::test::UtcTime(2028, 2, 28, 12, 0, 0), "02,01,28,12,00,00"},
        {quenby::test::UtcTime(2028, 2, 29, 23, 59, 59), "02,02,29,23,59,59"},
        {quenby::test::UtcTime(2028, 3, 1, 0, 0, 0), "03,03,01,00,00,00"},
        {quenby::test::UtcTime(2028, 12, 31, 23, 59, 59), "12,00,31,23,59,59"},
        {quenby::test::UtcTime(2025, 7, 4, 8, 9, 10), "07,06,04,08,09,10"}, // a Friday, told as 2026's Saturday
    };
    for (const auto& c : cases) {
        quenby::test::FixedHostTime time(c.time);
        ClockCardBench clock;
        EXPECT_EQ(ClockText(clock), c.text);
    }
}

TEST(AIIOwnCardFirmware, ClockCardsHandPR_AndIN_BackToTheMonitor)
{
    ThunderclockBench thunderclock;
    thunderclock.HookOutput();
    ASSERT_TRUE(thunderclock.Print(0xC5));
    EXPECT_EQ(thunderclock.Hook(0x36), 0xFDF0);
    EXPECT_EQ(thunderclock.bench.Peek(0x03F0), 0xC5) << "the character went to the screen";
    thunderclock.SetHook(0x36, 0xFDF0);
    thunderclock.HookInput();
    uint8_t key = 0;
    ASSERT_TRUE(thunderclock.ReadKey(key));
    EXPECT_EQ(thunderclock.Hook(0x38), 0xFD1B);

    ClockCardBench clock;
    clock.HookOutput();
    ASSERT_TRUE(clock.Print(0xC5));
    EXPECT_EQ(clock.Hook(0x36), 0xFDF0);
    clock.SetHook(0x36, 0xFDF0);
    clock.HookInput();
    ASSERT_TRUE(clock.ReadKey(key));
    EXPECT_EQ(clock.Hook(0x38), 0xFD1B);
}
