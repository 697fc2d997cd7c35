/*
 * Tests the one-bit sound devices of the machine: the speaker, the cassette output and the
 * cassette input. Accesses at a given machine cycle become toggle times in microseconds,
 * RenderToggles turns these into levels at a high internal rate, and averaging brings them down to
 * output samples. Most tests call these steps directly and without a thread; the last one runs the
 * real sound thread into SpeakerCapture, which has its own mutex because that thread fills it
 * while the test waits.
 */
#include "core/AIISoundGenerator.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/IAIIAudio.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

// A sink that records what reaches it.
class SpeakerCapture final : public IAIIAudio {
public:
    void PlaySamples8(unsigned count, const uint8_t* samples) override
    {
        // The sound thread calls in here while the test thread reads the results, so the vector
        // may only grow under the mutex.
        std::lock_guard<std::mutex> guard(mutex);
        this->samples.insert(this->samples.end(), samples, samples + count);
    }
    void PlaySamples16(unsigned, const int16_t*) override {}
    void BeginSound(uint64_t) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++begins;
    }
    void EndSound(uint64_t) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++ends;
        // Wakes WaitForEnd; the count is raised first, under the same mutex, so the waiter cannot
        // miss it.
        condition.notify_all();
    }
    void Flush() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++flushes;
    }
    double GetMaxChunk() override { return 4096; }
    bool IsAvailable() override { return true; }
    // Matches the empty PlaySamples16: samples delivered in 16 bits would not be recorded.
    bool CanPlay16Bit() override { return false; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

    bool WaitForEnd(int count)
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate also covers a burst that ended before the wait began. After five seconds
        // without enough ends the result is false, so a stuck thread fails the test instead of
        // hanging it.
        return condition.wait_for(guard, std::chrono::seconds(5), [&] { return ends >= count; });
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::vector<uint8_t> samples;
    int begins = 0;
    int ends = 0;
    int flushes = 0;
};

class ConstantSource final : public IAIISoundSource {
public:
    bool GetSample(uint64_t, int8_t* sample) override
    {
        *sample = value;
        return true;
    }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    int8_t value = 0;
};

// Internal sample index of a time in microseconds at the speaker's 705.6 kHz.
uint64_t SpeakerMicros(uint64_t samples)
{
    // The division rounds down: sample 100 gives 141 microseconds, not 141.7. Tests that need an
    // exact sample index therefore write the microseconds out themselves.
    return samples * 1000000 / 705600;
}

} // namespace

TEST(AIISoundGenerator, SpeakerLevelsFollowTheVolume)
{
    struct Case {
        float volume;
        uint8_t high, low;
    };
    // Levels lie around 128 at a distance of 16 times the volume: 0.5 gives 128 + 8 = 136 and 128
    // - 8 = 120. A volume of 2.0 gives the levels of 1.0, so it is capped.
    const Case cases[] = {{1.0f, 144, 112}, {0.5f, 136, 120}, {2.0f, 144, 112}};
    for (const Case& c : cases) {
        TestMachine machine;
        AIISpeakerSoundGenerator speaker(&machine);
        speaker.SetVolume(c.volume);
        KXByteBuf internal(16);
        uint64_t position = 0;
        std::vector<uint64_t> toggles;
        // Forty flips, 100 samples apart, span about 3900 samples, since nothing is rendered
        // before the first flip.
        for (uint64_t i = 1; i <= 40; ++i)
            toggles.push_back(SpeakerMicros(i * 100));
        speaker.RenderToggles(toggles, 0, position, internal);
        ASSERT_GT(internal.mLength, 3000u);
        for (uint32_t i = 0; i < internal.mLength; ++i) {
            uint8_t s = internal.mData[i];
            ASSERT_TRUE(s == c.high || s == c.low) << c.volume << ": " << int(s);
        }
    }
}

TEST(AIISoundGenerator, SpeakerFlipsWithinOneSampleCancel)
{
    TestMachine machine;
    AIISpeakerSoundGenerator speaker(&machine);
    KXByteBuf internal(16);
    uint64_t position = 0;
    // Flips at samples 0 (no sound before the first), 100, 100 again (cancels it) and 200:
    // 142 us is internal sample 100, 284 us sample 200.
    speaker.RenderToggles({0, 142, 142}, 0, position, internal);
    uint32_t afterFirst = internal.mLength;
    EXPECT_EQ(afterFirst, 100u);
    uint8_t firstLevel = internal.mData[0];
    // Position and buffer carry over from the previous call, so this one appends samples 100 to
    // 199 only.
    speaker.RenderToggles({284}, 0, position, internal);
    ASSERT_EQ(internal.mLength, 200u);
    // The pair at sample 100 cancelled: the level from 100 to 200 is the same as before.
    EXPECT_EQ(internal.mData[150], firstLevel);

    KXByteBuf output(16);
    // Sixteen internal samples make one output sample: 200 / 16 gives 12 outputs, and the 8
    // samples left over stay in the buffer for the next call.
    speaker.AverageDown(internal, output);
    EXPECT_EQ(output.mLength, 12u);
    EXPECT_EQ(internal.mLength, 8u);
    const uint8_t mixed[16] = {144, 144, 144, 144, 144, 144, 144, 144, 112, 112, 112, 112, 112, 112, 112, 113};
    EXPECT_EQ(speaker.Average(mixed, 16), 128); // 2049 / 16 = 128.06, rounded
}

TEST(AIISoundGenerator, CassetteOutputIgnoresASecondFlipInOneSample)
{
    TestMachine machine;
    AIICassetteOutput cassette(&machine);
    KXByteBuf internal(16);
    uint64_t position = 0;
    // 256 kHz internal rate: 10 samples = 39 microseconds.
    cassette.RenderToggles({39, 39, 78}, 0, position, internal);
    ASSERT_EQ(internal.mLength, 20u);
    EXPECT_EQ(static_cast<int8_t>(internal.mData[0]), -20);
    EXPECT_EQ(static_cast<int8_t>(internal.mData[9]), 20);
    EXPECT_EQ(static_cast<int8_t>(internal.mData[18]), 20);
    EXPECT_EQ(static_cast<int8_t>(internal.mData[19]), -20);
    // The burst is padded to a multiple of sixteen, here from 20 to 32, so that averaging leaves
    // no remainder. An empty buffer still receives sixteen samples.
    cassette.FinishBurst(internal);
    EXPECT_EQ(internal.mLength, 32u);
    KXByteBuf empty(16);
    cassette.FinishBurst(empty);
    EXPECT_EQ(empty.mLength, 16u);
    const uint8_t halfway[2] = {static_cast<uint8_t>(-20), 19};
    EXPECT_EQ(static_cast<int8_t>(cassette.Average(halfway, 2)), -1); // -0.5 rounds away from zero
}

TEST(AIISoundGenerator, TogglesInOneMicrosecondCountOnce)
{
    TestMachine machine;
    AIISpeakerSoundGenerator speaker(&machine);
    // 1023 cycles at 1.023 MHz are 1000 microseconds. The read and the write below both flip the
    // speaker at that same time, so one toggle is kept.
    machine.cycles = 1023;
    uint8_t value;
    speaker.Read(0xC030, value);
    speaker.Write(0xC030, 0);
    EXPECT_EQ(speaker.GetPendingToggleCount(), 1u);
    machine.cycles = 2046;
    speaker.Read(0xC030, value);
    EXPECT_EQ(speaker.GetPendingToggleCount(), 2u);
    EXPECT_TRUE(machine.realTimeCalls.empty());
    // Only in this speed mode does a toggle ask the machine for a stretch of real time; the
    // earlier toggles left the call list empty.
    machine.speedMode = 1;
    machine.cycles = 3069;
    speaker.Read(0xC030, value);
    EXPECT_EQ(machine.realTimeCalls, std::vector<double>{1.0});
    // Time going back (a restored state) drops the older flips.
    machine.cycles = 10;
    speaker.Read(0xC030, value);
    EXPECT_EQ(speaker.GetPendingToggleCount(), 1u);
}

TEST(AIISoundGenerator, CassetteInputHasHysteresis)
{
    TestMachine machine;
    AIICassetteInput input(&machine);
    ConstantSource source;
    input.AttachSoundSource(&source, 44100);
    struct Step {
        int8_t sample;
        uint8_t bit;
    };
    // The bit becomes 0x80 at -20 or below and 0 at +20 or above. In between it keeps its last
    // state, which is why 19 still reads 0x80 and -5 still reads 0.
    const Step steps[] = {{-19, 0x00}, {-20, 0x80}, {19, 0x80}, {20, 0x00}, {-5, 0x00}, {-25, 0x80}};
    for (const Step& step : steps) {
        source.value = step.sample;
        uint8_t value = 0;
        input.Read(0xC060, value);
        EXPECT_EQ(value & 0x80, step.bit) << int(step.sample);
    }
    // Thresholds are held within 0 to 127, the positive range of a signed 8-bit sample.
    input.SetThreshold(200);
    EXPECT_EQ(input.GetThreshold(), 127);
    input.SetThreshold(-5);
    EXPECT_EQ(input.GetThreshold(), 0);
    input.ResetThreshold();
    EXPECT_EQ(input.GetThreshold(), 20);
}

TEST(AIISoundGenerator, StatesRoundTripAndRefuseBadValues)
{
    TestMachine machine;
    AIISpeakerSoundGenerator speaker(&machine);
    speaker.SetVolume(0.25f);
    machine.cycles = 1023;
    speaker.Write(0xC030, 0);
    AIIStream out;
    speaker.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    AIISpeakerSoundGenerator copy(&machine);
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    copy.Deserialize(in);
    EXPECT_FLOAT_EQ(copy.GetVolume(), 0.25f);
    EXPECT_EQ(copy.GetPendingToggleCount(), 1u);

    // A toggle count larger than the bytes that follow is refused before anything is read.
    std::vector<uint8_t> huge = bytes;
    // Raises a high-order byte of the stored count, so that it claims far more toggles than the
    // stream could hold.
    huge[16] = 0x7F;
    AIIStream hugeIn(huge.data(), static_cast<int>(huge.size()));
    EXPECT_THROW(copy.Deserialize(hugeIn), KXException);

    AIICassetteInput input(&machine);
    AIIStream inputOut;
    input.Serialize(inputOut);
    std::vector<uint8_t> inputBytes = inputOut.GetContents();
    // 200 is above the limit of 127. SetThreshold would clamp it, but loading a state refuses it.
    inputBytes[inputBytes.size() - 1] = 200; // threshold
    AIIStream inputIn(inputBytes.data(), static_cast<int>(inputBytes.size()));
    EXPECT_THROW(input.Deserialize(inputIn), KXException);
}

TEST(AIISoundGeneratorThreads, SoundThreadRendersBurstsAndStopsOnReset)
{
    TestMachine machine;
    AIISpeakerSoundGenerator speaker(&machine);
    SpeakerCapture sink;
    speaker.SetAudio(&sink);
    speaker.Start();
    EXPECT_TRUE(speaker.IsThreadRunning());
    EXPECT_EQ(machine.registeredThreads, 1);
    {
        // One hold of the lock covers the whole tone, so a thread that takes the lock sees either
        // none of the flips or all twenty.
        AIIMachineLockGuard lock(&machine);
        // A 1 kHz tone of 20 flips.
        for (int i = 1; i <= 20; ++i) {
            // 512 cycles last about 0.5 ms. The 19 gaps give 9728 cycles, or 9.51 ms, which is
            // about 419 samples at 44.1 kHz.
            machine.cycles = static_cast<uint64_t>(i) * 512;
            speaker.Write(0xC030, 0);
        }
    }
    ASSERT_TRUE(sink.WaitForEnd(1));
    {
        std::lock_guard<std::mutex> guard(sink.mutex);
        EXPECT_EQ(sink.begins, 1);
        // 19 half periods of 0.5 ms at 44.1 kHz: about 418 samples.
        EXPECT_NEAR(static_cast<double>(sink.samples.size()), 418, 3);
    }
    {
        AIIMachineLockGuard lock(&machine);
        // Level 0 ends the sound thread even though the caller holds the machine lock; level 1
        // below starts a new one.
        speaker.Reset(0);
    }
    EXPECT_FALSE(speaker.IsThreadRunning());
    EXPECT_EQ(sink.flushes, 1);
    EXPECT_EQ(machine.registeredThreads, 0);
    {
        AIIMachineLockGuard lock(&machine);
        speaker.Reset(1);
    }
    EXPECT_TRUE(speaker.IsThreadRunning());
    speaker.Freeze();
    speaker.Unfreeze();
    // The sink was declared after the speaker and is destroyed before it, so the thread must have
    // ended by the close of this scope.
    speaker.Stop(false);
    EXPECT_FALSE(speaker.IsThreadRunning());
}
