// The host sound sink: what reaches the device for the sound thread's calls, with the ring's
// drop rules, flush and restart; the Mockingboard's six outputs; and the bell of a real
// II Plus played through SDL's disk driver and measured.
#include "app/sound/QNBSpeakerImplementer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/sound/MockingboardOutputs.h"
#include "app/sound/QNBAudioMixer.h"
#include "app/sound/SDLAudioDevice.h"
#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "platform/AppFolders.h"
#include "tests/app/TestMixer.h"
#include "tests/app/TonePitch.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SystemLogLines.h"

using quenby::test::Channel;
using quenby::test::FakeAudioDevice;
using quenby::test::TestMixer;

namespace {

constexpr int kCentre = 0;
constexpr uint32_t kBuffer8 = 4410; // a tenth of a second of 8-bit samples at 44.1 kHz

// Distinct 8-bit samples that never hit the centre value 128, so the device's silence (0)
// never looks like one of them.
std::vector<uint8_t> Pattern(size_t count, int seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(1 + (i * 7 + size_t(seed) * 13) % 127);
    return bytes;
}

std::vector<uint8_t> SpeakerConcat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t count)
{
    return {bytes.end() - ptrdiff_t(count), bytes.end()};
}

// The 8-bit samples that a centred sink put on the device, silence left out; both
// channels must carry the same.
std::vector<uint8_t> Heard(const std::vector<int16_t>& stereo)
{
    std::vector<uint8_t> heard;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        EXPECT_EQ(stereo[i], stereo[i + 1]) << "frame " << i / 2;
        if (stereo[i] != 0)
            heard.push_back(uint8_t(stereo[i] / 256 + 128));
    }
    return heard;
}

void SpeakerPlay(QNBSpeakerImplementer& sink, const std::vector<uint8_t>& bytes)
{
    sink.PlaySamples8(unsigned(bytes.size()), bytes.data());
}

struct DropCase {
    const char* name;
    std::function<std::vector<uint8_t>(QNBSpeakerImplementer&)> play; // returns what must be heard
};

} // namespace

TEST(QNBSpeakerImplementer, WhatIsHeardFollowsTheRingsDropRules)
{
    const std::vector<DropCase> cases = {
        {"samples before BeginSound are dropped",
         [](QNBSpeakerImplementer& sink) {
             SpeakerPlay(sink, Pattern(100, 1));
             sink.BeginSound(0);
             SpeakerPlay(sink, Pattern(50, 2));
             return Pattern(50, 2);
         }},
        {"samples after EndSound are dropped",
         [](QNBSpeakerImplementer& sink) {
             sink.BeginSound(0);
             SpeakerPlay(sink, Pattern(100, 1));
             sink.EndSound(0);
             SpeakerPlay(sink, Pattern(100, 2));
             return Pattern(100, 1);
         }},
        {"with all three buffers queued, blocks wait in the ring; one larger than its room keeps its end",
         [](QNBSpeakerImplementer& sink) {
             sink.BeginSound(0);
             const auto first = Pattern(2 * kBuffer8, 1); // buffers 0 and 1
             const auto second = Pattern(kBuffer8, 2);    // buffer 2
             const auto a = Pattern(8000, 3);             // waits in the ring
             const auto b = Pattern(5000, 4);             // only 3000 bytes of room left
             for (const auto* block : {&first, &second, &a, &b})
                 SpeakerPlay(sink, *block);
             return SpeakerConcat({first, second, a, Tail(b, QNBSpeakerImplementer::kRingBytes - 8000)});
         }},
        {"a block larger than the whole ring keeps its last ring's worth",
         [](QNBSpeakerImplementer& sink) {
             sink.BeginSound(0);
             const auto big = Pattern(30000, 5);
             SpeakerPlay(sink, big);
             return Tail(big, QNBSpeakerImplementer::kRingBytes);
         }},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestMixer test;
        QNBSpeakerImplementer sink(8, kCentre, 44100.0, test.mixer);
        ASSERT_TRUE(sink.HasQueue());
        const std::vector<uint8_t> expected = c.play(sink);
        EXPECT_EQ(Heard(test.Render(40000)), expected);
    }
}

TEST(QNBSpeakerImplementer, FlushDropsTheQueuedSoundAndTheNextSoundPlays)
{
    TestMixer test;
    QNBSpeakerImplementer sink(8, kCentre, 44100.0, test.mixer);
    sink.BeginSound(0);
    const auto before = Pattern(11000, 1);
    SpeakerPlay(sink, before);
    SpeakerPlay(sink, Pattern(5000, 2)); // in the ring
    const std::vector<uint8_t> started = Heard(test.Render(1000));
    sink.Flush();
    test.mixer.WaitForCallbacks();
    EXPECT_TRUE(Heard(test.Render(20000)).empty()) << "nothing of the flushed sound remains";

    SpeakerPlay(sink, Pattern(100, 3)); // dropped: a flush ends the sound
    sink.BeginSound(0);
    const auto after = Pattern(3000, 4);
    SpeakerPlay(sink, after);
    EXPECT_EQ(started, std::vector<uint8_t>(before.begin(), before.begin() + 1000));
    EXPECT_EQ(Heard(test.Render(10000)), after);
}

TEST(QNBSpeakerImplementer, AStoppedQueueStartsAgainWithTheNextSamples)
{
    // A callback finding the ring empty frees its buffer; the sound's end stops the queue
    // once it has played out; the next sound refills a free buffer and starts it again.
    TestMixer test;
    QNBSpeakerImplementer sink(8, kCentre, 44100.0, test.mixer);
    const auto first = Pattern(1000, 1);
    sink.BeginSound(0);
    SpeakerPlay(sink, first);
    EXPECT_EQ(Heard(test.Render(3000)), first);
    sink.EndSound(0);
    test.Render(3000);

    const auto second = Pattern(2000, 2);
    sink.BeginSound(0);
    SpeakerPlay(sink, second);
    EXPECT_EQ(Heard(test.Render(5000)), second);

    // Samples arriving while the queue still plays out its end start it again as well.
    const auto third = Pattern(600, 3), fourth = Pattern(700, 4);
    sink.BeginSound(0);
    SpeakerPlay(sink, third);
    sink.EndSound(0);
    sink.BeginSound(0);
    SpeakerPlay(sink, fourth);
    EXPECT_EQ(Heard(test.Render(5000)), SpeakerConcat({third, fourth}));
}

TEST(QNBSpeakerImplementer, SixteenBitSamplesArePannedByKind)
{
    struct PanCase {
        int kind;
        int left, right; // gain in the channel, 0 or 1
    };
    const std::vector<int16_t> samples = {1000, -2000, 32767, -32768, 5};
    for (const PanCase c : {PanCase{1, 1, 0}, PanCase{2, 0, 1}, PanCase{0, 1, 1}, PanCase{9, 1, 1}}) {
        SCOPED_TRACE(c.kind);
        TestMixer test;
        QNBSpeakerImplementer sink(16, c.kind, 44100.0, test.mixer);
        sink.BeginSound(0);
        sink.PlaySamples16(unsigned(samples.size()), samples.data());
        const std::vector<int16_t> output = test.Render(unsigned(samples.size()));
        std::vector<int16_t> expectedLeft, expectedRight;
        for (int16_t s : samples) {
            expectedLeft.push_back(int16_t(s * c.left));
            expectedRight.push_back(int16_t(s * c.right));
        }
        EXPECT_EQ(Channel(output, 0), expectedLeft);
        EXPECT_EQ(Channel(output, 1), expectedRight);
    }
}

// A host without sound output: the sink plays into silence, at the device's pace, what the
// machine gives it meanwhile; once a device opens, without anything made anew, the next
// sound is heard, and nothing of the silent time comes late.
TEST(QNBSpeakerImplementer, WithoutADeviceTheSinkPlaysIntoSilenceAndIsHeardOnceOneOpens)
{
    TestMixer test(FakeAudioDevice::Mode::Fails, {std::chrono::milliseconds(100), std::chrono::milliseconds(200)});
    QNBSpeakerImplementer sink(8, kCentre, 44100.0, test.mixer);
    ASSERT_TRUE(sink.HasQueue());
    ASSERT_TRUE(test.mixer.WaitForDeviceTries(1, std::chrono::seconds(5)));
    EXPECT_FALSE(test.mixer.IsDeviceOpen());
    sink.BeginSound(0);
    // More than the ring and the buffers hold: the sound thread's later blocks find room.
    for (int block = 0; block < 6; ++block) {
        SpeakerPlay(sink, Pattern(kBuffer8, 1 + block));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    test.device.SetMode(FakeAudioDevice::Mode::Manual);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!test.mixer.IsDeviceOpen() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(test.mixer.IsDeviceOpen());
    const auto after = Pattern(kBuffer8, 9);
    SpeakerPlay(sink, after);
    EXPECT_EQ(Heard(test.Render(3 * kBuffer8)), after);
}

TEST(QNBSpeakerImplementer, AnSDLDeviceThatCannotOpenLeavesASinkPlayingIntoSilence)
{
    const quenby::test::ScopedVariable driver("SDL_AUDIODRIVER", "no-such-driver");
    quenby::test::SystemLogLines log;
    {
        // Tried by the application's check program, whose reason the log hears.
        QNBAudioMixer mixer(std::make_unique<SDLAudioDevice>(QUENBY_SOUND_CHECK));
        QNBSpeakerImplementer sink(8, kCentre, 44100.0, mixer);
        EXPECT_TRUE(sink.HasQueue());
        ASSERT_TRUE(mixer.WaitForDeviceTries(1, std::chrono::seconds(5)));
        EXPECT_FALSE(mixer.IsDeviceOpen());
        sink.BeginSound(0);
        SpeakerPlay(sink, Pattern(1000, 1));
        sink.Flush();
    }
    // Said once, in words, with SDL's reason.
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("No sound output: SDL's sound output cannot start ("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("sound comes back once it opens"), std::string::npos) << lines[0];
}

TEST(QNBSpeakerImplementer, TheSavedStateIsAVersionOnly)
{
    TestMixer test;
    QNBSpeakerImplementer sink(8, kCentre, 44100.0, test.mixer);
    AIIStream out;
    sink.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();
    AIIStream version;
    version.WriteInt32(1);
    EXPECT_EQ(bytes, version.GetContents());

    AIIStream in(bytes.data(), int(bytes.size()));
    sink.Deserialize(in);
    EXPECT_EQ(in.GetRemaining(), 0);
}

TEST(QNBSpeakerImplementer, ASinkDeletedWhilePlayingLeavesTheMixerAtOnce)
{
    TestMixer test;
    auto sink = std::make_unique<QNBSpeakerImplementer>(8, kCentre, 44100.0, test.mixer);
    sink->BeginSound(0);
    SpeakerPlay(*sink, Pattern(11000, 1));
    EXPECT_FALSE(Heard(test.Render(1000)).empty());
    sink.reset();
    EXPECT_EQ(test.mixer.QueueCount(), 0u);
    EXPECT_TRUE(Heard(test.Render(5000)).empty());
}

TEST(MockingboardOutputs, ASoundCardTakesSixPannedOutputsAndItsDetachDeletesThem)
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(4, 15); // the Mockingboard
    prefs.SetDefaultROMPath(DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));

    TestMixer test(FakeAudioDevice::Mode::Threaded);
    EXPECT_FALSE(CreateMockingboardOutputs(*computer, 5, test.mixer)) << "an empty slot";
    EXPECT_EQ(test.mixer.QueueCount(), 0u) << "the refused outputs are gone";

    ASSERT_TRUE(CreateMockingboardOutputs(*computer, 4, test.mixer));
    EXPECT_EQ(test.mixer.QueueCount(), 6u);
    computer->DetachSlotDevices(4);
    EXPECT_EQ(test.mixer.QueueCount(), 0u);
}

// Control-G echoed by the monitor rings its bell; echoed through the 80-column card's own
// firmware (which may not call the monitor, as Pascal runs without it), the card's bell.
TEST(QNBSpeakerImplementerTiming, ControlGOnAnApplePlusSoundsTheBellOnTheDevice)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    const struct {
        const char* what;
        bool eightyColumnCard;
        double hz; // 1,023 kHz over the cycles of one period
    } cases[] = {
        {"the monitor's bell", false, 943.0},
        {"the 80-column card's own bell", true, 1013.0},
    };
    for (const auto& c : cases) {
        // The test main chose SDL's dummy driver; the disk driver writes what it plays.
        const std::filesystem::path capture = quenby::test::TestTempDir() / (std::string(c.what) + ".raw");
        const quenby::test::ScopedVariable driver("SDL_AUDIODRIVER", "disk");
        const quenby::test::ScopedVariable file("SDL_DISKAUDIOFILE", capture.c_str());
        {
            // Opened once the application's check program opened it.
            QNBAudioMixer mixer(std::make_unique<SDLAudioDevice>(QUENBY_SOUND_CHECK));
            // Made before the machine, so that it goes after the machine's sound thread.
            QNBSpeakerImplementer speaker(AIIPrefs::SpeakerBitsPerSample, kCentre, AIIPrefs::SpeakerSampleRate,
                                          mixer);
            ASSERT_TRUE(speaker.HasQueue()) << "SDL's disk driver did not open";
            AIICardFirmware::SetExtraFolder("");
            AIIPrefs prefs(1);
            for (int slot = 1; slot < 8; ++slot)
                prefs.SetSlotContents(slot, AIICardEmpty);
            if (c.eightyColumnCard)
                prefs.SetSlotContents(3, AIICard80Column);
            prefs.SetUseSpecificROM(true);
            prefs.SetROMPath(rom.c_str());
            prefs.SetDefaultROMPath(DefaultROMPath().c_str());
            std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
            computer->SetSlowDownWhenIdle(false);
            computer->SwitchOn();
            computer->SetSpeedMode(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.eightyColumnCard) {
                for (char key : std::string("PR#3\r"))
                    ASSERT_TRUE(computer->GetKeyboardFeed()->EnterCharacter(uint8_t(key)));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ASSERT_TRUE(computer->IsShowing80ColumnVideo()) << c.what;
            }
            computer->SetSpeedMode(0);
            computer->SetSpeakerAudio(&speaker);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(computer->GetKeyboardFeed()->EnterCharacter(7));
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            computer->SwitchOff();
            computer->SetSpeakerAudio(nullptr);
        } // closing the device finishes the file

        // Interleaved stereo 16-bit frames at 44.1 kHz; the bell is the only sound, so the
        // left channel's sign changes give its pitch.
        const std::vector<int16_t> left = Channel(quenby::test::ReadCapturedSamples(capture), 0);
        ASSERT_GT(left.size(), 44100u) << c.what << ": the device played less than a second";
        int crossings = 0;
        const double hz = quenby::test::TonePitch(left, 44100.0, crossings);
        ASSERT_GT(crossings, 20) << c.what << ": no tone among " << left.size() << " frames";
        EXPECT_NEAR(hz, c.hz, c.hz / 20) << c.what << ", " << crossings << " crossings";
        // A tenth of a second: a crossing each half period.
        EXPECT_NEAR(crossings, c.hz * 0.2, c.hz * 0.2 / 5) << c.what;
    }
}
