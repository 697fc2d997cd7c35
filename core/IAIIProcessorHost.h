#pragma once

class AIIProcessor;
class KXMutex;

// What a processor, its thread and the machine clock need of the computer that owns
// them: the machine lock, the freeze gate, the emulation-thread count, the running
// processor and the inspector's break machinery. The computer implements it; tests use
// a small stand-in. Every operation except the lock itself is called on the processor
// thread.
class IAIIProcessorHost {
public:
    virtual ~IAIIProcessorHost() = default;

    // The one recursive machine lock; the processor's pause condition waits with it.
    virtual KXMutex& GetMachineLock() = 0;

    virtual void RegisterEmulationThread() = 0;
    virtual void UnregisterEmulationThread() = 0;
    // Parks the calling thread while a freeze is requested; true when it waited.
    virtual bool PassFreezeGate() = 0;

    // The processor that executes now (the 6502, or a Z80 card's); null while off.
    virtual void SetRunningProcessor(AIIProcessor* processor) = 0;
    virtual AIIProcessor* GetRunningProcessor() = 0;

    // Inspector support, machine lock held. TakeSkipNextCheck answers and clears the
    // flag set when a requested break ends; RaiseInspectorEvent stops the machine with
    // the reason and returns once the user resumes it.
    virtual bool TakeSkipNextCheck() = 0;
    virtual void RaiseInspectorEvent(int reason) = 0;
    virtual void SetIOBreaksSuppressed(bool suppressed) = 0;
};
