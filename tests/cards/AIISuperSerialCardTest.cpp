/*
 * Drives the serial card and the printer card built on it through bus reads and writes, and checks
 * what reaches a recording port or printer. A rig joins bench, card and port; bytes written to the
 * data register leave through a worker thread, while received bytes enter through the port and
 * wait in a queue. Since threads share the card's state, register accesses take the machine lock,
 * and results that a thread produces are waited for. Tests attach a device and call Start as
 * needed, and the rig stops the card and detaches its device before destroying it.
 */
#include "cards/AIISuperSerialCard.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIPrinterSerialImplementer.h"
#include "cards/AIISerialPrinterCard.h"
#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/RecordingPrinter.h"
#include "tests/cards/RecordingSerialPort.h"

using quenby::test::CardTestBench;
using quenby::test::RecordingPrinter;
using quenby::test::RecordingSerialPort;
using namespace std::chrono_literals;

namespace {

// Slot 2 puts the card's addresses at $C080 + 2 x 16 = $C0A0, from which the constants below
// count.
constexpr int kSuperSerialCardSlot = 2;
constexpr uint16_t kSwitches1 = 0xC0A1;
constexpr uint16_t kSwitches2 = 0xC0A2;
constexpr uint16_t kSuperSerialCardData = 0xC0A8;
constexpr uint16_t kSuperSerialCardStatus = 0xC0A9;
constexpr uint16_t kCommand = 0xC0AA;
constexpr uint16_t kControl = 0xC0AB;

// The timeout is long enough for a loaded host; the wait ends as soon as the condition holds.
bool SuperSerialCardWaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns at once. Callers
    // must not hold the machine lock here, or a card thread that needs it could never bring the
    // condition about.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Switch n of a bank is bit n - 1, and a set bit means on, so 11 has switches 1, 2 and 4 on. 0 is
// a real setting with every switch off, which is why a negative number marks a missing option.
AIIPrefs PrefsWithSwitches(int bank1, int bank2)
{
    AIIPrefs prefs(1);
    AIIDictionary options;
    if (bank1 >= 0)
        options.SetInt("SSCSwitchesBank1", bank1);
    if (bank2 >= 0)
        options.SetInt("SSCSwitchesBank2", bank2);
    prefs.SetCardOptions(kSuperSerialCardSlot, options);
    return prefs;
}

// bank values -1 leave the option out (the defaults apply).
template <typename Card = AIISuperSerialCard>
struct SuperSerialCardRig {
    explicit SuperSerialCardRig(int bank1 = -1, int bank2 = -1)
        : card(std::make_unique<Card>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kSuperSerialCardSlot,
                                      std::vector<uint8_t>(2048, 0xEA), PrefsWithSwitches(bank1, bank2)))
    {
        bench.dispatcher.AttachObserver(card.get());
    }
    // The order matters: the card is stopped and its device detached under the lock, then the
    // dispatcher drops its pointer to the card, and only then is the card destroyed. The bench and
    // the port are still alive throughout.
    ~SuperSerialCardRig()
    {
        {
            AIIMachineLockGuard lock(&bench.machine);
            card->Stop(true);
            card->DetachDevices();
        }
        bench.dispatcher.Clear();
        card.reset();
    }
    // Separate from the constructor so that a test can choose whether the port is attached before
    // or after the card starts.
    void Start()
    {
        AIIMachineLockGuard lock(&bench.machine);
        card->Start();
    }
    // Writes straight to the dispatcher, with no processor running. The lock is held for this one
    // access only, so the card's threads can proceed between two calls.
    void Poke(uint16_t address, uint8_t value)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.dispatcher.Write(address, value);
    }
    // Reading can change the card: a status read acknowledges an interrupt and a data read takes a
    // byte from the queue. A test that needs one value twice has to keep it. An address nobody
    // answers gives 0.
    uint8_t Peek(uint16_t address)
    {
        AIIMachineLockGuard lock(&bench.machine);
        uint8_t value = 0;
        bench.dispatcher.Read(address, value);
        return value;
    }

    RecordingSerialPort port; // outlives the card
    CardTestBench bench;
    // Held by pointer so that the destructor can delete the card while the bench still exists.
    std::unique_ptr<Card> card;
};

} // namespace

TEST(AIISuperSerialCard, DefaultSwitchesGive19200EightNoneOne)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    // $1F is baud code 15 with bit 4 choosing the internal clock. The clear bits 5 and 6 mean 8
    // data bits, and the clear bit 7 one stop bit.
    EXPECT_EQ(rig.card->GetControl(), 0x1F);
    EXPECT_EQ(rig.card->GetCommand(), 0x00);
    EXPECT_EQ(rig.port.baud, 19200);
    EXPECT_EQ(rig.port.dataBits, 8);
    EXPECT_EQ(rig.port.stopCode, 0);
    EXPECT_EQ(rig.port.parity, 0);
    // Switches 1 to 4 of bank 1 appear in bits 7 to 4 and read 0 when on. The default 112 has
    // those four off, hence $F in the high half.
    EXPECT_EQ(rig.Peek(kSwitches1), 0xFC);
    EXPECT_EQ(rig.Peek(kSwitches2), 0x5A);
    rig.port.cts = false;
    // Bit 0 is set while CTS is inactive. A thread polls the line, so the change arrives some time
    // later and has to be waited for.
    ASSERT_TRUE(SuperSerialCardWaitFor([&] { return rig.Peek(kSwitches2) == 0x5B; })) << "the modem thread reads CTS";
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x10, 0x10) << "transmitter empty";
}

TEST(AIISuperSerialCard, SwitchesReadBackAndSetTheStartingFormat)
{
    // bank1, bank2 -> $C081, $C082 (CTS active), control, command after Start.
    const struct {
        int bank1, bank2;
        // The control values combine the baud code with format bits. $78 has only SW1-4 on among
        // the first four, giving binary 1110, code 14 or 9600; $20 then selects 7 data bits and
        // $80 a second stop bit.
        uint8_t c081, c082, control, command;
    } cases[] = {
        {112, 11, 0xFC, 0x5A, 0x1F, 0x00},
        // SW1-4 on (9600), SW1-5 on, SW2-2 off (7 bits), SW2-4 off with SW2-3 off (even),
        // SW2-1 off (two stop bits).
        {0x78, 0x30, 0xEC, 0x50 | 0x80 | 0x20 | 0x08 | 0x04, 0x1E | 0x20 | 0x80, 0x60},
        // The same with SW2-3 on: odd parity.
        {0x78, 0x34, 0xEC, 0x50 | 0x80 | 0x20 | 0x04, 0x1E | 0x20 | 0x80, 0x20},
        // Every switch on: baud code 0 (external clock), 8 bits, no parity.
        {0x7F, 0x7F, 0x0C, 0x50, 0x10, 0x00},
    };
    for (const auto& c : cases) {
        SuperSerialCardRig rig(c.bank1, c.bank2);
        rig.Start();
        EXPECT_EQ(rig.Peek(kSwitches1), c.c081) << c.bank1;
        // The port is attached before this register is read because its bit 0 shows CTS, and the
        // expected values assume an active line. Attaching after Start also shows that the
        // registers come from the switches and need no port.
        rig.card->SetSerialPort(&rig.port);
        EXPECT_EQ(rig.Peek(kSwitches2), c.c082) << c.bank2;
        EXPECT_EQ(rig.card->GetControl(), c.control) << c.bank1 << " " << c.bank2;
        EXPECT_EQ(rig.card->GetCommand(), c.command) << c.bank1 << " " << c.bank2;
    }
    SuperSerialCardRig rig;
    rig.card->SetSwitch(1, 1, true);
    EXPECT_TRUE(rig.card->GetSwitch(1, 1));
    // There is no bank 3 and no switch 8 or 0. Setting one has no effect and reading one gives
    // false.
    rig.card->SetSwitch(3, 1, true);
    rig.card->SetSwitch(1, 8, true);
    EXPECT_FALSE(rig.card->GetSwitch(3, 1));
    EXPECT_FALSE(rig.card->GetSwitch(1, 0));
}

TEST(AIISuperSerialCard, FormatTable)
{
    // control, command -> data bits, stop code, parity code.
    const struct {
        uint8_t control, command;
        // Data bits come from control bits 5 and 6, counting down from 8. Control bit 7 asks for
        // longer stops, with exceptions: 8 bits with parity keep one stop bit (code 0), and 5 bits
        // without parity get one and a half (code 1). Command bit 5 turns parity on, so $40 alone
        // means none; with it, bits 6 and 7 choose odd 2, even 1, mark 3 or space 4.
        int bits, stop, parity;
    } cases[] = {
        {0x9F, 0x20, 8, 0, 2}, {0xFF, 0x00, 5, 1, 0}, {0xFF, 0x60, 5, 2, 1}, {0x1F, 0x00, 8, 0, 0},
        {0xBF, 0xA0, 7, 2, 3}, {0xDF, 0xE0, 6, 2, 4}, {0x9F, 0x00, 8, 2, 0}, {0x3F, 0x40, 7, 0, 0},
    };
    for (const auto& c : cases) {
        SuperSerialCardRig rig;
        rig.Start();
        rig.card->SetSerialPort(&rig.port);
        // The stop bits depend on both registers, so the format is checked only after both are
        // written.
        rig.Poke(kCommand, c.command);
        rig.Poke(kControl, c.control);
        EXPECT_EQ(rig.port.dataBits, c.bits) << int(c.control) << " " << int(c.command);
        EXPECT_EQ(rig.port.stopCode, c.stop) << int(c.control) << " " << int(c.command);
        EXPECT_EQ(rig.port.parity, c.parity) << int(c.control) << " " << int(c.command);
    }
    // Code 0 stands for the external clock and has no rate of its own. Codes outside 0 to 15 give
    // 0 as well, not an error.
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(0), 0);
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(1), 50);
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(4), 135);
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(13), 7200);
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(15), 19200);
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(16), 0);
    EXPECT_EQ(IAIISerialPort::BaudRateForCode(-1), 0);
}

TEST(AIISuperSerialCard, BaudRateOnlyWithTheInternalClock)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    // Attaching a port already sends it settings, which must not be mistaken for the effect of the
    // writes below.
    rig.port.ClearCalls();
    rig.Poke(kControl, 0x0E); // bit 4 clear
    rig.Poke(kControl, 0x0C);
    // Other settings may be sent here; only calls that begin with "baud" are ruled out.
    for (const std::string& call : rig.port.Calls())
        EXPECT_EQ(call.rfind("baud", 0), std::string::npos) << call;
    // The same baud code as $0C but with bit 4 set, so the rate now has to reach the port: code 12
    // is 4800.
    rig.Poke(kControl, 0x1C);
    EXPECT_EQ(rig.port.baud, 4800);
    rig.port.ClearCalls();
    rig.Poke(kControl, 0x1C);
    EXPECT_TRUE(rig.port.Calls().empty()) << "an unchanged control register sends nothing";
}

TEST(AIISuperSerialCard, CommandDrivesTheLinesAndSendsABreak)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.port.ClearCalls();
    // Bit 0 raises DTR, and bits 2 and 3 hold the transmitter mode: binary 10 raises RTS, 11 sends
    // a break and 00 drops RTS. Moving from $0B to $0F leaves both lines as they were, so only the
    // break is expected.
    rig.Poke(kCommand, 0x0B);
    rig.Poke(kCommand, 0x0F);
    rig.Poke(kCommand, 0x00);
    EXPECT_EQ(rig.port.Calls(), (std::vector<std::string>{"DTR1 RTS1", "break", "DTR0 RTS0"}));
}

TEST(AIISuperSerialCard, TransmitMasksToTheDataBits)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    rig.Poke(kSuperSerialCardData, 0xC1);
    ASSERT_TRUE(rig.port.WaitSent(1));
    // Bit 4 says that the transmitter is empty. Without this wait the first byte might still be in
    // progress when the data width changes.
    ASSERT_TRUE(SuperSerialCardWaitFor([&] { return (rig.Peek(kSuperSerialCardStatus) & 0x10) != 0; }));
    rig.Poke(kControl, 0x3F); // 7 data bits
    // With 7 data bits the top bit is dropped: $C1 & $7F = $41.
    rig.Poke(kSuperSerialCardData, 0xC1);
    ASSERT_TRUE(rig.port.WaitSent(2));
    EXPECT_EQ(rig.port.Sent(), (std::vector<uint8_t>{0xC1, 0x41}));
}

TEST(AIISuperSerialCard, ByteWrittenDuringASendGoesOutNext)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    rig.port.holdSends = true;
    rig.Poke(kSuperSerialCardData, 'a');
    // The port must already be inside the send of 'a'. Written any earlier, 'b' could replace it
    // in the data register instead of following it.
    ASSERT_TRUE(SuperSerialCardWaitFor([&] { return rig.port.sending.load(); }));
    rig.Poke(kSuperSerialCardData, 'b');
    rig.port.holdSends = false;
    ASSERT_TRUE(rig.port.WaitSent(2));
    EXPECT_EQ(rig.port.Sent(), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(AIISuperSerialCard, ReceiveQueueOverrunsAtThe1025thByte)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    // One byte more than the queue's 1024. The last one is lost and is reported by the overrun
    // bit, $04, beside receive full, $08.
    for (int i = 0; i < 1025; ++i)
        rig.port.DeliverReceivedByte(uint8_t(i), false, false);
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x0F, 0x0C) << "overrun and receive full";
    EXPECT_EQ(rig.Peek(kSuperSerialCardData), 0);
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x07, 0) << "reading the data clears bits 0-2";
    // With the 0 read above, these 1023 bytes empty the queue: exactly the first 1024 delivered,
    // in order.
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(rig.Peek(kSuperSerialCardData), uint8_t(i));
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x08, 0) << "queue empty";
    // The last byte read was 1023 modulo 256 = 255, so this 0 is the answer of an empty queue and
    // not a repeat of that byte.
    EXPECT_EQ(rig.Peek(kSuperSerialCardData), 0);
    // The two flags report errors in the received byte. They appear in the low two status bits
    // beside receive full, $0B together, and reading the data clears all three.
    rig.port.DeliverReceivedByte(0x55, true, true);
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x0B, 0x0B);
    EXPECT_EQ(rig.Peek(kSuperSerialCardData), 0x55);
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x0B, 0);
}

TEST(AIISuperSerialCard, ReceiveInterruptNeedsSW26AndIsAcknowledgedByTheStatusRead)
{
    // bank 2 value 11 has SW2-6 off; 11 | 0x20 turns it on.
    for (const bool sw26 : {false, true}) {
        SuperSerialCardRig rig(112, sw26 ? 11 | 0x20 : 11);
        rig.card->SetSerialPort(&rig.port);
        rig.Start();
        // Bit 1 is an interrupt disable, so $09 leaves it clear and enables receive interrupts.
        // DTR and RTS are on.
        rig.Poke(kCommand, 0x09);
        rig.port.DeliverReceivedByte('A', false, false);
        // The IRQ line is active low: 0 means requested and 1 released.
        EXPECT_EQ(rig.bench.bus.GetIRQLevel(), sw26 ? 0 : 1) << sw26;
        // Kept in a variable because this read itself clears bit 7 and releases the line.
        const uint8_t status = rig.Peek(kSuperSerialCardStatus);
        EXPECT_EQ(status & 0x80, sw26 ? 0x80 : 0) << sw26;
        EXPECT_EQ(rig.bench.bus.GetIRQLevel(), 1) << "released by the status read";
        EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x80, 0);
        // Acknowledging the interrupt does not consume the byte, which stays queued until the data
        // register is read.
        EXPECT_EQ(rig.Peek(kSuperSerialCardData), 'A');
    }
}

TEST(AIISuperSerialCard, TransmitInterruptWhenEnabled)
{
    SuperSerialCardRig rig(112, 11 | 0x20);
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    // Bits 2 and 3 as binary 01 enable the transmit interrupt, with RTS on.
    rig.Poke(kCommand, 0x05);
    rig.Poke(kSuperSerialCardData, 'x');
    // Watches the IRQ line and not the status register, since a status read would acknowledge the
    // very interrupt being waited for.
    ASSERT_TRUE(SuperSerialCardWaitFor([&] {
        AIIMachineLockGuard lock(&rig.bench.machine);
        return rig.bench.bus.GetIRQLevel() == 0;
    }));
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x80, 0x80);
    EXPECT_EQ(rig.bench.bus.GetIRQLevel(), 1);
}

TEST(AIISuperSerialCard, ResetStopsAndStartsTheCardAgain)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    // Start runs two threads, the transmitter and the one that polls the modem lines.
    EXPECT_EQ(rig.bench.machine.RegisteredThreads(), 2);
    rig.Poke(kCommand, 0x0B);
    rig.port.DeliverReceivedByte('q', false, false);
    {
        AIIMachineLockGuard lock(&rig.bench.machine);
        rig.card->Reset(0);
    }
    // Both threads are already gone when Reset(0) returns. The registers are all cleared too, and
    // they take their values from the switches again only when Reset(1) starts the card.
    EXPECT_EQ(rig.bench.machine.RegisteredThreads(), 0);
    EXPECT_EQ(rig.card->GetStatus(), 0);
    EXPECT_EQ(rig.card->GetCommand(), 0);
    EXPECT_EQ(rig.card->GetControl(), 0);
    {
        AIIMachineLockGuard lock(&rig.bench.machine);
        rig.card->Reset(1);
    }
    EXPECT_EQ(rig.bench.machine.RegisteredThreads(), 2);
    EXPECT_EQ(rig.card->GetControl(), 0x1F);
    EXPECT_EQ(rig.Peek(kSuperSerialCardData), 0) << "the queue was emptied";
    // The modem-status thread runs again: it reads the lines every quarter of a second, and
    // the status shows what it read.
    rig.port.dcd = false;
    // A set bit means an inactive line: bit 5 is DCD and bit 6 DSR. Only DCD was dropped, so $20
    // is expected out of $60.
    EXPECT_TRUE(SuperSerialCardWaitFor([&] { return (rig.Peek(kSuperSerialCardStatus) & 0x60) == 0x20; }))
        << "DCD inactive";
}

TEST(AIISuperSerialCard, FreezeParksBothThreads)
{
    SuperSerialCardRig rig;
    rig.Start();
    // The machine is marked frozen before Suspend, and both threads have to be seen parked before
    // anything relies on the card standing still. Resume then comes before the mark is removed.
    rig.bench.machine.SetFrozen(true);
    rig.card->Suspend();
    EXPECT_TRUE(rig.bench.machine.WaitParked(2));
    rig.card->Resume();
    rig.bench.machine.SetFrozen(false);
}

TEST(AIISuperSerialCard, PortSwapDetachesTheOldOne)
{
    SuperSerialCardRig rig;
    RecordingSerialPort other;
    rig.card->SetSerialPort(&rig.port);
    rig.card->SetSerialPort(&other);
    EXPECT_EQ(rig.port.Calls().back(), "receive off");
    // The old port still exists and can still deliver, but after the swap its bytes must no longer
    // reach the queue.
    rig.port.DeliverReceivedByte('z', false, false);
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x08, 0) << "the old port's byte is dropped";
    other.DeliverReceivedByte('y', false, false);
    EXPECT_EQ(rig.Peek(kSuperSerialCardData), 'y');
    // The pointer comes with a reference that the caller has to release.
    IAIISerialPort* copy = rig.card->CopySerialPort();
    EXPECT_EQ(copy, &other);
    copy->Release();
    rig.card->SetSerialPort(nullptr);
    EXPECT_EQ(rig.card->CopySerialPort(), nullptr);
}

namespace {

// Builds a saved state by hand so that a test can choose versions and register values that
// Serialize would not write. Only version 2 has fields after its version number; for another
// version the stream ends there.
std::vector<uint8_t> CraftedSSCState(int32_t version, int32_t status, int32_t command, int32_t control,
                                     int32_t cardType = 13)
{
    AIIStream stream;
    stream.WriteInt32(1);
    stream.WriteInt32(kSuperSerialCardSlot);
    stream.WriteInt32(1);
    stream.WriteInt32(1);
    stream.WriteInt32(cardType);
    stream.WriteBool(false);
    stream.WriteInt32(version);
    if (version == 2) {
        stream.WriteBool(true);
        stream.WriteInt32(status);
        stream.WriteInt32(command);
        stream.WriteInt32(control);
        stream.WriteInt32(0x5350); // the port's own state
    }
    return stream.GetContents();
}

} // namespace

TEST(AIISuperSerialCard, StateRoundTripMaskedRegistersAndVersions)
{
    SuperSerialCardRig rig;
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    // Bit 5 of $2B turns on odd parity, and $3E below is 9600 baud with 7 data bits. All three
    // differ from the defaults, so the restored port shows where its settings came from.
    rig.Poke(kCommand, 0x2B);
    rig.Poke(kControl, 0x3E);
    AIIStream saved;
    {
        AIIMachineLockGuard lock(&rig.bench.machine);
        rig.card->Serialize(saved);
    }
    SuperSerialCardRig restored;
    // The stream also holds the port's state, so a port has to be attached before the card is
    // restored.
    restored.card->SetSerialPort(&restored.port);
    std::vector<uint8_t> bytes = saved.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    restored.card->Deserialize(in);
    EXPECT_EQ(restored.card->GetCommand(), 0x2B);
    EXPECT_EQ(restored.card->GetControl(), 0x3E);
    EXPECT_EQ(restored.port.restoredTag, 0x5350);
    EXPECT_EQ(restored.port.baud, 9600) << "the connection follows the restored registers";
    EXPECT_EQ(restored.port.dataBits, 7);
    EXPECT_EQ(restored.port.parity, 2);

    const struct {
        int32_t version;
        bool accepted;
    } versions[] = {{1, true}, {2, true}, {0, false}, {3, false}};
    for (const auto& v : versions) {
        SuperSerialCardRig target;
        target.card->SetSerialPort(&target.port);
        // Each value has a bit above the low eight, which must be dropped: $1F0 becomes $F0, $10B
        // becomes $0B and $21E becomes $1E.
        std::vector<uint8_t> state = CraftedSSCState(v.version, 0x1F0, 0x10B, 0x21E);
        AIIStream stream(state.data(), int(state.size()));
        if (!v.accepted) {
            EXPECT_THROW(target.card->Deserialize(stream), KXException) << v.version;
            continue;
        }
        target.card->Deserialize(stream);
        if (v.version == 2) {
            EXPECT_EQ(target.card->GetStatus(), 0xF0);
            EXPECT_EQ(target.card->GetCommand(), 0x0B);
            EXPECT_EQ(target.card->GetControl(), 0x1E);
        }
    }
}

// The serial printer card

TEST(AIISerialPrinterCard, FixedSwitchesGive9600EightNoneOne)
{
    // Options that would say otherwise are overruled by the card's wiring.
    RecordingPrinter printer;
    // Every switch of bank 1 off and of bank 2 on, unlike the fixed settings in the table below.
    SuperSerialCardRig<AIISerialPrinterCard> rig(0, 0x7F);
    rig.card->SetPrinter(&printer);
    rig.Start();
    EXPECT_EQ(rig.card->GetControl(), 0x1E);
    // Only the parity bits are compared; the low bits of the command register are left open.
    EXPECT_EQ(rig.card->GetCommand() & 0xE0, 0);
    EXPECT_EQ(rig.card->GetImplementer().GetDataBits(), 8);
    EXPECT_EQ(rig.card->GetImplementer().GetParity(), 0);
    // One row for each bank. SW1-4 is the only one on among the first four, which again gives baud
    // code 14, 9600.
    const bool expected[2][7] = {{false, false, false, true, false, true, true},
                                 {true, false, false, true, true, false, false}};
    for (int bank = 1; bank <= 2; ++bank)
        for (int n = 1; n <= 7; ++n)
            EXPECT_EQ(rig.card->GetSwitch(bank, n), expected[bank - 1][n - 1]) << bank << "-" << n;
    rig.Poke(kSuperSerialCardData, 'H');
    ASSERT_TRUE(printer.WaitPrinted(1));
    EXPECT_EQ(printer.Printed(), std::vector<uint8_t>{'H'});
}

TEST(AIISerialPrinterCard, PrintedBytesFollowTheDataBitsAndParity)
{
    // control (data bits), command (parity) -> what $41 and $C1 print as.
    const struct {
        uint8_t control, command;
        // The byte is cut to the data bits, and mark parity then sets bit 7: $41 in 7 bits prints
        // as $C1. With 6 bits $C1 & $3F leaves $01, as does the 5-bit mask $1F.
        uint8_t fromLow, fromHigh;
    } cases[] = {
        {0x3E, 0xA0, 0xC1, 0xC1}, // 7 bits, mark parity
        {0x3E, 0x20, 0x41, 0x41}, // 7 bits, odd parity
        {0x3E, 0x00, 0x41, 0x41}, // 7 bits, no parity
        {0x1E, 0x00, 0x41, 0xC1}, // 8 bits
        {0x5E, 0x00, 0x01, 0x01}, // 6 bits
        {0x7E, 0x00, 0x01, 0x01}, // 5 bits
    };
    for (const auto& c : cases) {
        RecordingPrinter printer;
        SuperSerialCardRig<AIISerialPrinterCard> rig;
        rig.card->SetPrinter(&printer);
        rig.Start();
        rig.Poke(kCommand, c.command);
        rig.Poke(kControl, c.control);
        rig.Poke(kSuperSerialCardData, 0x41);
        ASSERT_TRUE(printer.WaitPrinted(1));
        // The first byte may be printed before the transmitter reports empty, and a second byte
        // written in between could replace it.
        ASSERT_TRUE(SuperSerialCardWaitFor([&] { return (rig.Peek(kSuperSerialCardStatus) & 0x10) != 0; }));
        rig.Poke(kSuperSerialCardData, 0xC1);
        ASSERT_TRUE(printer.WaitPrinted(2));
        EXPECT_EQ(printer.Printed(), (std::vector<uint8_t>{c.fromLow, c.fromHigh}))
            << int(c.control) << " " << int(c.command);
    }
}

TEST(AIISerialPrinterCardThreads, AByteWaitsInTheTransmitterUntilThePrinterTakesIt)
{
    const struct {
        const char* how;
        bool offLine; // else on line and refusing
    } cases[] = {{"off line", true}, {"refusing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        RecordingPrinter printer;
        SuperSerialCardRig<AIISerialPrinterCard> rig;
        rig.card->SetPrinter(&printer);
        rig.Start();
        // Makes the printer unavailable in the way this case names, so that one sequence covers
        // both.
        const auto hold = [&](bool held) { c.offLine ? printer.SetOnline(!held) : printer.SetRefusing(held); };
        hold(true);
        rig.Poke(kSuperSerialCardData, 'A');
        // Longer than the card waits between two looks at the line.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x10, 0) << "the transmitter still holds the byte";
        EXPECT_TRUE(printer.Printed().empty());
        // A refusing printer is still offered the byte, so only the off-line case can demand that
        // nothing was handed over.
        if (c.offLine) {
            EXPECT_TRUE(printer.Refused().empty()) << "nothing is handed to a printer off line";
        }
        // A freeze (a state being saved) parks the card's threads and keeps the byte.
        rig.bench.machine.SetFrozen(true);
        rig.card->Suspend();
        EXPECT_TRUE(rig.bench.machine.WaitParked(2));
        rig.card->Resume();
        rig.bench.machine.SetFrozen(false);
        // Still clear after the freeze: parking neither lost the byte nor marked it as sent.
        EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x10, 0);
        hold(false);
        ASSERT_TRUE(printer.WaitPrinted(1));
        ASSERT_TRUE(SuperSerialCardWaitFor([&] { return (rig.Peek(kSuperSerialCardStatus) & 0x10) != 0; }));
        // 'B' arriving second shows that the byte held back was printed once and is not sent
        // again.
        rig.Poke(kSuperSerialCardData, 'B');
        ASSERT_TRUE(printer.WaitPrinted(2));
        EXPECT_EQ(printer.Printed(), (std::vector<uint8_t>{'A', 'B'}));

        // RESET stops the card though a byte waits; the reset transmitter is empty.
        hold(true);
        rig.Poke(kSuperSerialCardData, 'C');
        {
            // The printer is still unavailable and 'C' is waiting. Reset must not wait for it to
            // be taken, or it would never return. If the byte survived the reset, bit 4 would stay
            // clear below.
            AIIMachineLockGuard lock(&rig.bench.machine);
            rig.card->Reset(0);
            rig.card->Reset(1);
        }
        EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x10, 0x10);
    }
}

TEST(AIISerialPrinterCard, ModemLinesSayWhetherThePrinterIsThere)
{
    // The printer starts off line.
    RecordingPrinter printer(false);
    SuperSerialCardRig<AIISerialPrinterCard> rig;
    rig.Start();
    EXPECT_EQ(rig.card->CopySerialPort(), nullptr) << "no printer, no connection";
    rig.card->SetPrinter(&printer);
    // No waiting here: attaching the printer updates the lines at once. The later change to on
    // line is noticed by the polling thread and has to be waited for.
    EXPECT_EQ(rig.Peek(kSuperSerialCardStatus) & 0x60, 0x60) << "off line: DCD and DSR inactive";
    EXPECT_EQ(rig.Peek(kSwitches2) & 0x01, 0) << "CTS: a printer is attached";
    printer.SetOnline(true);
    ASSERT_TRUE(SuperSerialCardWaitFor([&] { return (rig.Peek(kSuperSerialCardStatus) & 0x60) == 0; }));
    IAIISerialPort* port = rig.card->CopySerialPort();
    // The connection is the card's own implementer object, which passes bytes on to the printer,
    // and not a port supplied from outside.
    EXPECT_EQ(port, &rig.card->GetImplementer());
    port->Release();
    rig.card->DetachDevices();
    EXPECT_EQ(rig.card->GetImplementer().GetPrinter(), nullptr);
    EXPECT_EQ(rig.card->CopySerialPort(), nullptr);
}

TEST(AIISerialPrinterCard, StateCarriesThePrinterPortAndChecksVersions)
{
    AIIStream saved;
    {
        RecordingPrinter printer;
        SuperSerialCardRig<AIISerialPrinterCard> rig;
        rig.card->SetPrinter(&printer);
        rig.Start();
        rig.Poke(kCommand, 0xA0);
        rig.Poke(kControl, 0x3E);
        // Declared last, so it is released before the rig's destructor takes the lock again.
        AIIMachineLockGuard lock(&rig.bench.machine);
        rig.card->Serialize(saved);
    }
    std::vector<uint8_t> bytes = saved.GetContents();
    {
        RecordingPrinter printer;
        SuperSerialCardRig<AIISerialPrinterCard> rig;
        rig.card->SetPrinter(&printer);
        AIIStream in(bytes.data(), int(bytes.size()));
        rig.card->Deserialize(in);
        EXPECT_EQ(printer.RestoredTag(), 0x5052);
        // Both values follow from the saved registers: $3E means 7 data bits and $A0 mark parity,
        // code 3.
        EXPECT_EQ(rig.card->GetImplementer().GetDataBits(), 7);
        EXPECT_EQ(rig.card->GetImplementer().GetParity(), 3);
    }
    // The last int32 is the serial printer card's own version.
    std::vector<uint8_t> wrong = bytes;
    // Integers are stored high byte first, so the last byte is the low one and the version becomes
    // 2.
    wrong.back() = 2;
    {
        RecordingPrinter printer;
        SuperSerialCardRig<AIISerialPrinterCard> rig;
        rig.card->SetPrinter(&printer);
        AIIStream in(wrong.data(), int(wrong.size()));
        EXPECT_THROW(rig.card->Deserialize(in), KXException);
    }
    // A printer port state of another version fails with code 6.
    AIIStream port;
    port.WriteInt32(2);
    std::vector<uint8_t> portBytes = port.GetContents();
    AIIStream portIn(portBytes.data(), int(portBytes.size()));
    AIIPrinterSerialImplementer implementer;
    // Caught by hand because the context and the code of the exception are checked as well as its
    // type.
    try {
        implementer.Deserialize(portIn);
        ADD_FAILURE() << "version 2 accepted";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        EXPECT_EQ(e.GetCode(), 6);
    }
}

TEST(AIISuperSerialCard, EPROMLastPageIsTheSlotPage)
{
    // Page p of the EPROM holds 0x10 * p + offset % 16.
    std::vector<uint8_t> eprom(AIISuperSerialCard::kEPROMSize);
    for (size_t i = 0; i < eprom.size(); ++i)
        eprom[i] = uint8_t(0x10 * (i / 256) + i % 16);
    CardTestBench bench;
    AIISuperSerialCard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kSuperSerialCardSlot, eprom, AIIPrefs(1));
    bench.dispatcher.AttachObserver(&card);
    AIIMachineLockGuard lock(&bench.machine);
    uint8_t value = 0;
    // The slot page shows the EPROM's last page, 7, so offset 5 gives $70 + 5 = $75. At $C800 the
    // EPROM appears from its start: $C803 is page 0, offset 3, and $CE02 is page 6, offset 2. On
    // the Apple II, access to a slot's page selects its ROM at $C800, so this read comes first.
    bench.dispatcher.Read(0xC205, value);
    EXPECT_EQ(value, 0x75);
    bench.dispatcher.Read(0xC803, value);
    EXPECT_EQ(value, 0x03);
    bench.dispatcher.Read(0xCE02, value);
    EXPECT_EQ(value, 0x62);
    bench.dispatcher.Clear();
}

// The host's reader delivers bytes with receive interrupts on while the processor reads
// and acknowledges them: wherever the machine lock is held, status bit 7 and the IRQ line
// agree, and the bytes come out in the order they went in.
TEST(AIISuperSerialCardThreads, InterruptBitAndIRQLineAgreeUnderLoad)
{
    SuperSerialCardRig rig(112, 11 | 0x20);
    rig.card->SetSerialPort(&rig.port);
    rig.Start();
    rig.Poke(kCommand, 0x09);
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};
    std::thread reader([&] {
        // Never more than the queue holds, so no byte is dropped for overrun.
        int delivered = 0;
        while (!stop) {
            // received is raised only after a byte has left the queue, so the difference can
            // overstate what is queued but never understate it. Staying below the limit therefore
            // rules out an overrun.
            if (delivered - received >= int(AIISuperSerialCard::kQueueLimit)) {
                std::this_thread::sleep_for(50us);
                continue;
            }
            rig.port.DeliverReceivedByte(uint8_t(delivered++), false, false);
        }
    });
    int checks = 0, interrupts = 0, disagreements = 0, disorder = 0, overruns = 0;
    bool haveLast = false;
    uint8_t last = 0;
    // Three seconds, and longer until a thousand bytes came through on a loaded host.
    const auto start = std::chrono::steady_clock::now();
    // Runs for at least three seconds. After that it continues only while fewer than 1000 bytes
    // have come through, and for at most 60 seconds in all.
    const auto busy = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < start + 3s || (received < 1000 && now < start + 60s);
    };
    while (busy()) {
        // Held for the whole pass, so no delivery can change the status bit or the IRQ line
        // between the two looks compared below.
        AIIMachineLockGuard lock(&rig.bench.machine);
        // GetStatus does not acknowledge the interrupt. The comparison has to come before the bus
        // read of the status, which clears both.
        const bool bit7 = (rig.card->GetStatus() & 0x80) != 0;
        if (bit7 != (rig.bench.bus.GetIRQLevel() == 0))
            ++disagreements;
        ++checks;
        uint8_t status = 0;
        rig.bench.dispatcher.Read(kSuperSerialCardStatus, status);
        if (status & 0x80)
            ++interrupts;
        if (status & 0x04)
            ++overruns;
        if (status & 0x08) {
            uint8_t value = 0;
            rig.bench.dispatcher.Read(kSuperSerialCardData, value);
            // The sum is cut to eight bits, so 0 is the proper successor of 255.
            if (haveLast && value != uint8_t(last + 1))
                ++disorder;
            last = value;
            haveLast = true;
            ++received;
        }
    }
    stop = true;
    // The reader uses the rig's port and the counters above, so it has to end before they go out
    // of scope.
    reader.join();
    EXPECT_EQ(disagreements, 0) << checks << " checks";
    EXPECT_EQ(disorder, 0);
    EXPECT_EQ(overruns, 0);
    EXPECT_GT(interrupts, 0);
    EXPECT_GE(received.load(), 1000);
}

// A card goes away while the host's reader keeps delivering through its port: the card
// waits for a delivery in progress, and the port drops what comes after.
TEST(AIISuperSerialCardThreads, CardDestroyedWhileBytesArrive)
{
    // The port is counted by reference and outlives all fifty cards. The test's own reference is
    // given up by Release at the end, not by delete.
    auto* port = new RecordingSerialPort;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            port->DeliverReceivedByte('r', false, false);
    });
    for (int round = 0; round < 50; ++round) {
        CardTestBench bench;
        auto card = std::make_unique<AIISuperSerialCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher,
                                                         kSuperSerialCardSlot, std::vector<uint8_t>(), PrefsWithSwitches(112, 11 | 0x20));
        bench.dispatcher.AttachObserver(card.get());
        card->SetSerialPort(port);
        {
            AIIMachineLockGuard lock(&bench.machine);
            // Receive interrupts are on, so the deliveries also drive the bench's IRQ line, which
            // disappears at the end of each round.
            bench.dispatcher.Write(kCommand, 0x09);
        }
        std::this_thread::sleep_for(1ms);
        {
            AIIMachineLockGuard lock(&bench.machine);
            bench.dispatcher.Clear();
        }
        // Destroyed without Stop or DetachDevices, so the destructor itself has to cut the
        // connection. The lock is not held, because the card waits for a delivery in progress and
        // that delivery may need it.
        card.reset();
    }
    stop = true;
    // The reader uses the port until it ends, so joining has to come before the last reference is
    // released.
    reader.join();
    port->Release();
}
