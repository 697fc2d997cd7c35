#pragma once

#include <cstdint>

class AIIGameInput;
class AIIRamMemory;
class IAIIVBLObserver;

// What a machine part may ask of the computer it belongs to. The computer implements it;
// parts hold it as a plain pointer (the computer owns its parts, never the reverse), so
// that memory, bus and page dispatch can be built and tested on a small stand-in before
// the whole computer exists.
//
// Configuration reaches the parts in two ways only: values a part needs to be built (a
// RAM size in kilobytes, a number of memory banks, a ROM image) are constructor
// arguments, read from the configuration record by the computer while it builds itself;
// the machine's model is asked here. A part never reads the configuration record itself.
//
// The operations keep the names the computer's own interface gives them, so that the
// computer implements both with one function each. Later parts add what they need here.
class IAIIMachine {
public:
    virtual ~IAIIMachine() = default;

    // 0 Apple II, 1 Apple II Plus, 2 Apple IIe.
    virtual int GetComputerType() = 0;

    // True while the host has parked the machine's threads; bus line changes made then
    // are ignored (a frozen machine is being inspected, saved or restored).
    virtual bool IsFrozen() = 0;

    // The machine lock: one recursive mutex per computer. Every access to machine state
    // from outside the processor thread's slice takes it.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // Time, for the keyboard, game port and sound (the computer answers from its clock and
    // its 6502): processor cycles, 1/40-cycle clock units, emulated microseconds. These
    // and the operations below have neutral answers here so that stand-ins for parts
    // tested alone need only what those parts use; the computer answers every one.
    virtual uint64_t GetCycleCount() { return 0; }
    virtual uint64_t GetClockUnits() { return 0; }
    virtual uint64_t GetEmulatedMicroseconds() { return 0; }
    // The keyboard's paste pacing, in seconds of wall-clock time.
    virtual float GetKeyboardDelay() { return 0; }
    // 0 regular, 1 maximum, 2 high.
    virtual int GetSpeedMode() { return 0; }
    // A program that only polls the keyboard makes the machine idle.
    virtual bool IsIdle() { return false; }
    virtual void SetIdle(bool) {}
    // The clock's real-time windows: while one is open the machine runs at regular speed
    // whatever its speed mode (sound and idle waiting need real time).
    virtual void KeepRealTimeAlways() {}
    virtual void KeepRealTimeFor(double) {}
    virtual void EndRealTimeWindow() {}
    // What the video circuitry puts on the data bus at this moment.
    virtual uint8_t FloatingBusValue() { return 0; }
    // The video's frame thread, machine lock held, before it takes a frame: the scan lines
    // of the next frame are recorded even when the clock runs at full speed.
    virtual void RequestFrameOfScanlines() {}

    // Emulation threads register while they exist and pass the freeze gate once per loop
    // pass; PassFreezeGate (called with the machine lock held) parks the thread while a
    // freeze is requested and returns whether it did.
    virtual void RegisterEmulationThread() {}
    virtual void UnregisterEmulationThread() {}
    virtual bool PassFreezeGate() { return false; }

    // For cards that perform a whole call of the emulated program at once (the ProDOS
    // block-device card): the 6502's stack pointer, where the caller's return address
    // lies, and advancing the machine clock by the time the call took, in clock units.
    // Processor thread, machine lock held.
    virtual uint8_t GetProcessorStackPointer() { return 0xFF; }
    virtual void AdvanceClock(uint64_t units) { (void)units; }

    // Parts that some cards work on directly; stand-ins without them answer null or
    // nothing. The main memory, for reads and writes without side effects (the mouse
    // card's screen holes); the game input (the 80-column card holds push button 2).
    virtual AIIRamMemory* GetMemory() { return nullptr; }
    virtual AIIGameInput* GetGameInput() { return nullptr; }
    // The VBL observers, called once per video frame (the mouse card's interrupts).
    virtual void AddVBLObserver(IAIIVBLObserver* observer) { (void)observer; }
    virtual void RemoveVBLObserver(IAIIVBLObserver* observer) { (void)observer; }
    // The keyboard latch as $C000 shows it, without the side effects of a read.
    virtual uint8_t PeekKeyboardLatch() { return 0; }
};

// Holds the machine lock for one scope.
class AIIMachineLockGuard {
public:
    explicit AIIMachineLockGuard(IAIIMachine* machine) : mMachine(machine) { mMachine->Lock(); }
    ~AIIMachineLockGuard() { mMachine->Unlock(); }
    AIIMachineLockGuard(const AIIMachineLockGuard&) = delete;
    AIIMachineLockGuard& operator=(const AIIMachineLockGuard&) = delete;

private:
    IAIIMachine* mMachine;
};
