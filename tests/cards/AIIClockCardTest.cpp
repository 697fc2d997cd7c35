// The clock cards through their registers, with the host time fixed in UTC: the
// seconds-of-year card, the ProDOS clock card with our firmware on the 6502, and the
// serial calendar chip card.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cards/AIIClockCard.h"
#include "cards/AIIProdosClockCard.h"
#include "cards/AIIThunderClockCard.h"
#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/ClockTestTime.h"
#include "tests/support/Fixtures.h"

using quenby::test::CardTestBench;
using quenby::test::FixedHostTime;
using quenby::test::UtcTime;

namespace {

constexpr int kClockCardSlot = 4;

uint8_t ReadRegister(AIIPeripheralCard& card, int reg)
{
    uint8_t value = 0xEE;
    card.Read(uint16_t(0xC080 + kClockCardSlot * 16 + reg), value);
    return value;
}

TEST(AIIClockCard, SecondsOfTheYearAndMilliseconds)
{
    struct Case {
        time_t when;
        int microseconds;
        uint8_t c080, c081, c082, c083, c084;
    };
    // S = 31,622,399 on 31 December of a leap year; S = 0 on 1 January of a common one.
    const Case cases[] = {
        {UtcTime(2024, 12, 31, 23, 59, 59), 789000, 0xDE, 0x28, 0x4F, 0xF7, 0x89},
        {UtcTime(2023, 1, 1, 0, 0, 0), 5000, 0x80, 0x00, 0x00, 0x00, 0x05},
        {UtcTime(2000, 3, 1, 12, 0, 1), 450000, 0xC4, 0xFC, 0x2C, 0x14, 0x50},
        {UtcTime(2100, 3, 1, 12, 0, 1), 450000, 0x84, 0xE7, 0x14, 0x14, 0x50},
    };
    for (const Case& k : cases) {
        FixedHostTime time(k.when, k.microseconds);
        CardTestBench bench;
        AIIClockCard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kClockCardSlot, {});
        EXPECT_EQ(ReadRegister(card, 0), k.c080) << k.when;
        EXPECT_EQ(ReadRegister(card, 1), k.c081) << k.when;
        EXPECT_EQ(ReadRegister(card, 2), k.c082) << k.when;
        EXPECT_EQ(ReadRegister(card, 3), k.c083) << k.when;
        EXPECT_EQ(ReadRegister(card, 4), k.c084) << k.when;
        EXPECT_EQ(ReadRegister(card, 5), 0xEE) << "no data";
    }
}

// Real time: the interrupt comes within a second of enabling (tolerance: 1.5 s).
TEST(AIIClockCardTiming, EnabledCardInterruptsEverySecond)
{
    CardTestBench bench;
    AIIClockCard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kClockCardSlot, {});
    bench.dispatcher.AttachObserver(&card);
    card.Start();
    {
        AIIMachineLockGuard lock(&bench.machine);
        card.Write(0xC0C9, 1);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    bool pending = false;
    while (!pending && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        AIIMachineLockGuard lock(&bench.machine);
        pending = card.IsInterruptPending();
    }
    {
        AIIMachineLockGuard lock(&bench.machine);
        ASSERT_TRUE(pending);
        EXPECT_EQ(bench.bus.GetIRQLevel(), 0);
        EXPECT_EQ(bench.bus.GetInterruptingSlot(), kClockCardSlot);
        EXPECT_EQ(ReadRegister(card, 0) & 0x80, 0);
        ReadRegister(card, 7);
        EXPECT_EQ(bench.bus.GetIRQLevel(), 1);
        EXPECT_EQ(ReadRegister(card, 0) & 0x80, 0x80);
        ReadRegister(card, 8);
        EXPECT_EQ(bench.bus.GetInterruptingSlot(), AIIBus::kNoInterruptingSlot);
        card.Reset(0);
    }
    card.Stop(false);
}

TEST(AIIProdosClockCard, TextAndProdosDateRegisters)
{
    // Tuesday 5 March 2024, 09:07:03.
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    CardTestBench bench;
    AIIProdosClockCard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kClockCardSlot);
    ReadRegister(card, 0);
    std::string text;
    for (int i = 0; i < 17; ++i)
        text += char(ReadRegister(card, 2));
    EXPECT_EQ(text, "03,02,05,09,07,03");
    ReadRegister(card, 1);
    const uint8_t expected[4] = {0x65, 0x30, 0x07, 0x09};
    for (uint8_t byte : expected)
        EXPECT_EQ(ReadRegister(card, 2), byte);
    for (int i = 4; i < 20; ++i)
        EXPECT_EQ(ReadRegister(card, 2), 0);
    EXPECT_EQ(ReadRegister(card, 2), 0) << "the 21st read";

    // 1999 counts from 1900, 2000 on from 1972: both leave the year mod 100 in bits 1-7.
    time.Set(UtcTime(1999, 12, 31, 23, 59, 0));
    ReadRegister(card, 1);
    EXPECT_EQ(ReadRegister(card, 2), uint8_t((12 << 5) + 31));
    EXPECT_EQ(ReadRegister(card, 2), uint8_t(99 * 2 + 1));
    time.Set(UtcTime(2000, 1, 1, 0, 0, 0));
    ReadRegister(card, 1);
    ReadRegister(card, 2);
    EXPECT_EQ(ReadRegister(card, 2), 0x00);
}

TEST(AIIProdosClockCard, CommittedFirmwareIsTheAssembly)
{
    const auto rom = AIIProdosClockCard::Firmware();
    ASSERT_EQ(rom.size(), 256u);
    // The bytes by which ProDOS recognises a clock card.
    EXPECT_EQ(rom[0], 0x08);
    EXPECT_EQ(rom[2], 0x28);
    EXPECT_EQ(rom[4], 0x58);
    EXPECT_EQ(rom[6], 0x70);
    const std::string assembled = QUENBY_ASSEMBLED_PRODOS_CLOCK;
    if (assembled.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the clock firmware cannot be checked";
        GTEST_SKIP() << "ca65 is not installed";
    }
    std::ifstream in(assembled, std::ios::binary);
    const std::vector<uint8_t> built((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(std::equal(built.begin(), built.end(), rom.begin(), rom.end()))
        << "cards/AIIProdosClockCard.cpp is out of date with " << assembled;
}

TEST(AIIProdosClockCard, FirmwareInstallsTheDateVectorAndFillsProdosDate)
{
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    for (int slot : {1, 4, 7}) {
        CardTestBench bench;
        AIIProdosClockCard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, slot);
        bench.dispatcher.AttachObserver(&card);
        bench.Poke(0x00, 0x5A);
        // JSR $Cn0B; JSR $BF06; then stop at $0306.
        const uint8_t page = uint8_t(0xC0 + slot);
        const uint8_t code[] = {0x20, 0x0B, page, 0x20, 0x06, 0xBF};
        for (size_t i = 0; i < sizeof code; ++i)
            bench.Poke(uint16_t(0x0300 + i), code[i]);
        bench.cpu.mS = 0x1F0;
        bench.cpu.mPC = 0x0300;
        ASSERT_TRUE(bench.RunUntil(0x0306, 10000)) << slot;
        EXPECT_EQ(bench.Peek(0xBF06), 0x4C);
        EXPECT_EQ(bench.Peek(0xBF07), 0x45);
        EXPECT_EQ(bench.Peek(0xBF08), page);
        std::string text;
        for (int i = 0; i < 17; ++i)
            text += char(bench.Peek(uint16_t(0x0200 + i)));
        EXPECT_EQ(text, "03,02,05,09,07,03");
        const uint8_t expected[4] = {0x65, 0x30, 0x07, 0x09};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bench.Peek(uint16_t(0xBF90 + i)), expected[i]) << slot << " " << i;
        EXPECT_EQ(bench.Peek(0x00), 0x5A) << "zero page restored";
        EXPECT_EQ(bench.cpu.mS, 0x1F0) << "stack balanced";
    }
}

// The serial chip's protocol at $C080: bits 3-5 the command, bit 2 strobe, bit 1 clock,
// bit 0 data in; bit 6 interrupt enable.
struct Thunderclock {
    explicit Thunderclock(bool enableSetting)
        : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kClockCardSlot, {}, Prefs(enableSetting))
    {
    }
    static AIIPrefs Prefs(bool enableSetting)
    {
        AIIPrefs prefs;
        AIIDictionary options;
        options.SetBool("ThunderClockEnableSetting", enableSetting);
        prefs.SetCardOptions(kClockCardSlot, options);
        return prefs;
    }
    void Put(uint8_t value) { card.Write(uint16_t(0xC080 + kClockCardSlot * 16), value); }
    void Command(int command)
    {
        Put(uint8_t(command << 3));
        Put(uint8_t(command << 3 | 4));
        Put(uint8_t(command << 3));
    }
    // 40 bits out, low bit of byte 4 first; each clock pulse shifts one in from bit 0.
    std::vector<uint8_t> Shift(const std::vector<uint8_t>& in = std::vector<uint8_t>(5, 0))
    {
        std::vector<uint8_t> out(5, 0);
        const int shift = 1 << 3;
        for (int i = 0; i < 40; ++i) {
            const int byte = 4 - i / 8;
            out[size_t(byte)] |= uint8_t(((ReadRegister(card, 0) >> 7) & 1) << (i % 8));
            const int bit = (in[size_t(byte)] >> (i % 8)) & 1;
            Put(uint8_t(shift | bit));
            Put(uint8_t(shift | bit | 2));
        }
        Put(shift);
        return out;
    }
    std::vector<uint8_t> ReadTime()
    {
        Command(3);
        Command(1);
        const std::vector<uint8_t> out = Shift();
        Command(0);
        return out;
    }
    void SetTime(const std::vector<uint8_t>& reg)
    {
        Command(1);
        Shift(reg);
        Command(2);
        Command(0);
    }

    CardTestBench bench;
    AIIThunderClockCard card;
};

TEST(AIIThunderClockCard, TimeReadShiftsOutSecondsFirst)
{
    // Tuesday 5 March 2024, 09:07:03; a leap second reads as 59.
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    Thunderclock t(false);
    EXPECT_EQ(t.ReadTime(), (std::vector<uint8_t>{0x32, 0x05, 0x09, 0x07, 0x03}));
}

TEST(AIIThunderClockCard, SetTimeThenReadReturnsTheTimeSetWithAPlausibleYear)
{
    FixedHostTime time(UtcTime(2026, 12, 14, 7, 0, 0));
    Thunderclock t(true);
    // Friday 29 February: leap years 1980, 2008, 2036 (the common years whose 1 March is
    // a Friday are no match); the host year 2026 is not leap, so the first match wins.
    t.SetTime({0x25, 0x29, 0x13, 0x45, 0x30});
    EXPECT_EQ(t.ReadTime(), (std::vector<uint8_t>{0x25, 0x29, 0x13, 0x45, 0x30}));
    EXPECT_EQ(AIIThunderClockCard::DeriveYear(2, 29, 5, 2026), 1980);

    // Without the option the time stays.
    Thunderclock locked(false);
    locked.SetTime({0x25, 0x29, 0x13, 0x45, 0x30});
    EXPECT_EQ(locked.ReadTime(), (std::vector<uint8_t>{0xC1, 0x14, 0x07, 0x00, 0x00}));
    // ...and the option is re-read when the host applies slot settings.
    AIIDictionary options;
    options.SetBool("ThunderClockEnableSetting", true);
    locked.card.ApplyCardOptions(options);
    locked.SetTime({0x25, 0x29, 0x13, 0x45, 0x30});
    EXPECT_EQ(locked.ReadTime(), (std::vector<uint8_t>{0x25, 0x29, 0x13, 0x45, 0x30}));
}

TEST(AIIThunderClockCard, RateCommandsNeedTheOption)
{
    for (bool enabled : {false, true}) {
        Thunderclock t(enabled);
        const int32_t base = t.card.GetPeriodNanoseconds();
        EXPECT_EQ(base, 15273704);
        t.Command(6);
        EXPECT_EQ(t.card.GetPeriodNanoseconds(), enabled ? 477303 : base);
        t.Command(5);
        EXPECT_EQ(t.card.GetPeriodNanoseconds(), enabled ? 3818426 : base);
        t.Command(4);
        EXPECT_EQ(t.card.GetPeriodNanoseconds(), base);
    }
}

TEST(AIIThunderClockCard, YearDerivation)
{
    struct Case {
        int month, day, weekday, hostYear, expected;
    };
    const Case cases[] = {
        {2, 29, 4, 2024, 1996},  // Thursday 29 February
        {2, 29, 5, 2024, 1980},  // Friday 29 February, not 1 March 1974
        {3, 5, 2, 2024, 1996},   // Tuesday 5 March in a leap year like the host's
        {3, 5, 2, 2026, 1974},   // ...and in a common year
        {2, 29, 0, 2026, 1976},  // Sunday 29 Feb: only leap years match
        {13, 1, 0, 2026, 2026},  // no such month
        {0, 1, 0, 2026, 2026},
        {2, 30, 7, 2026, 2026},  // weekday 7 never matches
    };
    for (const Case& k : cases)
        EXPECT_EQ(AIIThunderClockCard::DeriveYear(k.month, k.day, k.weekday, k.hostYear), k.expected)
            << k.month << "/" << k.day;
}

TEST(AIIThunderClockCard, WeekdayAgreesWithTheCLibraryFrom1970To2037)
{
    for (time_t t = 0; t < UtcTime(2038, 1, 1, 0, 0, 0); t += 86400) {
        struct tm day{};
        gmtime_r(&t, &day);
        ASSERT_EQ(AIIThunderClockCard::Weekday(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday),
                  day.tm_wday)
            << day.tm_year + 1900 << "-" << day.tm_mon + 1 << "-" << day.tm_mday;
    }
}

TEST(AIIThunderClockCard, StatesOfEveryVersion)
{
    FixedHostTime time(UtcTime(2024, 3, 5, 9, 7, 3));
    Thunderclock t(true);
    t.Command(6);
    t.ReadTime();
    AIIStream stream;
    t.card.Serialize(stream);
    Thunderclock back(true);
    AIIStream in(stream.GetContents().data(), int(stream.GetContents().size()));
    back.card.Deserialize(in);
    EXPECT_EQ(back.card.GetPeriodNanoseconds(), 477303);

    // Versions 1 and 2 stored 10^9 / rate; the field layout after the base card's.
    AIIStream base;
    t.card.AIIPeripheralCard::Serialize(base);
    struct Case {
        int version;
        int32_t periodNs;
        bool refused;
        int32_t expected;
    };
    for (const Case k : {Case{1, 3906250, false, 3818426}, Case{2, 488281, false, 477303},
                         Case{2, 0, true, 0}, Case{1, -5, true, 0}, Case{4, 3906250, true, 0},
                         Case{1, 1, true, 0}}) {
        AIIStream old;
        const std::vector<uint8_t> head = base.GetContents();
        old.WriteBytes(head.data(), int(head.size()));
        old.WriteInt32(k.version);
        old.WriteInt32(0);
        const uint8_t reg[5] = {};
        old.WriteBytes(reg, 5);
        old.WriteBool(false);
        old.WriteInt32(0);
        old.WriteInt32(k.periodNs);
        old.WriteBool(false);
        old.WriteBool(false);
        if (k.version >= 2)
            old.WriteInt32(0);
        Thunderclock target(true);
        AIIStream oldIn(old.GetContents().data(), int(old.GetContents().size()));
        if (k.refused) {
            EXPECT_THROW(target.card.Deserialize(oldIn), KXException) << k.version << " " << k.periodNs;
        } else {
            target.card.Deserialize(oldIn);
            EXPECT_EQ(target.card.GetPeriodNanoseconds(), k.expected) << k.version;
        }
    }
}

// Real time: interrupts come at the chosen rate once enabled, and the line stays with this
// slot. A busy host lets the card's thread or this one run late, and the periods that pass
// meanwhile go unseen: the card never catches up. So the test waits for 64 interrupts,
// however long the host makes that take, and they take at least 63 periods.
TEST(AIIThunderClockCardTiming, InterruptsAtTheRateOnceEnabled)
{
    using Clock = std::chrono::steady_clock;
    Thunderclock t(true);
    t.bench.dispatcher.AttachObserver(&t.card);
    t.card.Start();
    const auto start = Clock::now();
    {
        AIIMachineLockGuard lock(&t.bench.machine);
        t.Command(5); // 256 Hz
        t.Put(0x40);
    }
    const auto period = std::chrono::nanoseconds(t.card.GetPeriodNanoseconds());
    int interrupts = 0;
    while (interrupts < 64 && Clock::now() < start + std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        AIIMachineLockGuard lock(&t.bench.machine);
        if (t.card.IsInterruptPending()) {
            ++interrupts;
            EXPECT_EQ(ReadRegister(t.card, 0) & 0x20, 0x20);
            EXPECT_EQ(t.bench.bus.GetInterruptingSlot(), kClockCardSlot);
            ReadRegister(t.card, 8);
            EXPECT_EQ(t.bench.bus.GetIRQLevel(), 1);
        }
    }
    const auto took = Clock::now() - start;
    t.card.Stop(false);
    ASSERT_EQ(interrupts, 64) << "the interrupts stopped coming";
    EXPECT_GE(took, 63 * period) << "never faster than the rate";
}

} // namespace
