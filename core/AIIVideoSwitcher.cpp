#include "core/AIIVideoSwitcher.h"

#include "core/AIIComputerPart.h"
#include "core/AIIStream.h"
#include "core/AIIVideoSource.h"
#include "core/IAIIVideo.h"

AIIVideoSwitcher::AIIVideoSwitcher(AIIVideoSource* first, AIIVideoSource* second, bool autoSwitch)
    : mSources{first, second}, mAutoSwitch(autoSwitch)
{
    // A proxy for each position, filled or not: a swap may move a source to a position
    // that was empty when the switcher was built.
    for (int position = 0; position < 2; ++position) {
        mProxies[static_cast<size_t>(position)] = std::make_unique<AIIVideoProxy>(*this, position);
        if (mSources[static_cast<size_t>(position)])
            mSources[static_cast<size_t>(position)]->SetVideo(mProxies[static_cast<size_t>(position)].get());
    }
}

AIIVideoSwitcher::~AIIVideoSwitcher() = default;

void AIIVideoSwitcher::PassFrame(int position, const AIIVideoInfo* frame)
{
    IAIIVideo* sink;
    {
        std::lock_guard<std::mutex> lock(mRouteMutex);
        sink = mSink;
        if (sink == nullptr || position != mShown)
            return; // frames of the hidden source are dropped
        ++mFramesInFlight;
    }
    sink->NewFrame(frame);
    std::lock_guard<std::mutex> lock(mRouteMutex);
    if (--mFramesInFlight == 0)
        mRouteIdle.notify_all();
}

void AIIVideoSwitcher::SetVideo(IAIIVideo* sink)
{
    std::unique_lock<std::mutex> lock(mRouteMutex);
    mSink = sink;
    mRouteIdle.wait(lock, [&] { return mFramesInFlight == 0; });
}

void AIIVideoSwitcher::Select(int position)
{
    if (position == mSelected)
        return;
    if (AIIVideoSource* selected = Selected()) {
        selected->Deactivate();
        mCarry = selected->GetFrameCount();
    }
    mSelected = position;
    IAIIVideo* sink;
    {
        std::lock_guard<std::mutex> lock(mRouteMutex);
        mShown = position;
        sink = mSink;
    }
    if (AIIVideoSource* source = Selected())
        source->Activate();
    else if (sink)
        sink->ClearScreen();
}

void AIIVideoSwitcher::Swap()
{
    if (AIIVideoSource* selected = Selected()) {
        selected->Deactivate();
        mCarry = selected->GetFrameCount();
    }
    for (AIIVideoSource* source : mSources)
        if (source)
            source->SetVideo(nullptr);
    std::swap(mSources[0], mSources[1]);
    for (int position = 0; position < 2; ++position)
        if (AIIVideoSource* source = mSources[static_cast<size_t>(position)])
            source->SetVideo(mProxies[static_cast<size_t>(position)].get());
    if (AIIVideoSource* selected = Selected())
        selected->Activate();
}

void AIIVideoSwitcher::ActivateSources()
{
    KXMutexLocker lock(mMutex);
    if (mSources[1])
        mSources[1]->Deactivate();
    if (mSources[0])
        mSources[0]->Activate();
}

void AIIVideoSwitcher::DetachSources()
{
    KXMutexLocker lock(mMutex);
    for (AIIVideoSource* source : mSources)
        if (source)
            source->SetVideo(nullptr);
}

void AIIVideoSwitcher::RenderWhileFrozen()
{
    AIIVideoSource* shown;
    {
        KXMutexLocker lock(mMutex);
        shown = Selected();
    }
    if (shown)
        shown->RenderWhileFrozen();
}

int64_t AIIVideoSwitcher::GetFrameCount()
{
    KXMutexLocker lock(mMutex);
    return mCarry + (Selected() ? Selected()->GetFrameCount() : 0);
}

void AIIVideoSwitcher::ShowBuiltInVideo()
{
    KXMutexLocker lock(mMutex);
    const bool showing = Selected() && Selected()->IsBuiltInVideo();
    if (!showing && mSources[static_cast<size_t>(1 - mSelected)])
        Swap();
}

void AIIVideoSwitcher::Show80ColumnVideo()
{
    KXMutexLocker lock(mMutex);
    const bool showing = Selected() && !Selected()->IsBuiltInVideo();
    if (!showing && mSources[static_cast<size_t>(1 - mSelected)])
        Swap();
}

bool AIIVideoSwitcher::IsShowingBuiltInVideo()
{
    KXMutexLocker lock(mMutex);
    return Selected() && Selected()->IsBuiltInVideo();
}

bool AIIVideoSwitcher::IsShowing80ColumnVideo()
{
    KXMutexLocker lock(mMutex);
    return Selected() && !Selected()->IsBuiltInVideo();
}

void AIIVideoSwitcher::SelectPrimaryVideo(bool builtIn)
{
    KXMutexLocker lock(mMutex);
    if (builtIn) {
        if (!(mSources[0] && mSources[0]->IsBuiltInVideo())) {
            Swap();
            if (mSources[1] == nullptr && mSelected == 1)
                Select(0);
        }
    } else if (!(mSources[0] && !mSources[0]->IsBuiltInVideo()) && mSources[1]) {
        Swap();
    }
}

bool AIIVideoSwitcher::IsBuiltInVideoPrimary()
{
    KXMutexLocker lock(mMutex);
    return mSources[0] && mSources[0]->IsBuiltInVideo();
}

void AIIVideoSwitcher::SetAutoSwitch(bool on)
{
    KXMutexLocker lock(mMutex);
    if (on && !mAutoSwitch)
        Select(mLastAnnunciator ? 0 : 1);
    mAutoSwitch = on;
}

bool AIIVideoSwitcher::GetAutoSwitch()
{
    KXMutexLocker lock(mMutex);
    return mAutoSwitch;
}

int AIIVideoSwitcher::GetSelectedPosition()
{
    KXMutexLocker lock(mMutex);
    return mSelected;
}

AIIVideoSource* AIIVideoSwitcher::GetSource(int position)
{
    KXMutexLocker lock(mMutex);
    return (position == 0 || position == 1) ? mSources[static_cast<size_t>(position)] : nullptr;
}

bool AIIVideoSwitcher::IsMonochrome()
{
    KXMutexLocker lock(mMutex);
    for (AIIVideoSource* source : mSources)
        if (source)
            return source->IsMonochrome();
    return true;
}

AIIRGBValue AIIVideoSwitcher::GetMonochromeColor()
{
    KXMutexLocker lock(mMutex);
    for (AIIVideoSource* source : mSources)
        if (source)
            return source->GetMonochromeColor();
    return AIIRGBValue{0, 0, 0, 255};
}

void AIIVideoSwitcher::SetMonochrome(bool monochrome)
{
    KXMutexLocker lock(mMutex);
    for (AIIVideoSource* source : mSources)
        if (source)
            source->SetMonochrome(monochrome);
}

void AIIVideoSwitcher::SetMonochromeColor(const AIIRGBValue& color)
{
    KXMutexLocker lock(mMutex);
    for (AIIVideoSource* source : mSources)
        if (source)
            source->SetMonochromeColor(color);
}

std::vector<std::string> AIIVideoSwitcher::GetScreenTextLines()
{
    KXMutexLocker lock(mMutex);
    return Selected() ? Selected()->GetScreenTextLines() : std::vector<std::string>{};
}

bool AIIVideoSwitcher::CanCopyScreenAsText()
{
    KXMutexLocker lock(mMutex);
    return Selected() && Selected()->CanCopyScreenAsText();
}

int AIIVideoSwitcher::GetScreenMode(bool* doubleResolution, bool* columns80)
{
    KXMutexLocker lock(mMutex);
    if (doubleResolution)
        *doubleResolution = false;
    if (columns80)
        *columns80 = false;
    return Selected() ? Selected()->GetScreenMode(doubleResolution, columns80) : 0;
}

void AIIVideoSwitcher::AnnunciatorChanged(int annunciator, bool value)
{
    (void)annunciator;
    KXMutexLocker lock(mMutex);
    mLastAnnunciator = value;
    if (mAutoSwitch)
        Select(value ? 0 : 1);
}

void AIIVideoSwitcher::Serialize(AIIStream& stream)
{
    KXMutexLocker lock(mMutex);
    stream.WriteInt32(1);
    stream.WriteInt32(mSelected);
    stream.WriteInt64(mCarry);
    stream.WriteBool(mAutoSwitch);
    stream.WriteBool(mLastAnnunciator);
}

void AIIVideoSwitcher::Deserialize(AIIStream& stream)
{
    KXMutexLocker lock(mMutex);
    if (stream.ReadInt32() != 1)
        AIIComputerPart::ThrowStateError();
    const int32_t selected = stream.ReadInt32();
    const int64_t carry = stream.ReadInt64();
    const bool autoSwitch = stream.ReadBool();
    const bool last = stream.ReadBool();
    if (selected != 0 && selected != 1)
        AIIComputerPart::ThrowStateError();
    mAutoSwitch = autoSwitch;
    mLastAnnunciator = last;
    // The stored position is shown again (the annunciator decides when it switches); the
    // stored carry stands, whatever hiding the other source would have carried.
    Select(mAutoSwitch ? (mLastAnnunciator ? 0 : 1) : selected);
    mCarry = carry;
}
