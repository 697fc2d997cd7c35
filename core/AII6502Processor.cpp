#include "core/AII6502Processor.h"

#include "core/IAIIProcessorHost.h"

AII6502Processor::AII6502Processor(int32_t kind, IAIIProcessorHost* computer, AIIProcessorClock& clock,
                                   AIIPageDispatcher& pages, AIIBus& bus, AIIRamMemory& ram, int mhz)
    : AIIProcessor(computer, clock, AIIPartProcessor, kind, int64_t(mhz) * 1023000),
      mMemory(pages, bus, ram),
      mCore(kind, mMemory, clock, AIIProcessorClock::UnitsPerCycle(int64_t(mhz) * 1023000), computer)
{
}

AII6502Processor::~AII6502Processor()
{
    // The thread runs this object's ExecuteUntil: stop it before the members go.
    StopThread(false);
}

void AII6502Processor::Reset()
{
    mCore.Reset();
    GetClock().Reset();
}

void AII6502Processor::ResetAndRun()
{
    Reset();
    Host()->SetRunningProcessor(this);
    RunLoop();
}

void AII6502Processor::Serialize(AIIStream& stream)
{
    AIIProcessor::Serialize(stream);
    mCore.Serialize(stream);
}

void AII6502Processor::Deserialize(AIIStream& stream)
{
    AIIProcessor::Deserialize(stream);
    mCore.Deserialize(stream);
}
