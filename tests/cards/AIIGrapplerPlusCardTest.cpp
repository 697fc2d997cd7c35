#include "cards/AIIGrapplerPlusCard.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/RecordingPrinter.h"

using quenby::test::CardTestBench;
using quenby::test::RecordingPrinter;
using namespace std::chrono_literals;

namespace {

constexpr int kGrapplerPlusCardSlot = 1;
constexpr uint16_t kGrapplerPlusCardData = 0xC090;       // $C080 of slot 1
constexpr uint16_t kAckData = 0xC094;    // $C084
constexpr uint16_t kBank2 = 0xC091;      // $C081
constexpr uint16_t kClearAck = 0xC092;   // $C082
constexpr uint16_t kSlotPage = 0xC100;

enum : uint8_t { kReady = 0x01, kOnline = 0x02, kArmed = 0x08, kTransparent = 0x70, kAck = 0x80 };

// Slot ROM bytes are 0x10 + offset, bank 1 bytes 0x40 + (i & 0x3F), bank 2 bytes 0x80 + (i & 0x3F),
// so every byte says where it came from.
std::vector<uint8_t> MarkedImage()
{
    std::vector<uint8_t> image(AIIGrapplerPlusCard::kImageSize);
    for (size_t i = 0; i < 256; ++i)
        image[i] = uint8_t(0x10 + i);
    for (size_t i = 0; i < 2048; ++i) {
        image[256 + i] = uint8_t(0x40 + (i & 0x3F));
        image[2304 + i] = uint8_t(0x80 + (i & 0x3F));
    }
    return image;
}

AIIPrefs PrefsWithTransparentMode(bool transparent)
{
    AIIPrefs prefs(1);
    AIIDictionary options;
    options.SetBool("GrapplerTransparentMode", transparent);
    prefs.SetCardOptions(kGrapplerPlusCardSlot, options);
    return prefs;
}

// The timeout is long enough for a loaded host; the wait ends as soon as the condition holds.
bool GrapplerPlusCardWaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct GrapplerPlusCardRig {
    explicit GrapplerPlusCardRig(bool transparent = false)
        : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kGrapplerPlusCardSlot, MarkedImage(),
               PrefsWithTransparentMode(transparent))
    {
        bench.dispatcher.AttachObserver(&card);
    }
    ~GrapplerPlusCardRig()
    {
        AIIMachineLockGuard lock(&bench.machine);
        card.Stop(true);
        card.DetachDevices();
    }
    void Start() { card.Start(); }
    void Attach(RecordingPrinter* printer) { card.SetPrinter(printer); }
    void Poke(uint16_t address, uint8_t value)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.dispatcher.Write(address, value);
    }
    uint8_t Peek(uint16_t address)
    {
        AIIMachineLockGuard lock(&bench.machine);
        uint8_t value = 0;
        bench.dispatcher.Read(address, value);
        return value;
    }
    uint8_t Status() { return Peek(kGrapplerPlusCardData); }

    CardTestBench bench;
    AIIGrapplerPlusCard card;
};

} // namespace

TEST(AIIGrapplerPlusCard, WithoutAPrinterWritesAreIgnoredAndTheCardIsNotReady)
{
    RecordingPrinter printer;
    GrapplerPlusCardRig rig;
    rig.Start();
    rig.Poke(kGrapplerPlusCardData, 'A');
    EXPECT_EQ(rig.Status() & (kReady | kOnline), 0);
    rig.Attach(&printer);
    // The character written before the printer came is gone.
    ASSERT_TRUE(GrapplerPlusCardWaitFor([&] { return (rig.Status() & (kReady | kOnline)) == (kReady | kOnline); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(printer.Printed().empty());
}

TEST(AIIGrapplerPlusCard, AcknowledgedCharacterArmsThenLatchesAcknowledge)
{
    RecordingPrinter printer;
    GrapplerPlusCardRig rig;
    rig.Attach(&printer);
    rig.Start();
    rig.Poke(kAckData, 'Q');
    EXPECT_TRUE(rig.Status() & kArmed);
    ASSERT_TRUE(printer.WaitPrinted(1));
    ASSERT_TRUE(GrapplerPlusCardWaitFor([&] { return (rig.Status() & (kArmed | kAck | kReady)) == (kAck | kReady); }))
        << int(rig.Status());
    EXPECT_EQ(printer.Printed(), std::vector<uint8_t>{'Q'});
    rig.Poke(kClearAck, 0);
    EXPECT_EQ(rig.Status() & kAck, 0);
    // A plain write disarms: no acknowledge follows it.
    rig.Poke(kGrapplerPlusCardData, 'R');
    ASSERT_TRUE(printer.WaitPrinted(2));
    ASSERT_TRUE(GrapplerPlusCardWaitFor([&] { return (rig.Status() & kReady) != 0; }));
    EXPECT_EQ(rig.Status() & (kAck | kArmed), 0);
}

TEST(AIIGrapplerPlusCard, FirstPollDecidesWhetherThePrinterIsOnLine)
{
    // An off-line printer never sees a character before it comes on line: the card starts
    // off line and waits for its first status poll.
    RecordingPrinter printer(false);
    GrapplerPlusCardRig rig;
    rig.Attach(&printer);
    rig.Start();
    rig.Poke(kGrapplerPlusCardData, 'X');
    EXPECT_EQ(rig.Peek(kSlotPage + 0xC1), 0x80) << "busy while the character waits";
    EXPECT_EQ(rig.Status() & (kReady | kOnline), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(printer.Refused().empty());
    printer.SetOnline(true);
    ASSERT_TRUE(printer.WaitPrinted(1));
    EXPECT_EQ(printer.Printed(), std::vector<uint8_t>{'X'});
    EXPECT_TRUE(GrapplerPlusCardWaitFor([&] { return rig.Peek(kSlotPage + 0xC1) == 0x00; }));
}

TEST(AIIGrapplerPlusCard, RefusedCharacterIsRetriedBeforeLaterOnes)
{
    RecordingPrinter printer;
    GrapplerPlusCardRig rig;
    rig.Attach(&printer);
    rig.Start();
    rig.Poke(kGrapplerPlusCardData, '1');
    ASSERT_TRUE(printer.WaitPrinted(1));
    ASSERT_TRUE(GrapplerPlusCardWaitFor([&] { return (rig.Status() & kReady) != 0; }));
    // The printer refuses the next character, as one that went off line since the card's
    // last look at it does (played by a printer that still says it is on line, so that no
    // look of the card's can come first): the card is ready again at once, and a character
    // written then waits behind the refused one.
    printer.SetRefusing(true);
    rig.Poke(kGrapplerPlusCardData, '2');
    ASSERT_TRUE(GrapplerPlusCardWaitFor([&] { return !printer.Refused().empty(); }));
    printer.SetOnline(false);
    printer.SetRefusing(false);
    ASSERT_TRUE(GrapplerPlusCardWaitFor([&] { return (rig.Status() & kReady) != 0; }));
    rig.Poke(kGrapplerPlusCardData, '3');
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(printer.Printed().size(), 1u);
    const int polls = printer.OnLinePolls();
    printer.SetOnline(true);
    ASSERT_TRUE(printer.WaitPrinted(3));
    EXPECT_EQ(printer.Printed(), (std::vector<uint8_t>{'1', '2', '3'}));
    // Counted in the card's looks at the printer, not in host time: the refused character
    // goes at the first look that finds the printer on line again.
    EXPECT_EQ(printer.PollsWhenPrinted()[1], polls + 1);
    EXPECT_FALSE(printer.Overlapped());
}

TEST(AIIGrapplerPlusCard, SecondCharacterWrittenWhileTheFirstWaitsIsDropped)
{
    RecordingPrinter printer(false);
    GrapplerPlusCardRig rig;
    rig.Attach(&printer);
    rig.Start();
    rig.Poke(kGrapplerPlusCardData, 'a');
    rig.Poke(kGrapplerPlusCardData, 'b');
    printer.SetOnline(true);
    ASSERT_TRUE(printer.WaitPrinted(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(printer.Printed(), std::vector<uint8_t>{'a'});
}

TEST(AIIGrapplerPlusCard, FirmwareBanks)
{
    GrapplerPlusCardRig rig;
    const std::vector<uint8_t> image = MarkedImage();
    EXPECT_EQ(rig.Peek(kSlotPage + 0x05), image[5]);
    EXPECT_EQ(rig.Peek(0xC800), image[256]) << "bank 1 after the slot page";
    EXPECT_EQ(rig.Peek(0xCFFE), image[256 + 0x7FE]);
    rig.Poke(kBank2, 0);
    EXPECT_EQ(rig.Peek(0xC800), image[2304]);
    EXPECT_EQ(rig.Peek(0xC9FF), image[2304 + 0x1FF]);
    const uint8_t* page = rig.card.GetExpansionROMPage(0xC9, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page[0], image[2304 + 0x100]);
    EXPECT_EQ(rig.Peek(kSlotPage + 0x20), image[0x20]);
    EXPECT_EQ(rig.Peek(0xC800), image[256]);
    EXPECT_EQ(rig.card.GetExpansionROMPage(0xC9, nullptr)[0], image[256 + 0x100]);
    EXPECT_EQ(rig.card.GetExpansionROMPage(0xC7, nullptr), nullptr);
}

TEST(AIIGrapplerPlusCard, TransparentModeShowsInTheStatus)
{
    const struct {
        bool transparent;
        uint8_t bits;
    } cases[] = {{false, 0}, {true, kTransparent}};
    for (const auto& c : cases) {
        GrapplerPlusCardRig rig(c.transparent);
        EXPECT_EQ(rig.Status() & kTransparent, c.bits) << c.transparent;
        AIIDictionary options;
        options.SetBool("GrapplerTransparentMode", !c.transparent);
        rig.card.ApplyCardOptions(options);
        EXPECT_EQ(rig.Status() & kTransparent, c.transparent ? 0 : kTransparent);
    }
}

TEST(AIIGrapplerPlusCard, StateRoundTripAndRestoreChecks)
{
    RecordingPrinter printer;
    AIIStream saved;
    {
        GrapplerPlusCardRig rig;
        rig.Attach(&printer);
        rig.Poke(kBank2, 0);
        rig.Poke(kAckData, 'z'); // waits: the card is not started
        AIIMachineLockGuard lock(&rig.bench.machine);
        rig.card.Serialize(saved);
    }
    // States are restored into a running machine.
    RecordingPrinter second;
    GrapplerPlusCardRig restored;
    restored.Attach(&second);
    restored.Start();
    std::vector<uint8_t> bytes = saved.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    {
        AIIMachineLockGuard lock(&restored.bench.machine);
        restored.card.Deserialize(in);
    }
    EXPECT_EQ(second.RestoredTag(), 0x5052);
    EXPECT_EQ(restored.card.GetExpansionROMPage(0xC8, nullptr)[0], MarkedImage()[2304]);
    EXPECT_TRUE(restored.Status() & kArmed);
    ASSERT_TRUE(second.WaitPrinted(1));
    EXPECT_EQ(second.Printed(), std::vector<uint8_t>{'z'});
}

namespace {

// The state of a slot-1 Grappler+ with a printer attached, with the given printer-card and
// Grappler fields.
std::vector<uint8_t> CraftedState(int32_t latched, bool waiting, int32_t pending, bool retry,
                                  int32_t grapplerVersion, int32_t bank)
{
    AIIStream stream;
    stream.WriteInt32(1);           // part
    stream.WriteInt32(kGrapplerPlusCardSlot);
    stream.WriteInt32(1);           // observer
    stream.WriteInt32(1);           // card
    stream.WriteInt32(14);
    stream.WriteBool(false);
    stream.WriteInt32(1);           // printer card
    stream.WriteInt32(latched);
    stream.WriteBool(waiting);
    stream.WriteBool(false);
    stream.WriteBool(true);
    stream.WriteInt32(0x5052);      // the printer's own state
    stream.WriteInt32(pending);
    stream.WriteBool(retry);
    stream.WriteInt32(grapplerVersion);
    stream.WriteInt32(bank);
    if (grapplerVersion == 2) {
        stream.WriteBool(false);
        stream.WriteBool(false);
    }
    return stream.GetContents();
}

} // namespace

TEST(AIIGrapplerPlusCard, RestoredCharactersAreMaskedToAByte)
{
    RecordingPrinter printer;
    GrapplerPlusCardRig rig;
    rig.Attach(&printer);
    rig.Start();
    std::vector<uint8_t> bytes = CraftedState(0x1C1, true, 0x2C2, true, 2, 1);
    AIIStream in(bytes.data(), int(bytes.size()));
    {
        AIIMachineLockGuard lock(&rig.bench.machine);
        rig.card.Deserialize(in);
    }
    // The pending character goes first once the first poll finds the printer on line.
    ASSERT_TRUE(printer.WaitPrinted(2));
    EXPECT_EQ(printer.Printed(), (std::vector<uint8_t>{0xC2, 0xC1}));
}

TEST(AIIGrapplerPlusCard, RestoreRefusesUnknownVersionsAndBanks)
{
    const struct {
        int32_t version;
        int32_t bank;
        bool accepted;
    } cases[] = {{1, 2, true}, {2, 1, true}, {3, 1, false}, {0, 1, false}, {2, 3, false}, {1, 0, false}};
    for (const auto& c : cases) {
        RecordingPrinter printer;
        GrapplerPlusCardRig rig;
        rig.Attach(&printer);
        std::vector<uint8_t> bytes = CraftedState('a', false, 0, false, c.version, c.bank);
        AIIStream in(bytes.data(), int(bytes.size()));
        if (c.accepted) {
            EXPECT_NO_THROW(rig.card.Deserialize(in)) << c.version << " " << c.bank;
        } else {
            try {
                rig.card.Deserialize(in);
                ADD_FAILURE() << "accepted version " << c.version << " bank " << c.bank;
            } catch (const KXException& e) {
                EXPECT_EQ(e.GetCode(), 1);
            }
        }
    }
}

// A 6502 program polls the ready bit and prints a counting sequence for ten seconds while
// the printer keeps going off and on line; the card's threads retry, poll and take the
// machine lock beside it. Nothing may hang, race, get lost or change places.
TEST(AIIGrapplerPlusCardThreads, PrintingWhileThePrinterGoesOffAndOnLine)
{
    RecordingPrinter printer;
    GrapplerPlusCardRig rig;
    rig.Attach(&printer);
    rig.Start();
    // $0300: wait for ready, print ($00), count the 24-bit total at $00-$02.
    const uint8_t program[] = {
        0xAD, 0x90, 0xC0, // LDA $C090
        0x29, 0x01,       // AND #$01
        0xF0, 0xF9,       // BEQ $0300
        0xA5, 0x00,       // LDA $00
        0x8D, 0x94, 0xC0, // STA $C094 (with acknowledge)
        0xE6, 0x00,       // INC $00
        0xD0, 0xF0,       // BNE $0300
        0xE6, 0x01,       // INC $01
        0xD0, 0xEC,       // BNE $0300
        0xE6, 0x02,       // INC $02
        0x4C, 0x00, 0x03, // JMP $0300
    };
    for (size_t i = 0; i < sizeof program; ++i)
        rig.bench.Poke(uint16_t(0x0300 + i), program[i]);
    for (uint16_t a = 0; a < 3; ++a)
        rig.bench.Poke(a, 0);
    rig.bench.cpu.mPC = 0x0300;

    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        bool online = true;
        int period = 1;
        while (!stop) {
            online = !online;
            printer.SetOnline(online);
            // Off-line spells of 1-9 ms, on-line spells up to 0.3 s so that retries happen
            // both right after a refusal and after several polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(online ? period * 37 % 300 : period % 9 + 1));
            ++period;
        }
        printer.SetOnline(true);
    });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        rig.bench.RunUntil(0xFFFF, 2000);
        // A pause, as the processor thread's pacing gives one: after a mere yield this
        // thread takes the machine lock straight back, and the card's thread, which needs
        // the lock to take a character, can wait for most of the run.
        std::this_thread::sleep_for(50us);
    }
    stop = true;
    toggler.join();
    // Stop at the top of the loop so that the counter covers every character written.
    ASSERT_TRUE(rig.bench.RunUntil(0x0300, 100));
    const size_t total = size_t(rig.bench.Peek(0)) | size_t(rig.bench.Peek(1)) << 8 |
                         size_t(rig.bench.Peek(2)) << 16;
    ASSERT_GT(total, 100u);
    ASSERT_TRUE(printer.WaitPrinted(total, 3s)) << printer.Printed().size() << " of " << total;
    const std::vector<uint8_t> printed = printer.Printed();
    ASSERT_EQ(printed.size(), total);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(printed[i], uint8_t(i)) << "at " << i;
    EXPECT_FALSE(printer.Overlapped());
    EXPECT_GT(printer.Refused().size(), 0u) << "the printer never refused: nothing was retried";
}
