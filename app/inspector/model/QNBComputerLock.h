#pragma once

#include "core/AIIComputer.h"

// A computer's recursive machine lock for a scope; nothing to lock where there is no
// computer.
class QNBComputerLock {
public:
    explicit QNBComputerLock(AIIComputer* computer) : mComputer(computer)
    {
        if (mComputer)
            mComputer->Lock();
    }
    ~QNBComputerLock()
    {
        if (mComputer)
            mComputer->Unlock();
    }
    QNBComputerLock(const QNBComputerLock&) = delete;
    QNBComputerLock& operator=(const QNBComputerLock&) = delete;

private:
    AIIComputer* mComputer;
};
