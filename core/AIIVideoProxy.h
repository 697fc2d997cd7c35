#pragma once

#include "core/IAIIVideo.h"

class AIIVideoSwitcher;

// The frame sink the switcher gives the source at one of its two positions: frames pass
// to the host only while that position is the one shown.
class AIIVideoProxy : public IAIIVideo {
public:
    AIIVideoProxy(AIIVideoSwitcher& switcher, int position) : mSwitcher(switcher), mPosition(position) {}

    void NewFrame(const AIIVideoInfo* frame) override;
    void ClearScreen() override {}

    int GetPosition() const { return mPosition; }

private:
    AIIVideoSwitcher& mSwitcher;
    int mPosition;
};
