#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/AIIRGBValue.h"
#include "core/AIIVideoProxy.h"
#include "core/AIIGameInput.h" // IAIIGameOutput
#include "core/KXMutex.h"

class AIIVideoInfo;
class AIIVideoSource;
class IAIIVideo;

// Chooses which of the machine's two picture sources (the built-in generator and an
// 80-column card) feeds the host, by hand or by annunciator 0 (the video switch of the
// II and II Plus 80-column cards: AN0 off shows the card).
//
// Locks: the switcher's mutex (after the machine lock, before a source's own mutexes)
// guards positions, selection, carry and the auto switch. The route to the host (sink,
// shown position, frames in flight) has a leaf mutex of its own, so that a source's frame
// thread passing a frame never waits for the switcher's mutex while the switcher waits for
// that source (a source's SetVideo (null) waits for its frame in progress).
class AIIVideoSwitcher : public IAIIGameOutput {
public:
    AIIVideoSwitcher(AIIVideoSource* first, AIIVideoSource* second, bool autoSwitch);
    ~AIIVideoSwitcher() override;
    AIIVideoSwitcher(const AIIVideoSwitcher&) = delete;
    AIIVideoSwitcher& operator=(const AIIVideoSwitcher&) = delete;

    // The host's sink. Returns once no frame is being passed to the previous sink, so the
    // host may delete that sink afterwards.
    void SetVideo(IAIIVideo* sink);
    void ActivateSources();
    void DetachSources();
    // The shown source draws a complete frame on this thread (AIIVideoSource); machine
    // frozen with every thread parked.
    void RenderWhileFrozen();
    int64_t GetFrameCount();

    void ShowBuiltInVideo();
    void Show80ColumnVideo();
    bool IsShowingBuiltInVideo();
    bool IsShowing80ColumnVideo();
    void SelectPrimaryVideo(bool builtIn);
    bool IsBuiltInVideoPrimary();
    void SetAutoSwitch(bool on);
    bool GetAutoSwitch();
    int GetSelectedPosition();
    AIIVideoSource* GetSource(int position);

    bool IsMonochrome();
    AIIRGBValue GetMonochromeColor();
    void SetMonochrome(bool monochrome);
    void SetMonochromeColor(const AIIRGBValue& color);
    std::vector<std::string> GetScreenTextLines();
    bool CanCopyScreenAsText();
    int GetScreenMode(bool* doubleResolution, bool* columns80);

    // IAIIGameOutput: annunciator 0; true for $C058, false for $C059.
    void AnnunciatorChanged(int annunciator, bool value) override;
    // int32 1, int32 selected position, int64 carry, bool auto switch, bool last value.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    friend class AIIVideoProxy;
    void PassFrame(int position, const AIIVideoInfo* frame);

    // With mMutex held.
    void Select(int position);
    void Swap();
    AIIVideoSource* Selected() const { return mSources[static_cast<size_t>(mSelected)]; }

    KXMutex mMutex;
    std::array<AIIVideoSource*, 2> mSources{}; // not owned
    std::array<std::unique_ptr<AIIVideoProxy>, 2> mProxies;
    int mSelected = 0;
    int64_t mCarry = 0;
    bool mAutoSwitch;
    bool mLastAnnunciator = true;

    std::mutex mRouteMutex;
    std::condition_variable mRouteIdle;
    IAIIVideo* mSink = nullptr; // not owned; guarded by mRouteMutex
    int mShown = 0;             // guarded by mRouteMutex
    int mFramesInFlight = 0;    // guarded by mRouteMutex
};
