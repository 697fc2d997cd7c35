#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "core/AIIProcessor.h"
#include "core/IAIIProcessorHost.h"
#include "core/KXMutex.h"

// The computer as a processor sees it, reduced to a lock, counters and records of the
// inspector calls. The freeze gate parks callers while `frozen` is set.
class TestProcessorHost : public IAIIProcessorHost {
public:
    int GetComputerType() override { return 1; }
    bool IsFrozen() override { return frozen; }
    void Lock() override { mLock.Lock(); }
    void Unlock() override { mLock.Unlock(); }

    void RegisterEmulationThread() override { ++registered; }
    void UnregisterEmulationThread() override { --registered; }
    bool PassFreezeGate() override
    {
        ++gatePasses;
        bool waited = false;
        while (frozen) {
            waited = true;
            std::this_thread::yield();
        }
        return waited;
    }

    bool IsFreezeRequested() override { return frozen; }

    void SetRunningProcessor(AIIProcessor* processor) override { running = processor; }
    AIIProcessor* GetRunningProcessor() override { return running; }

    bool TakeSkipNextCheck() override
    {
        const bool skip = skipNextCheck;
        skipNextCheck = false;
        return skip;
    }
    void RaiseInspectorEvent(int reason) override
    {
        raised.push_back(reason);
        if (whileStopped)
            whileStopped();
    }
    void SetIOBreaksSuppressed(bool suppressed) override { ioBreaksSuppressed = suppressed; }

    std::atomic<bool> frozen{false};
    std::atomic<int> registered{0};
    std::atomic<int> gatePasses{0};
    std::atomic<AIIProcessor*> running{nullptr};
    bool skipNextCheck = false;
    bool ioBreaksSuppressed = false;
    std::vector<int> raised;
    // Runs while the machine is stopped by an inspector event (the user's time).
    std::function<void()> whileStopped;

private:
    KXMutex mLock;
};
