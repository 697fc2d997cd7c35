#pragma once

// Called once per video frame (on the video frame thread, machine lock held) by the
// computer's VBL dispatcher; the mouse card is one.
class IAIIVBLObserver {
public:
    virtual void OnVBL() = 0;
    virtual ~IAIIVBLObserver() = default;
};
