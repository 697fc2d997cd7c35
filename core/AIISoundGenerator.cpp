#include "core/AIISoundGenerator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/AIIBusNoise.h"
#include "core/AIIStream.h"
#include "core/IAIIAudio.h"
#include "core/IAIIMachine.h"
#include "core/KXThread.h"
#include "core/KXThreadCondition.h"

namespace {

constexpr auto kGatherTime = std::chrono::milliseconds(150);
constexpr auto kPassTime = std::chrono::milliseconds(100);
// The ratio of internal to output samples: each output sample averages 16.
constexpr int kOversampling = 16;

// The sample index of an emulated time within a burst.
uint64_t SampleIndex(uint64_t time, uint64_t burstStart, double rate)
{
    if (time <= burstStart)
        return 0;
    return static_cast<uint64_t>(static_cast<double>(time - burstStart) * rate / 1000000.0 + 0.5);
}

// A uniform draw in 0..1 from the C library's generator.
double RandomUnit()
{
    return static_cast<double>(random()) / 2147483648.0;
}

} // namespace

AIISoundGenerator::AIISoundGenerator(IAIIMachine* computer, int32_t partType, double internalRate,
                                     double outputRate, uint8_t low, uint8_t high)
    : AIIAddressbusObserver(computer, partType), mInternalRate(internalRate), mOutputRate(outputRate), mLow(low),
      mHigh(high)
{
    mToggles.reserve(100);
}

AIISoundGenerator::~AIISoundGenerator()
{
    Stop(false);
}

void AIISoundGenerator::AppendSample(KXByteBuf& buffer, uint8_t sample)
{
    if (buffer.mLength >= buffer.mCapacity)
        buffer.Reserve(buffer.mCapacity * 2);
    buffer.mData[buffer.mLength++] = sample;
}

void AIISoundGenerator::Toggle()
{
    uint64_t t = mComputer->GetEmulatedMicroseconds();
    if (t != mLastToggleTime) {
        bool wake = false;
        if (t < mLastToggleTime) {
            // Time went back (a state was restored): the old flips mean nothing now.
            mToggles.clear();
            wake = true;
        } else {
            wake = mToggles.empty();
        }
        mToggles.push_back(t);
        if (wake) {
            std::lock_guard<std::mutex> guard(mToggleMutex);
            mToggleCondition.notify_all();
        }
    }
    mLastToggleTime = t;
    if (mComputer->GetSpeedMode() > 0)
        mComputer->KeepRealTimeFor(1.0);
}

void AIISoundGenerator::Read(uint16_t, uint8_t& value)
{
    Toggle();
    value = RandomBusNoise();
}

void AIISoundGenerator::Write(uint16_t, uint8_t)
{
    Toggle();
}

void AIISoundGenerator::Reset(int level)
{
    if (level == 0)
        Stop(true);
    else
        Start();
}

void AIISoundGenerator::Freeze()
{
    std::lock_guard<std::mutex> guard(mToggleMutex);
    mFreezeWake = true;
    mToggleCondition.notify_all();
}

void AIISoundGenerator::Unfreeze()
{
    std::lock_guard<std::mutex> guard(mToggleMutex);
    mFreezeWake = false;
}

void AIISoundGenerator::SetAudio(IAIIAudio* audio)
{
    std::lock_guard<std::mutex> guard(mSinkMutex);
    mAudio = audio;
}

IAIIAudio* AIISoundGenerator::GetAudio()
{
    std::lock_guard<std::mutex> guard(mSinkMutex);
    return mAudio;
}

void AIISoundGenerator::Start()
{
    if (mThread.joinable())
        return;
    {
        AIIMachineLockGuard lock(mComputer);
        mToggles.clear();
        mLastToggleTime = 0;
    }
    {
        std::lock_guard<std::mutex> guard(mToggleMutex);
        mStop = false;
        mFreezeWake = false;
    }
    KXThreadCondition started;
    mThread = KXMakeThread([this, &started] {
        mComputer->RegisterEmulationThread();
        started.Signal();
        ThreadMain();
        mComputer->UnregisterEmulationThread();
    });
    started.Wait(false);
}

void AIISoundGenerator::Stop(bool lockHeld)
{
    if (!mThread.joinable())
        return;
    // The sound thread may need the machine lock to finish its pass.
    if (lockHeld)
        mComputer->Unlock();
    if (IAIIAudio* sink = GetAudio())
        sink->Flush();
    {
        std::lock_guard<std::mutex> guard(mToggleMutex);
        mStop = true;
        mToggleCondition.notify_all();
    }
    mThread.join();
    if (lockHeld)
        mComputer->Lock();
}

void AIISoundGenerator::ThreadMain()
{
    RunSoundLoop();
}

void AIISoundGenerator::RunSoundLoop()
{
    for (;;) {
        {
            AIIMachineLockGuard lock(mComputer);
            mComputer->PassFreezeGate();
        }
        uint64_t burstStart = 0;
        {
            std::unique_lock<std::mutex> guard(mToggleMutex);
            // The toggles themselves are guarded by the machine lock; peek under it.
            for (;;) {
                if (mStop)
                    return;
                if (mFreezeWake)
                    break;
                guard.unlock();
                bool pending;
                {
                    AIIMachineLockGuard lock(mComputer);
                    pending = !mToggles.empty();
                    if (pending)
                        burstStart = mToggles.front();
                }
                guard.lock();
                if (pending || mStop || mFreezeWake)
                    break;
                mToggleCondition.wait(guard);
            }
            if (mStop)
                return;
            if (mFreezeWake) {
                mFreezeWake = false;
                continue;
            }
            // Let the toggles of a sound gather before the first block is rendered.
            if (mToggleCondition.wait_for(guard, kGatherTime, [this] { return mStop; }))
                return;
        }

        IAIIAudio* sink = GetAudio();
        uint64_t position = 0;
        uint64_t lastTaken = burstStart;
        if (sink) {
            sink->BeginSound(burstStart);
            BeginBurst();
        }
        for (;;) {
            if (TakeToggles(sink, burstStart, position, lastTaken) == 0) {
                if (sink) {
                    FinishBurst(mInternal);
                    AverageDown(mInternal, mOutput);
                    if (mOutput.mLength)
                        sink->PlaySamples8(mOutput.mLength, mOutput.mData.get());
                    mOutput.mLength = 0;
                    sink->EndSound(lastTaken);
                }
                mInternal.mLength = 0;
                break;
            }
            std::unique_lock<std::mutex> guard(mToggleMutex);
            if (mToggleCondition.wait_for(guard, kPassTime, [this] { return mStop; }))
                return;
        }
    }
}

size_t AIISoundGenerator::TakeToggles(IAIIAudio* sink, uint64_t burstStart, uint64_t& position,
                                      uint64_t& lastTaken)
{
    std::vector<uint64_t> toggles;
    {
        AIIMachineLockGuard lock(mComputer);
        toggles.swap(mToggles);
        mToggles.reserve(100);
    }
    if (toggles.empty())
        return 0;
    lastTaken = toggles.back();
    if (sink) {
        RenderToggles(toggles, burstStart, position, mInternal);
        AverageDown(mInternal, mOutput);
        if (mOutput.mLength)
            sink->PlaySamples8(mOutput.mLength, mOutput.mData.get());
        mOutput.mLength = 0;
    }
    return toggles.size();
}

void AIISoundGenerator::AverageDown(KXByteBuf& internal, KXByteBuf& output)
{
    unsigned ratio = static_cast<unsigned>(mInternalRate / mOutputRate);
    if (ratio <= 1) {
        for (uint32_t i = 0; i < internal.mLength; ++i)
            AppendSample(output, internal.mData[i]);
        internal.mLength = 0;
        return;
    }
    uint32_t groups = internal.mLength / ratio;
    for (uint32_t g = 0; g < groups; ++g)
        AppendSample(output, Average(internal.mData.get() + g * ratio, ratio));
    uint32_t rest = internal.mLength - groups * ratio;
    std::copy(internal.mData.get() + groups * ratio, internal.mData.get() + internal.mLength, internal.mData.get());
    internal.mLength = rest;
}

void AIISoundGenerator::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(3);
    stream.WriteInt32(static_cast<int32_t>(mToggles.size()));
    for (uint64_t toggle : mToggles)
        stream.WriteInt64(static_cast<int64_t>(toggle));
    stream.WriteInt64(static_cast<int64_t>(mLastToggleTime));
    if (IAIIAudio* sink = GetAudio())
        sink->Serialize(stream);
}

void AIISoundGenerator::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    int32_t version = stream.ReadInt32();
    auto readToggles = [&](bool keep) {
        int32_t count = stream.ReadInt32();
        if (count < 0)
            ThrowStateError();
        stream.CheckAvailable(count, 8);
        std::vector<uint64_t> toggles;
        toggles.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            toggles.push_back(static_cast<uint64_t>(stream.ReadInt64()));
        if (keep)
            mToggles = std::move(toggles);
        else
            mToggles.clear();
    };
    IAIIAudio* sink = GetAudio();
    if (version == 2) {
        stream.ReadInt32();
        stream.ReadInt32();
        stream.ReadDouble();
        readToggles(true);
        mLastToggleTime = static_cast<uint64_t>(stream.ReadInt64());
        if (sink)
            sink->Deserialize(stream);
    } else if (version == 1) {
        stream.ReadInt32();
        readToggles(false);
        stream.ReadInt64();
        if (sink)
            sink->Deserialize(stream);
        stream.ReadDouble();
        stream.ReadDouble();
        stream.ReadInt32();
        stream.ReadInt32();
    } else {
        readToggles(true);
        mLastToggleTime = static_cast<uint64_t>(stream.ReadInt64());
        if (sink)
            sink->Deserialize(stream);
    }
}

// The speaker

AIISpeakerSoundGenerator::AIISpeakerSoundGenerator(IAIIMachine* computer)
    : AIISoundGenerator(computer, AIIPartSpeaker, kOversampling * 44100.0, 44100.0, 112, 144)
{
}

void AIISpeakerSoundGenerator::SetVolume(float volume)
{
    mVolume = std::clamp(static_cast<double>(volume), 0.0, 1.0);
}

void AIISpeakerSoundGenerator::RenderToggles(const std::vector<uint64_t>& toggles, uint64_t burstStart,
                                             uint64_t& position, KXByteBuf& internal)
{
    const double swing = mHigh - 128.0;
    auto level = [&](double sign) {
        double a = sign * mVolume * (0.97 + 0.03 * RandomUnit());
        return static_cast<uint8_t>(a >= 0 ? 128 + std::lround(a * swing) : 128 - std::lround(-a * swing));
    };
    // A gap longer than a second is a pause, not a tone: it is not rendered sample by sample.
    const uint64_t maxGap = static_cast<uint64_t>(mInternalRate);
    for (uint64_t t : toggles) {
        uint64_t n = SampleIndex(t, burstStart, mInternalRate);
        if (n <= position) {
            // Two flips within one sample cancel.
            mSign = -mSign;
            continue;
        }
        uint64_t k = std::min(n - position, maxGap);
        uint8_t value = level(mSign);
        bool edgeEarly = random() & 1;
        for (uint64_t i = 0; i + 1 < k; ++i)
            AppendSample(internal, value);
        AppendSample(internal, edgeEarly ? level(-mSign) : value);
        mSign = -mSign;
        position = n;
    }
}

void AIISpeakerSoundGenerator::FinishBurst(KXByteBuf& internal)
{
    internal.mLength = 0;
}

uint8_t AIISpeakerSoundGenerator::Average(const uint8_t* samples, unsigned count)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i)
        sum += samples[i];
    return static_cast<uint8_t>(static_cast<double>(sum) / count + 0.5);
}

void AIISpeakerSoundGenerator::Serialize(AIIStream& stream)
{
    AIISoundGenerator::Serialize(stream);
    stream.WriteInt32(3);
    stream.WriteDouble(mSign);
    stream.WriteDouble(mVolume);
}

void AIISpeakerSoundGenerator::Deserialize(AIIStream& stream)
{
    AIISoundGenerator::Deserialize(stream);
    int32_t version = stream.ReadInt32();
    if (version == 1)
        return;
    double sign = mSign;
    double volume = mVolume;
    if (version == 2) {
        stream.ReadDouble();
        stream.ReadDouble();
        stream.ReadDouble();
        volume = stream.ReadDouble();
    } else if (version == 3) {
        sign = stream.ReadDouble();
        volume = stream.ReadDouble();
    } else {
        ThrowStateError();
    }
    if (!(volume >= 0.0 && volume <= 1.0))
        ThrowStateError();
    mSign = sign < 0 ? -1.0 : 1.0;
    mVolume = volume;
}

// The cassette output

AIICassetteOutput::AIICassetteOutput(IAIIMachine* computer)
    : AIISoundGenerator(computer, AIIPartCassetteOutput, kOversampling * 16000.0, 16000.0, 108, 148), mLevel(108)
{
}

void AIICassetteOutput::Start()
{
    mLevel = mLow;
    AIISoundGenerator::Start();
}

void AIICassetteOutput::RenderToggles(const std::vector<uint64_t>& toggles, uint64_t burstStart,
                                      uint64_t& position, KXByteBuf& internal)
{
    const uint64_t maxGap = static_cast<uint64_t>(mInternalRate);
    for (uint64_t t : toggles) {
        uint64_t n = SampleIndex(t, burstStart, mInternalRate);
        if (n <= position)
            continue;
        uint64_t k = std::min(n - position, maxGap);
        for (uint64_t i = 0; i + 1 < k; ++i)
            AppendSample(internal, static_cast<uint8_t>(static_cast<int8_t>(mLevel - 128)));
        mLevel = mLevel == mLow ? mHigh : mLow;
        AppendSample(internal, static_cast<uint8_t>(static_cast<int8_t>(mLevel - 128)));
        position = n;
    }
}

void AIICassetteOutput::FinishBurst(KXByteBuf& internal)
{
    uint32_t target = internal.mLength == 0 ? kOversampling : 2 * kOversampling;
    while (internal.mLength < target)
        AppendSample(internal, static_cast<uint8_t>(static_cast<int8_t>(mLevel - 128)));
}

uint8_t AIICassetteOutput::Average(const uint8_t* samples, unsigned count)
{
    int sum = 0;
    for (unsigned i = 0; i < count; ++i)
        sum += static_cast<int8_t>(samples[i]);
    double mean = static_cast<double>(sum) / count;
    long rounded = mean >= 0 ? static_cast<long>(mean + 0.5) : -static_cast<long>(-mean + 0.5);
    return static_cast<uint8_t>(static_cast<int8_t>(rounded));
}

void AIICassetteOutput::Serialize(AIIStream& stream)
{
    AIISoundGenerator::Serialize(stream);
    stream.WriteInt32(2);
    stream.WriteInt32(mLevel);
}

void AIICassetteOutput::Deserialize(AIIStream& stream)
{
    AIISoundGenerator::Deserialize(stream);
    int32_t version = stream.ReadInt32();
    if (version == 1)
        return;
    if (version != 2)
        ThrowStateError();
    int32_t level = stream.ReadInt32();
    if (level != mLow && level != mHigh)
        ThrowStateError();
    mLevel = level;
}

// The cassette input

AIICassetteInput::AIICassetteInput(IAIIMachine* computer, int32_t threshold)
    : AIIAddressbusObserver(computer, AIIPartCassetteInput), mThreshold(std::clamp(threshold, 0, 127))
{
}

void AIICassetteInput::Read(uint16_t, uint8_t& value)
{
    if (mSource) {
        uint64_t t = mComputer->GetEmulatedMicroseconds();
        uint64_t index = 0;
        if (mStartTime < 0)
            mStartTime = static_cast<int64_t>(t);
        else if (t > static_cast<uint64_t>(mStartTime))
            index = static_cast<uint64_t>(static_cast<double>(t - static_cast<uint64_t>(mStartTime)) *
                                              mSampleRate / 1000000.0 + 0.5);
        int8_t sample = 0;
        if (mSource->GetSample(index, &sample)) {
            // Hysteresis of twice the threshold, as the input's comparator has.
            if (mBit == 0x80 && sample >= mThreshold)
                mBit = 0;
            else if (mBit == 0 && sample <= -mThreshold)
                mBit = 0x80;
        }
    }
    value = static_cast<uint8_t>(mBit ^ (random() % 127));
}

void AIICassetteInput::AttachSoundSource(IAIISoundSource* source, double sampleRate)
{
    AIIMachineLockGuard lock(mComputer);
    mSource = source;
    mSampleRate = sampleRate;
    mStartTime = -1;
}

void AIICassetteInput::DetachSoundSource()
{
    AIIMachineLockGuard lock(mComputer);
    mSource = nullptr;
}

int32_t AIICassetteInput::GetThreshold()
{
    AIIMachineLockGuard lock(mComputer);
    return mThreshold;
}

void AIICassetteInput::SetThreshold(int32_t threshold)
{
    AIIMachineLockGuard lock(mComputer);
    mThreshold = std::clamp(threshold, 0, 127);
}

void AIICassetteInput::ResetThreshold()
{
    SetThreshold(20);
}

void AIICassetteInput::Serialize(AIIStream& stream)
{
    AIIAddressbusObserver::Serialize(stream);
    stream.WriteInt32(1);
    stream.WriteInt32(mBit);
    stream.WriteInt64(mStartTime);
    if (mSource)
        mSource->Serialize(stream);
    stream.WriteDouble(mSampleRate);
    stream.WriteInt32(mThreshold);
}

void AIICassetteInput::Deserialize(AIIStream& stream)
{
    AIIAddressbusObserver::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    int32_t bit = stream.ReadInt32();
    int64_t start = stream.ReadInt64();
    if (mSource)
        mSource->Deserialize(stream);
    double rate = stream.ReadDouble();
    int32_t threshold = stream.ReadInt32();
    if ((bit != 0 && bit != 0x80) || start < -1 || !(rate >= 0) || threshold < 0 || threshold > 127)
        ThrowStateError();
    mBit = static_cast<uint8_t>(bit);
    mStartTime = start;
    mSampleRate = rate;
    mThreshold = threshold;
}
