#pragma once

#include <condition_variable>
#include <mutex>

// The start hand-shake of an emulation thread: the starter creates the thread and waits;
// the thread signals once its set-up is done. A signal given before the wait stays set,
// so the order of the two calls does not matter.
class KXThreadCondition {
public:
    KXThreadCondition() = default;
    virtual ~KXThreadCondition() = default;
    KXThreadCondition(const KXThreadCondition&) = delete;
    KXThreadCondition& operator=(const KXThreadCondition&) = delete;

    void Signal();
    // Waits until the condition is signalled and clears the signal. With
    // discardEarlierSignal a signal given before this call does not count.
    void Wait(bool discardEarlierSignal);

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mSignalled = false;
};
