#pragma once

#include <vector>

#include "core/KXMutex.h"

class IAIIMachine;
class IAIIVBLObserver;

// Tells the registered observers that a video frame began. Frames come at the
// configured frame rate (10-60 Hz), so an observer counts frames, not sixtieths.
class AIIVBLDispatcher {
public:
    explicit AIIVBLDispatcher(IAIIMachine* computer) : mComputer(computer) {}
    AIIVBLDispatcher(const AIIVBLDispatcher&) = delete;
    AIIVBLDispatcher& operator=(const AIIVBLDispatcher&) = delete;

    // Adds at the front unless present; not owned. Callers hold the machine lock when a
    // dispatch may be running.
    void AddObserver(IAIIVBLObserver* observer);
    // Removes every occurrence.
    void RemoveObserver(IAIIVBLObserver* observer);

    // Under the machine lock, OnVBL of every observer, most recently added first. A
    // KXException from one ends this dispatch and is logged.
    void DispatchVBLNotification();

private:
    IAIIMachine* mComputer;
    KXMutex mListMutex;
    std::vector<IAIIVBLObserver*> mObservers;
    std::vector<IAIIVBLObserver*> mDispatching; // reused: no allocation per frame
};
