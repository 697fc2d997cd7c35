/*
 * Serves the time as seconds since New Year, worked out from the host's clock at each register
 * read, and raises an interrupt once a second. The card's thread runs TickPass, which sleeps until
 * a deadline on the steady clock and then calls RaiseInterrupt; the program enables this through
 * $C089 and acknowledges through $C087 and $C088. The machine lock is taken before the card mutex,
 * never after it.
 */
#include "cards/AIIClockCard.h"

#include "cards/AIICardType.h"
#include "cards/AIIHostClock.h"
#include "core/AIIBus.h"
#include "core/IAIIMachine.h"
#include "core/AIIStream.h"

namespace {
bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
} // namespace

AIIClockCard::AIIClockCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                           AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, image, AIICardClock)
{
}

AIIClockCard::~AIIClockCard()
{
    mThread.Stop(false);
}

void AIIClockCard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    if (address < 0xC080 || address > 0xC088) {
        AIIPeripheralCard::Read(address, value);
        return;
    }
    const AIIHostClock::Now now = AIIHostClock::Get();
    const struct tm local = AIIHostClock::Local(now.seconds);
    // Seconds since 1 January 00:00:00 of this year, as the card's counter holds them.
    const uint32_t s = uint32_t(local.tm_yday) * 86400 + uint32_t(local.tm_hour) * 3600 +
                       uint32_t(local.tm_min) * 60 + uint32_t(local.tm_sec);
    const int ms = now.microseconds / 1000;
    switch (address) {
    case 0xC080:
        // Bit 7 is clear while an interrupt is pending. On 2 January at 00:00:00.345, s is 86400
        // (0x15180), so the registers from $C081 on read 0x15, 0x18, 0x03 and 0x45. Even the end
        // of a leap year leaves at most 30 in the low five bits.
        value = uint8_t((mPending ? 0 : 0x80) | (IsLeapYear(local.tm_year + 1900) ? 0x40 : 0) |
                        ((s >> 20) & 0x1F));
        break;
    case 0xC081:
        value = uint8_t(s >> 12);
        break;
    case 0xC082:
        value = uint8_t(s >> 4);
        break;
    case 0xC083:
        value = uint8_t(((s & 0xF) << 4) | (ms / 100));
        break;
    case 0xC084:
        value = uint8_t((((ms / 10) % 10) << 4) | (ms % 10));
        break;
    case 0xC087:
        // The line is active low: 1 releases what RaiseInterrupt pulled with 0. The claim as
        // interrupting slot stays until $C088 is read.
        Bus()->SetIRQLine(1);
        mPending = false;
        break;
    case 0xC088:
        Bus()->SetInterruptingSlot(GetSlot(), false);
        break;
    default:
        break; // $C085, $C086: no data
    }
}

void AIIClockCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    if (address == 0xC089) {
        {
            std::lock_guard<std::mutex> card(mMutex);
            // The tick's wait looks only at stop and wake, so a change here moves no deadline and
            // counts from the next tick.
            mInterruptEnabled = value != 0;
        }
        mCondition.notify_all();
        return;
    }
    AIIPeripheralCard::Write(address, value);
}

void AIIClockCard::Reset(int)
{
    std::lock_guard<std::mutex> card(mMutex);
    mInterruptEnabled = false;
    mPending = false;
}

void AIIClockCard::Start()
{
    if (mThread.IsRunning())
        return;
    {
        std::lock_guard<std::mutex> card(mMutex);
        mInterruptEnabled = false;
        mPending = false;
        // Makes the first pass line up with the host's second again instead of using a deadline
        // from an earlier run.
        mDeadlineValid = false;
    }
    mThread.Start([this] { TickPass(); });
}

void AIIClockCard::Stop(bool machineLockHeld)
{
    mThread.Stop(machineLockHeld);
}

void AIIClockCard::Suspend()
{
    mThread.Suspend();
}

void AIIClockCard::Resume()
{
    mThread.Resume();
}

// One tick: wait for the next whole second, then interrupt under the machine lock.
void AIIClockCard::TickPass()
{
    using namespace std::chrono;
    std::unique_lock<std::mutex> card(mMutex);
    if (!mDeadlineValid) {
        // The first tick falls at the next change of the host's second.
        const AIIHostClock::Now now = AIIHostClock::Get();
        mDeadline = steady_clock::now() + microseconds(1000000 - now.microseconds);
        mDeadlineValid = true;
    }
    if (mCondition.wait_until(card, mDeadline,
                              [this] { return mThread.StopRequested() || mThread.WakeRequested(); })) {
        // The deadline stays valid, so after a freeze the next pass goes on waiting for the same
        // tick.
        mThread.TakeWake();
        return;
    }
    const auto now = steady_clock::now();
    // A machine that was parked or starved for more than a second does not catch up
    // with a burst of interrupts.
    if (now - mDeadline > seconds(1))
        mDeadline = now;
    // Counting from the old deadline keeps small delays from adding up: a tick due at 10.0 and
    // served at 10.3 is followed by one at 11.0, but one served at 11.5 by one at 12.5.
    mDeadline += seconds(1);
    card.unlock();
    AIIMachineLockGuard machine(mComputer);
    RaiseInterrupt();
}

// Machine lock held.
void AIIClockCard::RaiseInterrupt()
{
    bool enabled;
    {
        std::lock_guard<std::mutex> card(mMutex);
        enabled = mInterruptEnabled && !mThread.StopRequested();
    }
    // When the chain is blocked or the line is refused, the tick is dropped, not queued.
    if (enabled && !IsInterruptChainBlocked() && Bus()->SetIRQLine(0)) {
        Bus()->SetInterruptingSlot(GetSlot(), true);
        mPending = true;
    }
}

void AIIClockCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    std::lock_guard<std::mutex> card(mMutex);
    stream.WriteInt32(1);
    stream.WriteBool(mInterruptEnabled);
    stream.WriteBool(mThread.StopRequested());
    stream.WriteBool(mPending);
}

void AIIClockCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    const bool enabled = stream.ReadBool();
    stream.ReadBool(); // the stop flag belongs to the running thread, not to the state
    const bool pending = stream.ReadBool();
    std::lock_guard<std::mutex> card(mMutex);
    mInterruptEnabled = enabled;
    mPending = pending;
}
