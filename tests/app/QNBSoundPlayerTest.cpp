// The one-shot player: each of our AIFF sounds plays once from start to end, a playing one
// is not started again, Stop ends it, and a malformed or missing file plays nothing.
#include "app/sound/QNBSoundPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/sound/AIFFSound.h"
#include "platform/AppFolders.h"
#include "tests/app/TestMixer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"

using quenby::test::Channel;
using quenby::test::TestMixer;

TEST(QNBSoundPlayer, EachSoundEffectPlaysOnceFromStartToEnd)
{
    for (const char* name : {"Disk Insertion.aiff", "Disk Removal.aiff", "Move arm.aiff", "PopOn2.aiff", "PopOff2.aiff"}) {
        SCOPED_TRACE(name);
        std::string error;
        const std::optional<AIFFSound> sound = AIFFSound::Load(AppFolders::ResourcePath(name), error);
        ASSERT_TRUE(sound) << error;
        ASSERT_EQ(sound->sampleRate, 44100.0);

        TestMixer test;
        QNBSoundPlayer player(test.mixer);
        ASSERT_TRUE(player.Play(name));
        EXPECT_TRUE(player.IsPlaying(name));
        EXPECT_FALSE(player.Play(name)) << "a sound that plays is not started again";
        const size_t frames = sound->samples.size();
        const std::vector<int16_t> output = test.Render(unsigned(frames + 2000));
        EXPECT_FALSE(player.IsPlaying(name));
        // Centred: both channels carry the file's samples, then silence.
        std::vector<int16_t> expected = sound->samples;
        expected.resize(frames + 2000, 0);
        EXPECT_EQ(Channel(output, 0), expected);
        EXPECT_EQ(Channel(output, 1), expected);
        EXPECT_TRUE(player.Play(name)) << "once played out it plays again";
    }
}

TEST(QNBSoundPlayer, StopEndsTheSoundAtOnce)
{
    TestMixer test;
    QNBSoundPlayer player(test.mixer);
    ASSERT_TRUE(player.Play("Move arm.aiff"));
    const std::vector<int16_t> start = Channel(test.Render(1000), 0);
    EXPECT_TRUE(std::any_of(start.begin(), start.end(), [](int16_t s) { return s != 0; }));
    player.Stop("Move arm.aiff");
    EXPECT_FALSE(player.IsPlaying("Move arm.aiff"));
    const std::vector<int16_t> after = test.Render(1000);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
    player.Stop("Disk Removal.aiff"); // never played: nothing happens
}

TEST(QNBSoundPlayer, AMalformedOrMissingSoundIsRefused)
{
    const std::filesystem::path folder = quenby::test::TestTempDir() / "resources";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Bad.aiff") << "FORM\x7f\x7f\x7f\x7f" "AIFF" "COMM";
    const quenby::test::ScopedVariable resources("QUENBY_RESOURCES", folder.c_str());
    TestMixer test;
    QNBSoundPlayer player(test.mixer);
    EXPECT_FALSE(player.Play("Bad.aiff"));
    EXPECT_FALSE(player.Play("Bad.aiff")) << "refused again without a crash";
    EXPECT_FALSE(player.Play("Missing.aiff"));
    EXPECT_EQ(test.mixer.QueueCount(), 0u);
}
