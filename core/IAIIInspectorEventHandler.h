#pragma once

#include <cstdint>

// The host debugger's side of the machine (implemented by the host, not owned by the
// machine). Every call is made with the machine lock held.
class IAIIInspectorEventHandler {
public:
    virtual ~IAIIInspectorEventHandler() = default;

    // Before every instruction (processor thread): 0 runs on, any other value stops the
    // machine with that reason.
    virtual int CheckInstruction(uint16_t pc) = 0;
    // Before every read of $C000-$C0FF through the page map, unless I/O breaks are
    // suppressed: true stops with reason 8 before the read happens.
    virtual bool CheckIOFetch(uint16_t address) = 0;
    // The same for writes: true stops with reason 9 before the write happens.
    virtual bool CheckIOPut(uint16_t address, uint8_t value) = 0;
    // The machine has stopped; when this throws, the machine does not stop.
    virtual void OnEnteredBreak(int reason) = 0;
    // The machine runs again.
    virtual void OnResumedFromBreak() = 0;
    // True: record the instruction trail, keeping at most *size entries.
    virtual bool GetTrailSettings(int* size) = 0;
};
