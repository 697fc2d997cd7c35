#pragma once

#include <cstdint>

// What the video generator needs of the computer beyond IAIIMachine (model and machine
// lock). The computer implements both; the generator and the computer are built together,
// so the generator is written and tested against this narrow interface.
//
// Threads: GetCycleCount is called on the processor thread with the machine lock held and
// by the frame thread; the others on the generator's own threads without the machine lock
// (PassFreezeGate and DispatchVBLNotification take it themselves).
class IAIIVideoHost {
public:
    virtual ~IAIIVideoHost() = default;

    // The 6502's cycle count, the time base of the scanner (takes the machine lock).
    virtual uint64_t GetCycleCount() = 0;
    // Emulation-thread bookkeeping for the freeze gate: every thread of the generator
    // registers first thing and unregisters when it ends.
    virtual void RegisterEmulationThread() = 0;
    virtual void UnregisterEmulationThread() = 0;
    // Parks the calling thread while the host has frozen the machine; true when it did.
    virtual bool PassFreezeGate() = 0;
    // Calls the VBL observers (the mouse card), once per pass of the frame thread.
    virtual void DispatchVBLNotification() = 0;
    // 0 regular, 1 maximum, 2 high.
    virtual int GetSpeedMode() = 0;
    // Keeps the processor clock at real time for a while: a program that animates the
    // screen should look right even at maximum speed.
    virtual void KeepRealTimeFor(double seconds) = 0;
};
