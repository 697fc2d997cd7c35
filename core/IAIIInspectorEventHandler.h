#pragma once

#include <cstdint>

// The host inspector's side of the debugger: asked before every 6502 instruction and on
// every soft-switch access whether to stop, told when the machine stopped and resumed,
// and asked whether the instruction trail is recorded. Every call comes with the machine
// lock held; the handler must never wait for the main thread there.
class IAIIInspectorEventHandler {
public:
    virtual ~IAIIInspectorEventHandler() = default;

    // 0 runs on; any other value stops the machine with that reason.
    virtual int CheckInstruction(uint16_t pc) = 0;
    // True stops with reason 8 before the read of $C000-$C0FF happens.
    virtual bool CheckIOFetch(uint16_t address) = 0;
    // True stops with reason 9 before the write happens.
    virtual bool CheckIOPut(uint16_t address, uint8_t value) = 0;
    // The machine has stopped; when this throws, the machine does not stop.
    virtual void OnEnteredBreak(int reason) = 0;
    virtual void OnResumedFromBreak() = 0;
    // True: record the instruction trail, keeping at most *size entries.
    virtual bool GetTrailSettings(int* size) = 0;
};

// Break reasons that the machine itself raises; every other value comes unchanged
// from CheckInstruction.
enum : int {
    kBreakReasonRequested = 5,
    kBreakReasonIOFetch = 8,
    kBreakReasonIOPut = 9,
};
