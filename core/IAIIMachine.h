#pragma once

#include <cstdint>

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
