#pragma once

#include "core/AIIComputer.h"
#include "platform/HostServices.h"

// The machine lock as the drives and disks see it: the computer's own recursive lock. The
// computer must outlive every holder.
class ComputerLock final : public IMachineLock {
public:
    explicit ComputerLock(AIIComputer& computer) : mComputer(computer) {}
    void Lock() override { mComputer.Lock(); }
    void Unlock() override { mComputer.Unlock(); }
    bool IsFrozen() override { return mComputer.IsFrozen(); }

private:
    AIIComputer& mComputer;
};
