#include "cards/AIIZ80Card.h"

#include "cards/AIICardType.h"
#include "core/AIIBus.h"
#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/IAIIProcessorHost.h"
#include "core/KXLogFile.h"

AIIZ80Card::AIIZ80Card(IAIIProcessorHost* host, AIIProcessor* processor, AIIBus* bus, AIIPageDispatcher* dispatcher,
                       int slot, const AIIPrefs& configuration)
    : AIIPeripheralCard(host, processor, bus, dispatcher, slot, {}, AIICardZ80),
      mZ80(host, processor->GetClock(), mZ80Bus, slot, configuration.GetZ80MHz())
{
}

AIIZ80Card::~AIIZ80Card()
{
    // The Z80 thread calls this card's bus: it ends before the card goes.
    mZ80.StopThread(false);
}

bool AIIZ80Card::IsZ80Active()
{
    KXMutexLocker guard(mMutex);
    return mZ80Active;
}

void AIIZ80Card::Start()
{
    {
        KXMutexLocker guard(mMutex);
        mZ80Active = false;
    }
    // Asked before the thread exists, the pause is taken as soon as the thread has reset
    // the core: the Z80 waits at PC 0 for the 6502's first write to the slot page.
    mZ80.Pause();
    mZ80.StartThread();
}

void AIIZ80Card::Stop(bool lockHeld)
{
    mZ80.StopThread(lockHeld);
    KXMutexLocker guard(mMutex);
    mZ80Active = false;
}

void AIIZ80Card::Reset(int level)
{
    {
        KXMutexLocker guard(mMutex);
        mResetHeld = level == 0;
    }
    Stop(true);
    Start();
}

void AIIZ80Card::Suspend()
{
    mZ80.WakePausedThread();
}

void AIIZ80Card::Resume()
{
    mZ80.ClearWakeRequest();
}

void AIIZ80Card::Read(uint16_t, uint8_t& value)
{
    value = RandomBusNoise();
}

void AIIZ80Card::Write(uint16_t address, uint8_t)
{
    // Only the slot page hands over; the card decodes none of its $C0n0-$C0nF addresses
    // and has no expansion ROM.
    if (ReduceAddress(address) >= 0x100)
        return;
    // A hand-over pauses the writer and resumes the other. A processor woken to end its
    // thread never pauses again and finishes its slice, and while RESET is held the 6502
    // still runs whenever a part's reset lets go of the machine lock. Handing over then
    // would resume the Z80 that RESET has just restarted paused, and leave pause requests
    // behind for the threads that start next: after RESET both processors could wait
    // for ever. On the machine both processors stand still while RESET is held.
    if (Processor()->IsStopRequested() || mZ80.IsStopRequested())
        return;
    bool z80Wrote;
    {
        KXMutexLocker guard(mMutex);
        if (mResetHeld)
            return;
        z80Wrote = mZ80Active;
        mZ80Active = !mZ80Active;
    }
    // The other processor is released first; it starts once this thread's pause has let
    // go of the machine lock, so the two never execute at once.
    if (z80Wrote) {
        Processor()->SetRunning(true);
        mZ80.Pause();
        mZ80.LeaveSliceIfStopping();
    } else {
        mZ80.Resume();
        Processor()->SetRunning(false);
    }
}

uint8_t AIIZ80Card::Z80Bus::In(uint8_t)
{
    return 0;
}

void AIIZ80Card::Z80Bus::Out(uint8_t, uint8_t) {}

// The access reaches the 6502 page's observer as a 6502 access does, so soft switches,
// other slots and the language card act on the Z80 too, and the value stays on the bus
// for idle reads.
uint8_t AIIZ80Card::Z80Bus::Read(uint16_t address)
{
    AIIBus& bus = *mCard.Bus();
    uint8_t value = static_cast<uint8_t>(bus.GetLastDataByte());
    mCard.Dispatcher()->Read(MapAddress(address), value);
    bus.SetLastDataByte(value);
    return value;
}

void AIIZ80Card::Z80Bus::Write(uint16_t address, uint8_t value)
{
    mCard.Bus()->SetLastDataByte(value);
    mCard.Dispatcher()->Write(MapAddress(address), value);
}

void AIIZ80Card::Z80Bus::Log(const std::string& text)
{
    LogMessage("%s", text.c_str());
}

void AIIZ80Card::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteBool(IsZ80Active());
    mZ80.Serialize(stream);
}

void AIIZ80Card::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    const bool active = stream.ReadBool();
    mZ80.Deserialize(stream);
    KXMutexLocker guard(mMutex);
    mZ80Active = active;
}
