#pragma once

#include "core/IAIIMachine.h"

class AIIProcessor;

// What a processor, its thread and the machine clock need of the computer that owns
// them, beyond what every part may ask (the machine lock among it): the freeze gate, the emulation-thread count, the running
// processor and the inspector's break machinery. The computer implements it; tests use
// a small stand-in. Every operation is called on a processor thread. The processor's
// pause waits on a condition with the machine lock, which must then be held exactly once.
class IAIIProcessorHost : public IAIIMachine {
public:
    virtual void RegisterEmulationThread() = 0;
    virtual void UnregisterEmulationThread() = 0;
    // Parks the calling thread while a freeze is requested; true when it waited.
    virtual bool PassFreezeGate() = 0;
    // Any thread, with or without the machine lock: a freeze is requested, so that a thread
    // sleeping towards real time goes to its gate at once instead.
    virtual bool IsFreezeRequested() { return false; }
    // Machine lock held: true when no other thread waits for the lock and no freeze is
    // requested, so that a run loop may go on to its next slice without releasing it.
    virtual bool MayKeepMachineLock() { return false; }
    // Machine lock not held, just released: returns once a thread that waited for the lock
    // has it (or none waits), so that a run loop taking it again cannot keep it from them.
    virtual void LetALockWaiterIn() {}

    // The processor that executes now (the 6502, or a Z80 card's); null while off. A new
    // processor thread sets itself without the lock: the thread that started it may hold
    // the lock while it waits for the start.
    virtual void SetRunningProcessor(AIIProcessor* processor) = 0;
    virtual AIIProcessor* GetRunningProcessor() = 0;

    // Inspector support, machine lock held. TakeSkipNextCheck answers and clears the
    // flag set when a requested break ends; RaiseInspectorEvent stops the machine with
    // the reason and returns once the user resumes it.
    virtual bool TakeSkipNextCheck() = 0;
    virtual void RaiseInspectorEvent(int reason) = 0;
    virtual void SetIOBreaksSuppressed(bool suppressed) = 0;
};
