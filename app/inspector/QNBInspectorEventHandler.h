#pragma once

#include <cstdint>

#include "core/IAIIInspectorEventHandler.h"

class QNBInspectorController;
class QNBInspectorSettings;

// The machine's calls into the inspector. Every call comes with the machine lock held: the
// checks on the processor thread before each instruction and each soft-switch access, the
// break and resume notices on whichever thread stopped or resumed the machine. Windows are
// never touched here: breaks and resumes are handed to the controller on the main thread
// without waiting, also when the caller is the main thread, so the window work always
// happens in a later turn of the event loop.
class QNBInspectorEventHandler final : public IAIIInspectorEventHandler {
public:
    // The controller owns this handler and detaches it before either goes; the settings
    // are the controller's at the time of attaching.
    QNBInspectorEventHandler(QNBInspectorController* controller, QNBInspectorSettings* settings);

    int CheckInstruction(uint16_t pc) override;
    bool CheckIOFetch(uint16_t address) override;
    bool CheckIOPut(uint16_t address, uint8_t value) override;
    void OnEnteredBreak(int reason) override;
    void OnResumedFromBreak() override;
    bool GetTrailSettings(int* size) override;

    // Main thread, in a break (the processor is paused; resuming orders these writes before
    // its next check): stop before the next instruction ...
    void RequestStop();
    // ... or once the processor reaches address (-1: no target). A target the processor
    // has not met yet stays, so a later run still stops there.
    void SetStepTarget(int address);
    int GetStepTarget() const { return mStepTarget; }
    // Machine lock held: the controller's settings were replaced.
    void SetSettings(QNBInspectorSettings* settings) { mSettings = settings; }

private:
    QNBInspectorController* mController; // owns this handler
    QNBInspectorSettings* mSettings;     // not owned
    bool mStopRequest = false;
    int mStepTarget = -1;
    // Set on resume: the next soft-switch check passes once, so the access that stopped the
    // machine runs when it resumes.
    bool mSkipIOCheck = false;
};
