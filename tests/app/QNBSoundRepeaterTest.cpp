// The looping player: passes follow the owner's answers, a second Play leaves the first
// alone, failures leave no queue behind, and detaching or destroying stops at once.
#include "app/sound/QNBSoundRepeater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppFolders.h"
#include "tests/app/TestMixer.h"
#include "tests/support/TestFiles.h"

using quenby::test::Channel;
using quenby::test::TestMixer;

namespace {

constexpr unsigned kFrames = 300;

// Answers from a script, then false; counts the questions.
class ScriptedOwner final : public ISoundRepeaterOwner {
public:
    explicit ScriptedOwner(std::deque<bool> answers = {}) : mAnswers(std::move(answers)) {}
    bool ShouldRepeatSound(ISoundRepeater*) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++asked;
        if (mAnswers.empty())
            return always;
        const bool answer = mAnswers.front();
        mAnswers.pop_front();
        return answer;
    }
    std::atomic<int> asked{0};
    std::atomic<bool> always{false};

private:
    std::mutex mMutex;
    std::deque<bool> mAnswers;
};

std::vector<int16_t> Loop()
{
    std::vector<int16_t> samples(kFrames);
    for (unsigned i = 0; i < kFrames; ++i)
        samples[i] = int16_t(100 + i * 37);
    return samples;
}

std::string WriteSamples(const std::string& name, const std::vector<int16_t>& samples)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    return quenby::test::WriteFile(name, std::vector<uint8_t>(bytes, bytes + 2 * samples.size())).string();
}

// How many whole passes of the loop, back to back from the start, the output holds; the
// rest must be silence.
int Passes(const std::vector<int16_t>& output)
{
    const std::vector<int16_t> left = Channel(output, 0), loop = Loop();
    size_t i = 0;
    int passes = 0;
    while (i + kFrames <= left.size() && std::equal(loop.begin(), loop.end(), left.begin() + ptrdiff_t(i))) {
        i += kFrames;
        ++passes;
    }
    for (; i < left.size(); ++i)
        if (left[i] != 0)
            return -1;
    return passes;
}

} // namespace

TEST(QNBSoundRepeater, EachYesOfTheOwnerPlaysOneMorePass)
{
    const std::string path = WriteSamples("loop.raw", Loop());
    struct Case {
        std::deque<bool> answers;
        int passes;
    };
    for (const Case& c : {Case{{false}, 1}, Case{{true, false}, 2}, Case{{true, true, true, false}, 4}}) {
        SCOPED_TRACE(c.passes);
        TestMixer test;
        ScriptedOwner owner(c.answers);
        QNBSoundRepeater repeater(&owner, test.mixer);
        ASSERT_TRUE(repeater.Play(path, 16, 44100.0));
        // One pass per block, the owner answering between blocks.
        EXPECT_EQ(Passes(test.Render(8 * kFrames, kFrames)), c.passes);
        EXPECT_EQ(owner.asked, c.passes);
        EXPECT_EQ(test.mixer.QueueCount(), 0u) << "the declined sound's queue is gone";
        EXPECT_TRUE(repeater.Play(path, 16, 44100.0)) << "a declined sound starts again";
    }
}

TEST(QNBSoundRepeater, ASecondPlayIsRefusedAndLeavesTheFirstPlaying)
{
    const std::string path = WriteSamples("loop.raw", Loop());
    TestMixer test;
    ScriptedOwner owner({true, false});
    QNBSoundRepeater repeater(&owner, test.mixer);
    ASSERT_TRUE(repeater.Play(path, 16, 44100.0));
    EXPECT_FALSE(repeater.Play(path, 16, 44100.0));
    EXPECT_FALSE(repeater.Play(path, 8, 22050.0));
    EXPECT_EQ(test.mixer.QueueCount(), 1u);
    EXPECT_EQ(Passes(test.Render(4 * kFrames, kFrames)), 2);
}

TEST(QNBSoundRepeater, AFailedPlayLeavesNoQueue)
{
    const std::string loop = WriteSamples("loop.raw", Loop());
    const std::string empty = WriteSamples("empty.raw", {});
    struct Case {
        const char* name;
        std::string path;
        int bits;
        double rate;
    };
    for (const Case& c : {Case{"missing file", loop + ".missing", 16, 44100.0}, Case{"empty file", empty, 16, 44100.0},
                          Case{"12 bits", loop, 12, 44100.0}, Case{"no rate", loop, 16, 0.0}}) {
        SCOPED_TRACE(c.name);
        TestMixer test;
        ScriptedOwner owner;
        QNBSoundRepeater repeater(&owner, test.mixer);
        EXPECT_FALSE(repeater.Play(c.path, c.bits, c.rate));
        EXPECT_EQ(test.mixer.QueueCount(), 0u);
        EXPECT_TRUE(repeater.Play(loop, 16, 44100.0)) << "the repeater is idle again";
    }
}

// Without a sound device the loop still takes its course, in silence and at the device's
// pace: its owner is asked after each pass, and a no ends it.
TEST(QNBSoundRepeater, WithoutADeviceTheLoopRunsItsPassesInSilence)
{
    const std::string path = WriteSamples("loop.raw", Loop());
    TestMixer noDevice(quenby::test::FakeAudioDevice::Mode::Fails);
    ScriptedOwner owner({true, true, false});
    QNBSoundRepeater repeater(&owner, noDevice.mixer);
    ASSERT_TRUE(repeater.Play(path, 16, 44100.0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (owner.asked < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(owner.asked, 3);
    noDevice.mixer.WaitForCallbacks();
    EXPECT_TRUE(repeater.Play(path, 16, 44100.0)) << "the declined loop has ended";
    EXPECT_FALSE(noDevice.mixer.IsDeviceOpen());
}

TEST(QNBSoundRepeater, DetachingTheOwnerOrDestroyingStopsAtOnce)
{
    const std::string path = WriteSamples("loop.raw", Loop());
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "owner detached");
        TestMixer test;
        ScriptedOwner owner;
        owner.always = true;
        auto repeater = std::make_unique<QNBSoundRepeater>(&owner, test.mixer);
        ASSERT_TRUE(repeater->Play(path, 16, 44100.0));
        EXPECT_EQ(Passes(test.Render(3 * kFrames, kFrames)), 3);
        if (destroy)
            repeater.reset();
        else
            repeater->DetachOwner();
        const int asked = owner.asked;
        EXPECT_EQ(test.mixer.QueueCount(), 0u);
        EXPECT_EQ(Passes(test.Render(3 * kFrames, kFrames)), 0);
        EXPECT_EQ(owner.asked, asked) << "never asked again";
    }
}

TEST(QNBSoundRepeater, StopEndsThePassAtOnce)
{
    const std::string path = WriteSamples("loop.raw", Loop());
    TestMixer test;
    ScriptedOwner owner;
    owner.always = true;
    QNBSoundRepeater repeater(&owner, test.mixer);
    ASSERT_TRUE(repeater.Play(path, 16, 44100.0));
    const std::vector<int16_t> half = Channel(test.Render(kFrames / 2), 0), loop = Loop();
    EXPECT_EQ(half, std::vector<int16_t>(loop.begin(), loop.begin() + kFrames / 2));
    repeater.Stop();
    EXPECT_EQ(Passes(test.Render(2 * kFrames)), 0);
    repeater.Stop(); // nothing plays: nothing happens
}

TEST(QNBSoundRepeater, TheDrivesLoopPlaysFromTheResourcesAtTheGivenRate)
{
    TestMixer test;
    ScriptedOwner owner({true, false});
    QNBSoundRepeater repeater(&owner, test.mixer);
    ISoundRepeater& loop = repeater;
    loop.Play("Disk Rotation.raw", 44100.0);
    std::ifstream file(AppFolders::ResourcePath("Disk Rotation.raw"), std::ios::binary | std::ios::ate);
    ASSERT_TRUE(file) << "the synthesised sound is staged with the resources";
    const unsigned frames = unsigned(file.tellg()) / 2;
    ASSERT_GT(frames, 0u);
    const std::vector<int16_t> left = Channel(test.Render(3 * frames, frames), 0);
    auto sounding = [&](size_t from, size_t to) {
        return std::any_of(left.begin() + ptrdiff_t(from), left.begin() + ptrdiff_t(to), [](int16_t s) { return s != 0; });
    };
    EXPECT_TRUE(sounding(0, frames));
    EXPECT_TRUE(sounding(frames, 2 * frames));
    EXPECT_FALSE(sounding(2 * frames, 3 * frames)) << "the owner declined the third pass";
}
