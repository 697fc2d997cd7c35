#include "cards/AIIThunderClockCard.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "cards/AIICardType.h"
#include "cards/AIIHostClock.h"
#include "core/AIIBus.h"
#include "core/IAIIMachine.h"
#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"

namespace {
constexpr const char* kEnableSettingOption = "ThunderClockEnableSetting";

// The chip's square wave is derived from a 32.768 kHz crystal; the card's rates are
// expressed against the 1.023 MHz processor clock so that one period is a whole number
// of emulated cycles.
int32_t PeriodNanoseconds(int rate)
{
    return int32_t(1e12 / (double(rate) * 1023.0));
}
double PeriodCycles(int rate)
{
    return 1e6 / double(rate);
}
} // namespace

AIIThunderClockCard::AIIThunderClockCard(IAIIMachine* computer, AIIProcessor* processor,
                                         AIIBus* bus, AIIPageDispatcher* dispatcher, int slot,
                                         std::span<const uint8_t> image,
                                         const AIIPrefs& configuration)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, image, AIICardThunderclock)
{
    mPeriodNs = PeriodNanoseconds(64);
    mPeriodCycles = PeriodCycles(64);
    configuration.GetCardOptions(slot).GetBool(kEnableSettingOption, mEnableSetting);
}

AIIThunderClockCard::~AIIThunderClockCard()
{
    mThread.Stop(false);
}

int AIIThunderClockCard::Weekday(int year, int month, int day)
{
    static constexpr int kMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3)
        --year;
    int weekday = (year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7;
    if (weekday < 0)
        weekday += 7;
    return weekday;
}

int AIIThunderClockCard::DeriveYear(int month, int day, int weekday, int hostYear)
{
    if (month < 1 || month > 12)
        return hostYear;
    const bool hostLeap = hostYear % 4 == 0;
    int firstMatch = 0;
    for (int year = 1970; year <= 2037; ++year) {
        // Only a leap year has a 29 February; in another the method would answer for
        // 1 March and the time set would land a day late.
        if (month == 2 && day == 29 && year % 4 != 0)
            continue;
        if (Weekday(year, month, day) != weekday)
            continue;
        if ((year % 4 == 0) == hostLeap)
            return year;
        if (firstMatch == 0)
            firstMatch = year;
    }
    return firstMatch != 0 ? firstMatch : hostYear;
}

void AIIThunderClockCard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    if (address == 0xC080) {
        double period;
        {
            std::lock_guard<std::mutex> card(mMutex);
            period = mPeriodCycles;
        }
        // The chip's square-wave output as the processor's cycle count sees it.
        const uint64_t phase = uint64_t(double(mComputer->GetCycleCount()) / period);
        value = uint8_t(((mRegister[4] & 1) << 7) | ((phase & 1) << 6) | (mPending ? 0x20 : 0));
    } else if (address == 0xC088) {
        mPending = false;
        Bus()->SetIRQLine(1);
        Bus()->SetInterruptingSlot(GetSlot(), false);
    } else {
        AIIPeripheralCard::Read(address, value);
    }
}

void AIIThunderClockCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    if (address != 0xC080) {
        AIIPeripheralCard::Write(address, value);
        return;
    }
    const bool enable = (value & 0x40) != 0;
    {
        std::lock_guard<std::mutex> card(mMutex);
        if (enable != mInterruptEnabled) {
            mInterruptEnabled = enable;
            mCondition.notify_all();
        }
    }
    const int32_t c = value & 0xBF;
    if (c == mControl)
        return;
    if ((c & 4) && !(mControl & 4)) {
        // The strobe latches the command that the data lines held before it.
        if ((mControl & 0x87) == 0)
            Execute(mControl >> 3);
    } else if ((c & 2) && !(mControl & 2) && mShiftMode) {
        for (int i = 4; i > 0; --i)
            mRegister[i] = uint8_t((mRegister[i] >> 1) | ((mRegister[i - 1] & 1) << 7));
        mRegister[0] = uint8_t((mRegister[0] >> 1) | ((mControl & 1) << 7));
    }
    mControl = c;
}

void AIIThunderClockCard::Execute(int command)
{
    switch (command) {
    case 0:
        mShiftMode = false;
        break;
    case 1:
        mShiftMode = true;
        break;
    case 2: {
        if (!mEnableSetting)
            break;
        const AIIHostClock::Now now = AIIHostClock::Get();
        const struct tm local = AIIHostClock::Local(now.seconds);
        const int month = mRegister[0] >> 4;
        const int day = FromBcd(mRegister[1]);
        struct tm set{};
        set.tm_year = DeriveYear(month, day, mRegister[0] & 0xF, local.tm_year + 1900) - 1900;
        set.tm_mon = month >= 1 && month <= 12 ? month - 1 : local.tm_mon;
        set.tm_mday = day;
        set.tm_hour = FromBcd(mRegister[2]);
        set.tm_min = FromBcd(mRegister[3]);
        set.tm_sec = FromBcd(mRegister[4]);
        set.tm_isdst = -1;
        const time_t target = mktime(&set);
        if (target != time_t(-1))
            mOffset = int32_t(std::clamp<int64_t>(int64_t(target) - int64_t(now.seconds),
                                                  INT32_MIN, INT32_MAX));
        break;
    }
    case 3: {
        const AIIHostClock::Now now = AIIHostClock::Get();
        const struct tm local = AIIHostClock::Local(now.seconds + mOffset);
        mRegister[0] = uint8_t(((local.tm_mon + 1) << 4) | local.tm_wday);
        mRegister[1] = Bcd(local.tm_mday);
        mRegister[2] = Bcd(local.tm_hour);
        mRegister[3] = Bcd(local.tm_min);
        mRegister[4] = Bcd(local.tm_sec > 59 ? 59 : local.tm_sec);
        break;
    }
    case 4:
    case 5:
    case 6:
        if (mEnableSetting)
            SetRate(command == 4 ? 64 : command == 5 ? 256 : 2048);
        break;
    default:
        break;
    }
}

void AIIThunderClockCard::SetRate(int rate)
{
    {
        std::lock_guard<std::mutex> card(mMutex);
        mPeriodNs = PeriodNanoseconds(rate);
        mPeriodCycles = PeriodCycles(rate);
    }
    mCondition.notify_all();
}

int32_t AIIThunderClockCard::GetPeriodNanoseconds()
{
    std::lock_guard<std::mutex> card(mMutex);
    return mPeriodNs;
}

void AIIThunderClockCard::Reset(int)
{
    std::lock_guard<std::mutex> card(mMutex);
    mInterruptEnabled = false;
    mPending = false;
    mControl = 0;
}

void AIIThunderClockCard::ApplyCardOptions(const AIIDictionary& options)
{
    AIIMachineLockGuard machine(mComputer);
    bool enable = false;
    options.GetBool(kEnableSettingOption, enable);
    mEnableSetting = enable;
}

void AIIThunderClockCard::Start()
{
    if (mThread.IsRunning())
        return;
    {
        std::lock_guard<std::mutex> card(mMutex);
        mInterruptEnabled = false;
        mPending = false;
        mDeadlineValid = false;
    }
    mThread.Start([this] { InterruptPass(); });
}

void AIIThunderClockCard::Stop(bool machineLockHeld)
{
    mThread.Stop(machineLockHeld);
}

void AIIThunderClockCard::Suspend()
{
    mThread.Suspend();
}

void AIIThunderClockCard::Resume()
{
    mThread.Resume();
}

// One period of the square wave; sleeps while interrupts are off.
void AIIThunderClockCard::InterruptPass()
{
    using namespace std::chrono;
    std::unique_lock<std::mutex> card(mMutex);
    if (!mDeadlineValid) {
        mDeadline = steady_clock::now();
        mDeadlineValid = true;
    }
    const int32_t period = mPeriodNs;
    const bool enabled = mInterruptEnabled;
    const auto woken = [&] {
        return mThread.StopRequested() || mThread.WakeRequested() ||
               mInterruptEnabled != enabled || mPeriodNs != period;
    };
    if (!enabled) {
        mCondition.wait(card, woken);
        mThread.TakeWake();
        mDeadline = steady_clock::now();
        return;
    }
    if (mCondition.wait_until(card, mDeadline, woken)) {
        mThread.TakeWake();
        return;
    }
    mDeadline += nanoseconds(period);
    const auto now = steady_clock::now();
    if (mDeadline < now)
        mDeadline = now + nanoseconds(period);
    card.unlock();
    AIIMachineLockGuard machine(mComputer);
    RaiseInterrupt();
}

// Machine lock held.
void AIIThunderClockCard::RaiseInterrupt()
{
    bool enabled;
    {
        std::lock_guard<std::mutex> card(mMutex);
        enabled = mInterruptEnabled && !mThread.StopRequested();
    }
    if (enabled && !IsInterruptChainBlocked() && Bus()->SetIRQLine(0)) {
        Bus()->SetInterruptingSlot(GetSlot(), true);
        mPending = true;
    }
}

void AIIThunderClockCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    std::lock_guard<std::mutex> card(mMutex);
    stream.WriteInt32(3);
    stream.WriteInt32(mControl);
    stream.WriteBytes(mRegister.data(), int(mRegister.size()));
    stream.WriteBool(mShiftMode);
    stream.WriteInt32(mOffset);
    stream.WriteInt32(mPeriodNs);
    stream.WriteBool(mInterruptEnabled);
    stream.WriteBool(mPending);
    stream.WriteInt32(0);
    stream.WriteDouble(mPeriodCycles);
}

void AIIThunderClockCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 3)
        ThrowStateError();
    const int32_t control = stream.ReadInt32();
    std::array<uint8_t, 5> reg{};
    stream.ReadBytes(reg.data(), int(reg.size()));
    const bool shiftMode = stream.ReadBool();
    const int32_t offset = stream.ReadInt32();
    int32_t periodNs = stream.ReadInt32();
    const bool enabled = stream.ReadBool();
    const bool pending = stream.ReadBool();
    if (version >= 2)
        stream.ReadInt32();
    double periodCycles;
    if (version == 3) {
        periodCycles = stream.ReadDouble();
        if (periodNs <= 0 || !std::isfinite(periodCycles) || periodCycles <= 0)
            ThrowStateError();
    } else {
        // Older states kept the interval at 10^9 / rate.
        if (periodNs <= 0)
            ThrowStateError();
        const int rate = int(std::lround(1e9 / double(periodNs)));
        if (rate <= 0)
            ThrowStateError();
        periodNs = PeriodNanoseconds(rate);
        periodCycles = PeriodCycles(rate);
        if (periodNs <= 0)
            ThrowStateError();
    }
    mControl = control;
    mRegister = reg;
    mShiftMode = shiftMode;
    mOffset = offset;
    mPending = pending;
    {
        std::lock_guard<std::mutex> card(mMutex);
        mPeriodNs = periodNs;
        mPeriodCycles = periodCycles;
        mInterruptEnabled = enabled;
    }
    mCondition.notify_all();
}
