#pragma once

#include <memory>
#include <mutex>

#include "core/IAIIVideo.h"

class AppleIIScreenView;

// The weak link from the machine's threads to a screen view: the view clears it as it goes,
// and waits for a call that is passing through it.
class ScreenViewLink {
public:
    explicit ScreenViewLink(AppleIIScreenView* view) : mView(view) {}

    // Calls work with the view while it exists, holding the view in place meanwhile.
    template <typename Work>
    void WithView(Work&& work)
    {
        std::lock_guard lock(mMutex);
        if (mView)
            work(*mView);
    }
    void Clear()
    {
        std::lock_guard lock(mMutex);
        mView = nullptr;
    }

private:
    std::mutex mMutex;
    AppleIIScreenView* mView;
};

// The machine's frame sink: hands each rendered frame, on the video frame thread, to the
// window's screen view, and a blank-screen request from any thread. Once the view has gone
// its calls do nothing. The document makes it when it builds a machine and deletes it after
// the machine's threads have stopped.
class QNBVideoImplementer final : public IAIIVideo {
public:
    explicit QNBVideoImplementer(AppleIIScreenView& view);

    void NewFrame(const AIIVideoInfo* frame) override;
    void ClearScreen() override;

private:
    std::shared_ptr<ScreenViewLink> mLink;
};
