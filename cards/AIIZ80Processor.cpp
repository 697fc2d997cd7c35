#include "cards/AIIZ80Processor.h"

#include <cstring>

#include "core/AIIComputerPart.h"
#include "core/AIIStream.h"
#include "core/IAIIProcessorHost.h"
#include "core/KXException.h"

namespace {

// The soft-switch page throws these when the inspector watches the address accessed
// (8 read, 9 write), before the access takes place.
bool IsIOBreak(const KXException& e)
{
    return e.GetContext() && std::strcmp(e.GetContext(), "IAIIInspectorEventHandler") == 0 &&
           (e.GetCode() == 8 || e.GetCode() == 9);
}

} // namespace

AIIZ80Processor::AIIZ80Processor(IAIIProcessorHost* host, AIIProcessorClock& clock, IZ80Bus& bus, int slot,
                                 int z80MHz)
    : AIIProcessor(host, clock, AIIPartZ80, kKindZ80, SpeedForSetting(z80MHz)), mSlot(slot), mCore(bus)
{
}

AIIZ80Processor::~AIIZ80Processor()
{
    // The thread runs this object's ExecuteUntil: it must end before the members go.
    StopThread(false);
}

void AIIZ80Processor::ExecuteUntil(uint64_t units)
{
    AIIProcessorClock& clock = GetClock();
    const uint64_t perCycle = static_cast<uint64_t>(GetUnitsPerCycle());
    mLeaveSlice = false;
    while (clock.GetUnits() < units && !mLeaveSlice) {
        const Z80Registers before = mCore.Registers();
        int cycles;
        try {
            cycles = mCore.Step();
        } catch (const KXException& e) {
            if (!IsIOBreak(e))
                throw;
            cycles = RunAfterIOBreak(before, e.GetCode());
        }
        // The ED opcodes without an instruction cost 0 T-states; memory full of them must
        // still let time pass, or this slice would never end.
        clock.Advance(cycles > 0 ? static_cast<uint64_t>(cycles) * perCycle : 1);
    }
}

// An I/O watchpoint stopped a Z80 access before it happened. Only the 6502's loop knows
// the inspector's exception; here the break is raised directly and the instruction runs
// again from its start with breaks suppressed, so the watched access happens once.
int AIIZ80Processor::RunAfterIOBreak(const Z80Registers& before, int reason)
{
    mCore.Registers() = before;
    Host()->RaiseInspectorEvent(reason);
    Host()->SetIOBreaksSuppressed(true);
    int cycles;
    try {
        cycles = mCore.Step();
    } catch (...) {
        Host()->SetIOBreaksSuppressed(false);
        throw;
    }
    Host()->SetIOBreaksSuppressed(false);
    return cycles;
}

void AIIZ80Processor::ResetAndRun()
{
    // The machine clock and the running processor stay as they are: the Z80 becomes the
    // running processor when the card first resumes it.
    mCore.Reset();
    RunLoop();
}

void AIIZ80Processor::Serialize(AIIStream& stream)
{
    AIIProcessor::Serialize(stream);
    stream.WriteInt32(1);
    uint8_t block[Z80CPP::kRegisterBlockSize];
    mCore.SaveRegisters(block);
    stream.WriteBytes(block, sizeof block);
}

void AIIZ80Processor::Deserialize(AIIStream& stream)
{
    AIIProcessor::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        AIIComputerPart::ThrowStateError();
    uint8_t block[Z80CPP::kRegisterBlockSize];
    stream.ReadBytes(block, sizeof block);
    mCore.RestoreRegisters(block);
}
