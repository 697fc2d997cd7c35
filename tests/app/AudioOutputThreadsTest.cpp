// Sinks, loops and one-shot sounds made, played, stopped and deleted from several threads
// while a device renders on its own thread: nothing may crash, race (this suite also runs
// under ThreadSanitizer) or ask an owner after it was detached.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "app/sound/QNBSoundPlayer.h"
#include "app/sound/QNBSoundRepeater.h"
#include "app/sound/QNBSpeakerImplementer.h"
#include "tests/app/TestMixer.h"
#include "tests/support/TestFiles.h"

using quenby::test::FakeAudioDevice;
using quenby::test::TestMixer;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(1500);

// Answers at random; counts questions that came after the repeater let it go.
class RandomOwner final : public ISoundRepeaterOwner {
public:
    bool ShouldRepeatSound(ISoundRepeater*) override
    {
        if (detached)
            ++askedAfterDetach;
        return ++asked % 3 != 0;
    }
    std::atomic<bool> detached{false};
    std::atomic<int> asked{0};
    std::atomic<int> askedAfterDetach{0};
};

void PlaySink(TestMixer& test, std::mt19937& random)
{
    const int bits = random() % 2 ? 8 : 16;
    auto sink = std::make_unique<QNBSpeakerImplementer>(bits, int(random() % 3), 44100.0, test.mixer);
    std::vector<int16_t> samples(random() % 6000 + 1, 0x0123);
    for (int block = 0, blocks = int(random() % 6); block < blocks; ++block) {
        sink->BeginSound(0);
        if (bits == 8)
            sink->PlaySamples8(unsigned(samples.size()), reinterpret_cast<const uint8_t*>(samples.data()));
        else
            sink->PlaySamples16(unsigned(samples.size()), samples.data());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        switch (random() % 3) {
        case 0: sink->EndSound(0); break;
        case 1: sink->Flush(); break;
        default: break; // deleted while it plays
        }
    }
    sink.reset();
}

void PlayLoop(TestMixer& test, std::mt19937& random, const std::string& path)
{
    RandomOwner owner;
    auto repeater = std::make_unique<QNBSoundRepeater>(&owner, test.mixer);
    for (int round = 0, rounds = int(random() % 4); round < rounds; ++round) {
        repeater->Play(path, 16, 44100.0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        if (random() % 2)
            repeater->Stop();
    }
    if (random() % 2)
        repeater->DetachOwner();
    else
        repeater.reset();
    owner.detached = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    repeater.reset();
    EXPECT_EQ(owner.askedAfterDetach, 0);
}

} // namespace

TEST(AudioOutputThreads, SinksLoopsAndSoundsComeAndGoWhileTheDeviceRenders)
{
    // A loop of a few milliseconds, so that its owner is asked often.
    const std::string loop = quenby::test::WriteFile("short.raw", std::vector<uint8_t>(400, 0x04)).string();

    TestMixer test(FakeAudioDevice::Mode::Threaded);
    QNBSoundPlayer player(test.mixer);
    std::atomic<int> rounds{0};
    const auto end = Clock::now() + kRunTime;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random{unsigned(t)};
            while (Clock::now() < end) {
                PlaySink(test, random);
                ++rounds;
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random{unsigned(100 + t)};
            while (Clock::now() < end) {
                PlayLoop(test, random, loop);
                ++rounds;
            }
        });
    threads.emplace_back([&] {
        std::mt19937 random(7);
        const char* names[] = {"Move arm.aiff", "Disk Insertion.aiff", "PopOn2.aiff"};
        while (Clock::now() < end) {
            const char* name = names[random() % 3];
            player.Play(name);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (random() % 2)
                player.Stop(name);
            ++rounds;
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(rounds, 20);
    player.Stop("Move arm.aiff");
    player.Stop("Disk Insertion.aiff");
    player.Stop("PopOn2.aiff");
}
