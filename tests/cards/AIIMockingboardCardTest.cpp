#include "cards/AIIMockingboardCard.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXByteBuf.h"
#include "core/KXException.h"
#include "tests/cards/CapturingAudio.h"
#include "tests/cards/CardTestBench.h"

using quenby::test::CapturingAudio;
using quenby::test::CardTestBench;

namespace {

constexpr int kMockingboardCardSlot = 4;
constexpr uint16_t kVIA0 = 0xC400;
constexpr uint16_t kVIA1 = 0xC480;

struct MockingboardCardRig {
    CardTestBench bench;
    AIIMockingboardCard card{&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kMockingboardCardSlot};
    std::array<CapturingAudio*, 6> sinks{};
    int destroyed = 0;

    MockingboardCardRig() { bench.dispatcher.AttachObserver(&card); }
    ~MockingboardCardRig()
    {
        AIIMachineLockGuard lock(&bench.machine);
        card.Stop(true);
        card.DetachDevices();
    }
    void AttachSinks()
    {
        std::array<std::unique_ptr<IAIIAudio>, 6> made;
        for (int i = 0; i < 6; ++i) {
            auto sink = std::make_unique<CapturingAudio>(true, &destroyed);
            sinks[size_t(i)] = sink.get();
            made[size_t(i)] = std::move(sink);
        }
        ASSERT_TRUE(card.SetOutputDevices(made));
    }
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
    void Start()
    {
        AIIMachineLockGuard lock(&bench.machine);
        card.Start();
    }
    // Timer 1 of the first adapter with the given latch, free-running or one-shot.
    void StartTimer(uint16_t latch, bool freeRunning)
    {
        Poke(kVIA0 + 11, freeRunning ? 0x40 : 0x00);
        Poke(kVIA0 + 14, 0xC0);
        Poke(kVIA0 + 4, uint8_t(latch));
        Poke(kVIA0 + 5, uint8_t(latch >> 8));
    }
    // Counts timer 1 interrupts for the given time, acknowledging each by a T1C-L read.
    int CountInterrupts(std::chrono::milliseconds span, bool acknowledge = true)
    {
        int count = 0;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            {
                AIIMachineLockGuard lock(&bench.machine);
                if (card.GetVIA(0).ifr & 0x40) {
                    ++count;
                    if (acknowledge) {
                        uint8_t value;
                        bench.dispatcher.Read(kVIA0 + 4, value);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return count;
    }
};

TEST(AIIMockingboardCardTest, SetVolumeClamps)
{
    MockingboardCardRig r;
    struct Case {
        float volume;
        float stored;
        int16_t gain;
    };
    const Case cases[] = {{-1.0f, 0.0f, 0}, {0.0f, 0.0f, 0}, {0.5f, 0.5f, 2048}, {0.25f, 0.25f, 1024},
                          {1.0f, 1.0f, 4096}, {7.0f, 1.0f, 4096}, {std::nanf(""), 0.0f, 0}};
    for (const Case& c : cases) {
        r.card.SetVolume(c.volume);
        EXPECT_EQ(r.card.GetVolume(), c.stored) << c.volume;
        EXPECT_EQ(r.card.GetGain(), c.gain) << c.volume;
    }
}

// Sinks are all taken or none kept: a refusal destroys those the card took, the rest stay
// with the caller, and every sink is destroyed exactly once.
TEST(AIIMockingboardCardTest, SinkOwnership)
{
    int destroyed = 0;
    {
        MockingboardCardRig r;
        std::array<std::unique_ptr<IAIIAudio>, 6> made;
        for (int i = 0; i < 6; ++i)
            made[size_t(i)] = std::make_unique<CapturingAudio>(i != 3, &destroyed);
        EXPECT_FALSE(r.card.SetOutputDevices(made));
        EXPECT_EQ(destroyed, 3);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(made[size_t(i)] != nullptr, i >= 3) << i;
            EXPECT_EQ(r.card.GetChannel(i).GetSink(), nullptr) << i;
        }
    }
    EXPECT_EQ(destroyed, 6);

    destroyed = 0;
    {
        MockingboardCardRig r;
        r.AttachSinks();
        for (int i = 0; i < 6; ++i)
            EXPECT_NE(r.card.GetChannel(i).GetSink(), nullptr);
        r.card.DetachDevices();
        EXPECT_EQ(r.destroyed, 6);
    }
}

TEST(AIIMockingboardCardTest, AddressDecodingAndChipControl)
{
    MockingboardCardRig r;
    r.Start();
    r.Poke(kVIA1 + 2, 0xFF);
    r.Poke(kVIA1 + 3, 0xFF);
    const uint8_t writes[][2] = {{7, 7}, {0x38, 6}};
    for (auto& w : writes) {
        r.Poke(kVIA1 + 1, w[0]);
        r.Poke(kVIA1 + 0, w[1]);
        r.Poke(kVIA1 + 0, 4);
    }
    AIIMachineLockGuard lock(&r.bench.machine);
    EXPECT_EQ(r.card.GetChip(1).GetRegister(7), 0x38);
    EXPECT_EQ(r.card.GetChip(0).GetRegister(7), 0);
    uint8_t value = 0xEE;
    // The rest of the slot page reads 0; the card's $C0n0 space does nothing.
    r.bench.dispatcher.Read(0xC440, value);
    EXPECT_EQ(value, 0);
    r.bench.dispatcher.Read(0xC483, value);
    EXPECT_EQ(value, 0xFF);
}

// The card releases IRQ and withdraws its slot on acknowledgement, never another card's.
TEST(AIIMockingboardCardTiming, InterruptAcknowledgeAndSharedLine)
{
    MockingboardCardRig r;
    r.Start();
    r.StartTimer(2000, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto asserting = [&] {
        AIIMachineLockGuard lock(&r.bench.machine);
        return r.card.IsAssertingIRQ();
    };
    while (!asserting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        AIIMachineLockGuard lock(&r.bench.machine);
        ASSERT_TRUE(r.card.IsAssertingIRQ());
        EXPECT_EQ(r.bench.bus.GetIRQLevel(), 0);
        EXPECT_EQ(r.bench.bus.GetInterruptingSlot(), kMockingboardCardSlot);
        EXPECT_EQ(r.card.GetVIA(0).ifr, 0x40);
        // IFR writes clear the flag but leave the line asserted.
        r.bench.dispatcher.Write(kVIA0 + 13, 0x40);
        EXPECT_EQ(r.bench.bus.GetIRQLevel(), 0);
    }
    // One-shot: it stays asserted and fires no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        AIIMachineLockGuard lock(&r.bench.machine);
        EXPECT_EQ(r.card.GetVIA(0).ifr, 0);
        EXPECT_FALSE(r.card.IsInterruptActive());
        uint8_t value;
        r.bench.dispatcher.Read(kVIA0 + 4, value);
        EXPECT_EQ(r.bench.bus.GetIRQLevel(), 1);
        EXPECT_EQ(r.bench.bus.GetInterruptingSlot(), AIIBus::kNoInterruptingSlot);

        // Another card now holds IRQ: reads of T1C-L (random numbers) leave it alone.
        r.bench.bus.SetIRQLine(0);
        r.bench.bus.SetInterruptingSlot(2, true);
        r.bench.dispatcher.Read(kVIA0 + 4, value);
        r.bench.dispatcher.Write(kVIA0 + 7, 0x08);
        EXPECT_EQ(r.bench.bus.GetIRQLevel(), 0);
        EXPECT_EQ(r.bench.bus.GetInterruptingSlot(), 2);
    }
    // A running timer does not pulse a line another card holds.
    r.StartTimer(1000, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    AIIMachineLockGuard lock(&r.bench.machine);
    EXPECT_EQ(r.bench.bus.GetIRQLevel(), 0);
    EXPECT_FALSE(r.card.IsAssertingIRQ());
    EXPECT_EQ(r.bench.bus.GetInterruptingSlot(), 2);
}

// The timer runs in host time: latch 20000 cycles is 19.55 ms, about 51 per second.
// Tolerance: 51 +- 2 over one second of a monotonic clock.
TEST(AIIMockingboardCardTiming, FreeRunningRateAndShortLatches)
{
    struct Case {
        uint16_t latch;
        int low;
        int high;
    };
    const Case cases[] = {{20000, 49, 53}, {511, 0, 0}};
    for (const Case& c : cases) {
        MockingboardCardRig r;
        r.Start();
        r.StartTimer(c.latch, true);
        const int count = r.CountInterrupts(std::chrono::milliseconds(1000));
        EXPECT_GE(count, c.low) << c.latch;
        EXPECT_LE(count, c.high) << c.latch;
    }
    // With timer interrupts disabled nothing fires either.
    MockingboardCardRig r;
    r.Start();
    r.StartTimer(20000, true);
    r.Poke(kVIA0 + 14, 0x40);
    EXPECT_EQ(r.CountInterrupts(std::chrono::milliseconds(200)), 0);
}

// A 6502 program finds the card by its falling T1C-L and plays a tone on chip 0 channel A;
// the first sink receives it at 1023000 / (16 * 254) = 251.7 Hz.
TEST(AIIMockingboardCardThreads, ProgramDetectsCardAndPlaysATone)
{
    MockingboardCardRig r;
    r.AttachSinks();
    r.Start();
    // $0300: LDA $C404 / CMP $C404 / BEQ nocard / then register writes / found: BRK-free stop.
    std::vector<uint8_t> program = {0xAD, 0x04, 0xC4, 0xCD, 0x04, 0xC4, 0xF0, 0xFE, // BEQ * when no card
                                    0xA9, 0xFF, 0x8D, 0x02, 0xC4, 0x8D, 0x03, 0xC4,  // DDRB, DDRA = $FF
                                    0xA9, 0x00, 0x8D, 0x00, 0xC4, 0xA9, 0x04, 0x8D, 0x00, 0xC4}; // reset chip
    const uint8_t regs[][2] = {{0, 254}, {1, 0}, {7, 0x3E}, {8, 15}};
    for (auto& w : regs) {
        const uint8_t steps[][2] = {{w[0], 7}, {w[1], 6}};
        for (auto& s : steps) {
            const uint8_t code[] = {0xA9, s[0], 0x8D, 0x01, 0xC4, 0xA9, s[1], 0x8D, 0x00, 0xC4,
                                    0xA9, 0x04, 0x8D, 0x00, 0xC4};
            program.insert(program.end(), std::begin(code), std::end(code));
        }
    }
    const uint16_t stop = uint16_t(0x0300 + program.size());
    program.push_back(0xEA);
    for (size_t i = 0; i < program.size(); ++i)
        r.bench.Poke(uint16_t(0x0300 + i), program[i]);
    r.bench.cpu.mPC = 0x0300;
    ASSERT_TRUE(r.bench.RunUntil(stop, 10000));

    // Half a second of sound, however long a loaded host takes to make it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.sinks[0]->Samples().size() < 22050 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        AIIMachineLockGuard lock(&r.bench.machine);
        r.card.Stop(true);
    }
    const std::vector<int16_t> samples = r.sinks[0]->Samples();
    ASSERT_GE(samples.size(), 735u * 10);
    int rising = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++rising;
    const double seconds = double(samples.size()) / 44100.0;
    EXPECT_NEAR(rising / seconds, 251.7, 251.7 * 0.02);
    const std::vector<std::string> events = r.sinks[0]->Events();
    EXPECT_EQ(events.front().rfind("begin@", 0), 0u);
    EXPECT_EQ(events.back().rfind("end@", 0), 0u);
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(r.sinks[size_t(i)]->Samples().empty()) << i;
}

// A freeze parks both threads, so nothing more reaches the sinks; once it ends, the open
// sound is dropped and ended before the tone, still set on the chip, starts a new one.
TEST(AIIMockingboardCardThreads, FreezeSilencesTheOpenSound)
{
    MockingboardCardRig r;
    r.AttachSinks();
    r.Start();
    r.Poke(kVIA0 + 2, 0xFF);
    r.Poke(kVIA0 + 3, 0xFF);
    const uint8_t regs[][2] = {{0, 254}, {1, 0}, {7, 0x3E}, {8, 15}};
    for (auto& w : regs) {
        r.Poke(kVIA0 + 1, w[0]);
        r.Poke(kVIA0 + 0, 7);
        r.Poke(kVIA0 + 0, 4);
        r.Poke(kVIA0 + 1, w[1]);
        r.Poke(kVIA0 + 0, 6);
        r.Poke(kVIA0 + 0, 4);
    }
    auto count = [&](const std::string& prefix) {
        int n = 0;
        for (const std::string& event : r.sinks[0]->Events())
            n += event.rfind(prefix, 0) == 0;
        return n;
    };
    auto waitFor = [&](const std::string& prefix, int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (count(prefix) < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return count(prefix) >= n;
    };
    ASSERT_TRUE(waitFor("begin@", 1));

    // Freeze as the computer does: gate closed, then the card suspended.
    r.bench.machine.SetFrozen(true);
    r.card.Suspend();
    ASSERT_TRUE(r.bench.machine.WaitParked(2));
    const size_t frozen = r.sinks[0]->Samples().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(r.sinks[0]->Samples().size(), frozen);
    EXPECT_EQ(count("end@"), 0);

    r.card.Resume();
    r.bench.machine.SetFrozen(false);
    ASSERT_TRUE(waitFor("begin@", 2));
    const std::vector<std::string> events = r.sinks[0]->Events();
    size_t flush = 0;
    while (flush < events.size() && events[flush] != "flush")
        ++flush;
    ASSERT_LT(flush + 1, events.size());
    EXPECT_EQ(events[flush + 1].rfind("end@", 0), 0u);
    EXPECT_EQ(count("end@"), 1);
}

TEST(AIIMockingboardCardTest, StateRoundTripAndRefusals)
{
    MockingboardCardRig r;
    r.Poke(kVIA0 + 2, 0xFF);
    r.Poke(kVIA0 + 3, 0xFF);
    r.Poke(kVIA0 + 1, 3);
    r.Poke(kVIA0 + 0, 7);
    r.Poke(kVIA0 + 0, 4);
    r.card.SetVolume(0.5f);
    AIIStream out;
    r.card.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    MockingboardCardRig copy;
    AIIStream in(bytes.data(), int(bytes.size()));
    copy.card.Deserialize(in);
    EXPECT_EQ(copy.card.GetVIA(0).chipRegister, 3);
    EXPECT_EQ(copy.card.GetGain(), 2048);
    AIIStream again;
    copy.card.Serialize(again);
    EXPECT_EQ(again.GetContents(), bytes);

    // The tail: ticks per second, interrupt period, active (bool as int32), volume, gain.
    AIIStream volume;
    volume.WriteDouble(0.5);
    const size_t volumeSize = volume.GetContents().size();
    const size_t tail = bytes.size() - (4 + 4 + 4 + volumeSize + 4);
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    const Case cases[] = {{"no ticks", tail, 0}, {"short period", tail + 4, 100}, {"gain", tail + 12 + volumeSize, 5000}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = bytes;
        for (int i = 0; i < 4; ++i)
            bad[c.offset + size_t(i)] = uint8_t(c.value >> (24 - 8 * i));
        AIIStream badIn(bad.data(), int(bad.size()));
        EXPECT_THROW(copy.card.Deserialize(badIn), KXException) << c.what;
    }
}

// Older states kept one channel state for the whole card; every channel takes a copy.
TEST(AIIMockingboardCardTest, VersionOneStatesRestore)
{
    MockingboardCardRig r;
    r.Poke(kVIA0 + 2, 0xFF);
    r.Poke(kVIA0 + 3, 0xFF);
    r.Poke(kVIA0 + 1, 5);
    r.Poke(kVIA0 + 0, 7);
    r.Poke(kVIA0 + 0, 4);
    AIIStream current;
    r.card.Serialize(current);
    // The base state is what precedes the version in the current layout.
    AIIStream parts;
    for (int i = 0; i < 2; ++i)
        r.card.GetChip(i).Serialize(parts);
    for (int i = 0; i < 2; ++i)
        r.card.GetVIA(i).Serialize(parts);
    const std::vector<uint8_t> chipsAndVIAs = parts.GetContents();
    AIIStream rest;
    for (int i = 0; i < 6; ++i)
        r.card.GetChannel(i).Serialize(rest);
    const std::vector<uint8_t> bytes = current.GetContents();
    AIIStream volume;
    volume.WriteDouble(0.25);
    const size_t tailSize = 4 + 4 + 4 + volume.GetContents().size() + 4;
    const size_t baseSize = bytes.size() - 4 - chipsAndVIAs.size() - rest.GetContents().size() - tailSize;

    auto older = [&](int32_t state, uint32_t batchLength) {
        AIIStream s;
        s.WriteBytes(bytes.data(), int(baseSize));
        s.WriteInt32(1);
        s.WriteBytes(chipsAndVIAs.data(), int(chipsAndVIAs.size()));
        for (int i = 0; i < 6; ++i) {
            KXByteBuf batch(8);
            batch.mLength = i == 5 ? batchLength : 4;
            batch.Serialize(s);
        }
        for (int i = 0; i < 6; ++i)
            KXByteBuf(16).Serialize(s);
        s.WriteInt32(30);      // ticks per second
        s.WriteInt32(state);   // shared channel state
        s.WriteInt32(0x4E20);  // interrupt period
        s.WriteBool(true);     // interrupt active
        s.WriteDouble(0.25);   // volume
        s.WriteInt32(1024);    // gain
        s.WriteInt32(3);       // start count
        s.WriteInt32(1);       // stop count
        s.WriteInt64(123456);  // start time
        s.WriteBool(true);     // begun
        return s.GetContents();
    };

    MockingboardCardRig copy;
    const std::vector<uint8_t> good = older(AIIMockingboardChannel::kPlaying, 4);
    AIIStream in(good.data(), int(good.size()));
    copy.card.Deserialize(in);
    EXPECT_EQ(copy.card.GetVIA(0).chipRegister, 5);
    EXPECT_EQ(copy.card.GetInterruptPeriod(), 20000u);
    EXPECT_TRUE(copy.card.IsInterruptActive());
    EXPECT_EQ(copy.card.GetGain(), 1024);
    EXPECT_FLOAT_EQ(copy.card.GetVolume(), 0.25f);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(copy.card.GetChannel(i).GetState(), AIIMockingboardChannel::kPlaying) << i;
        EXPECT_TRUE(copy.card.GetChannel(i).HasBegun()) << i;
        EXPECT_EQ(copy.card.GetChannel(i).GetStartTime(), 123456u) << i;
    }

    // A bad shared state or one odd batch refuses the whole state and changes no channel.
    struct Case {
        const char* what;
        int32_t state;
        uint32_t batchLength;
    };
    const Case cases[] = {{"state", 9, 4}, {"odd batch", AIIMockingboardChannel::kIdle, 3}};
    for (const Case& c : cases) {
        MockingboardCardRig fresh;
        const std::vector<uint8_t> bad = older(c.state, c.batchLength);
        AIIStream badIn(bad.data(), int(bad.size()));
        EXPECT_THROW(fresh.card.Deserialize(badIn), KXException) << c.what;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(fresh.card.GetChannel(i).GetState(), AIIMockingboardChannel::kIdle) << c.what;
        EXPECT_EQ(fresh.card.GetInterruptPeriod(), 0u) << c.what;
    }
}

} // namespace
