// The mixer's sound device on a host without sound output: a device that fails (at once, or
// slowly as a host without a sound server does) never holds the thread that starts a sound,
// is tried seconds apart, costs the log a line as sound goes and one as it comes back, as a
// device the host took away does, without anything made anew; a try that gets no answer
// never holds the mixer's end. The device thread's work runs under ThreadSanitizer too.
#include "app/sound/QNBAudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/sound/QNBAudioQueue.h"
#include "tests/app/TestMixer.h"
#include "tests/support/SystemLogLines.h"

using quenby::test::FakeAudioDevice;
using quenby::test::TestMixer;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A one-shot sound's client: counts the ends of its sounds.
class OneShotEnds final : public IAudioQueueClient {
public:
    void BufferDone(QNBAudioQueue&, QNBAudioQueueBuffer&) override {}
    void RunningChanged(QNBAudioQueue&, bool running) override
    {
        if (!running)
            ++ended;
    }
    std::atomic<int> ended{0};
};

// A tenth of a second of sound, started and left to play out, as the sound player does.
std::unique_ptr<QNBAudioQueue> StartOneShot(QNBAudioMixer& mixer, IAudioQueueClient& client)
{
    std::unique_ptr<QNBAudioQueue> queue = QNBAudioQueue::Create(mixer, {44100.0, 16}, client);
    if (!queue)
        return nullptr;
    QNBAudioQueueBuffer* buffer = queue->AllocateBuffer(2 * 4410);
    if (!buffer)
        return nullptr;
    std::fill(buffer->data, buffer->data + buffer->capacity, uint8_t(0x11));
    buffer->byteSize = buffer->capacity;
    queue->Enqueue(*buffer);
    queue->Start();
    queue->Stop(false);
    return queue;
}

bool HoldsWithin(const std::function<bool()>& condition, milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

std::vector<std::string> LogLinesHolding(quenby::test::SystemLogLines& log, const std::string& part)
{
    std::vector<std::string> found;
    for (const std::string& line : log.Lines())
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

} // namespace

// Sounds started one after another for a second and a half, as a drive at maximum speed
// starts them: none waits for the device, the device is tried once (the next try is
// seconds away), every sound runs its course in silence, and the log says it once.
TEST(QNBAudioMixerThreads, AFailingDeviceNeverHoldsASoundsStartAndIsTriedSecondsApart)
{
    for (const FakeAudioDevice::Mode mode : {FakeAudioDevice::Mode::Fails, FakeAudioDevice::Mode::FailsSlowly}) {
        SCOPED_TRACE(mode == FakeAudioDevice::Mode::Fails ? "fails at once" : "fails slowly");
        quenby::test::SystemLogLines log;
        TestMixer test(mode);
        // A failure slow enough that a start waiting for it stands out from a start on a
        // busy machine.
        test.device.slowFailure = milliseconds(500);
        OneShotEnds client;
        std::vector<std::unique_ptr<QNBAudioQueue>> sounds;
        Clock::duration longestStart{};
        const auto end = Clock::now() + milliseconds(1500);
        while (Clock::now() < end) {
            const auto started = Clock::now();
            sounds.push_back(StartOneShot(test.mixer, client));
            longestStart = std::max(longestStart, Clock::now() - started);
            ASSERT_TRUE(sounds.back());
            std::this_thread::sleep_for(milliseconds(20));
        }
        EXPECT_LT(longestStart, milliseconds(250)) << "a start waited for the device";
        EXPECT_EQ(test.device.tries, 1);
        EXPECT_FALSE(test.mixer.IsDeviceOpen());
        EXPECT_TRUE(HoldsWithin([&] { return client.ended == int(sounds.size()); }, milliseconds(3000)))
            << client.ended << " of " << sounds.size() << " sounds ended";
        const std::vector<std::string> lines = LogLinesHolding(log, "sound");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "No sound output: the stand-in device refuses. Quenby goes on without sound and tries the "
                            "sound device again every 30 seconds at most; sound comes back once it opens.");
        sounds.clear();
    }
}

// Tries come at doubling waits; a device that opens at last plays the queues that were
// there all along, and the log says so once.
TEST(QNBAudioMixerThreads, ADeviceThatOpensLaterBringsTheSoundBack)
{
    quenby::test::SystemLogLines log;
    TestMixer test(FakeAudioDevice::Mode::FailsSlowly, {milliseconds(50), milliseconds(200), milliseconds(2000)});
    OneShotEnds client;
    const std::unique_ptr<QNBAudioQueue> sound = StartOneShot(test.mixer, client);
    std::this_thread::sleep_for(milliseconds(1000));
    // At 0, 50, 150, 350, 550, 750 and 950 ms, each try taking its 40 ms.
    EXPECT_GE(test.device.tries, 4);
    EXPECT_LE(test.device.tries, 7);
    EXPECT_EQ(LogLinesHolding(log, "sound").size(), 1u) << "the same reason, said once";

    EXPECT_TRUE(HoldsWithin([&] { return client.ended == 1; }, milliseconds(2000))) << "played out in silence";
    // A sink made while there was no device, as a machine's speaker is.
    std::unique_ptr<QNBAudioQueue> sink = QNBAudioQueue::Create(test.mixer, {44100.0, 16}, client);
    QNBAudioQueueBuffer* buffer = sink->AllocateBuffer(2 * 4410);
    ASSERT_TRUE(buffer);
    sink->Start();
    test.device.SetMode(FakeAudioDevice::Mode::Manual);
    ASSERT_TRUE(HoldsWithin([&] { return test.mixer.IsDeviceOpen(); }, milliseconds(2000)));
    std::fill(buffer->data, buffer->data + buffer->capacity, uint8_t(0x11));
    buffer->byteSize = buffer->capacity;
    ASSERT_TRUE(sink->Enqueue(*buffer));
    const std::vector<int16_t> heard = test.Render(4410);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](int16_t s) { return s == 0x1111; }))
        << "the sink made before the device opened is heard";
    const std::vector<std::string> back = LogLinesHolding(log, "Sound output is back");
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(LogLinesHolding(log, "sound").size(), 2u);
}

// However many tries an outage takes and whatever each of them says, the log hears one line
// as sound goes, with the reason of the try that found it gone, and one as it comes back: a
// device that does not open at first, and one the host takes away twice (a sound server that
// ends), whose tries then fail for other reasons until it opens again.
TEST(QNBAudioMixerThreads, EachSoundOutageIsOneLineAsItBeginsAndOneAsItEnds)
{
    const struct {
        const char* what;
        bool opensAtFirst;
        int outages;
        const char* firstReason;
    } cases[] = {
        {"a device that does not open at first", false, 1, "the stand-in device refuses"},
        {"a device the host takes away twice", true, 2, "the sound device went away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quenby::test::SystemLogLines log;
        TestMixer test(c.opensAtFirst ? FakeAudioDevice::Mode::Manual : FakeAudioDevice::Mode::Fails,
                       {milliseconds(50), milliseconds(2000), milliseconds(50)});
        OneShotEnds client;
        const std::unique_ptr<QNBAudioQueue> sound = StartOneShot(test.mixer, client);
        std::vector<std::string> expected;
        for (int outage = 0; outage < c.outages; ++outage) {
            if (c.opensAtFirst || outage > 0) {
                ASSERT_TRUE(HoldsWithin([&] { return test.mixer.IsDeviceOpen(); }, milliseconds(5000)));
                test.device.SetMode(FakeAudioDevice::Mode::Fails);
                test.device.lost = true;
                ASSERT_TRUE(HoldsWithin([&] { return !test.mixer.IsDeviceOpen(); }, milliseconds(5000)));
            }
            // Tries that fail, each for another reason than the one before.
            ASSERT_TRUE(test.mixer.WaitForDeviceTries(test.device.tries + 1, milliseconds(5000)));
            test.device.SetRefusal("the stand-in device is busy");
            test.device.SetMode(FakeAudioDevice::Mode::FailsSlowly);
            ASSERT_TRUE(test.mixer.WaitForDeviceTries(test.device.tries + 2, milliseconds(5000)));
            test.device.SetRefusal("the stand-in device refuses");
            test.device.lost = false;
            test.device.SetMode(FakeAudioDevice::Mode::Manual);
            ASSERT_TRUE(HoldsWithin([&] { return test.mixer.IsDeviceOpen(); }, milliseconds(5000)));
            expected.push_back(std::string("No sound output: ") + c.firstReason +
                               ". Quenby goes on without sound and tries the sound device again every 2 seconds "
                               "at most; sound comes back once it opens.");
            expected.push_back("Sound output is back: the sound device opened.");
        }
        EXPECT_EQ(LogLinesHolding(log, "ound output"), expected);
    }
}

// A sound server that takes the connection and never answers holds the device's open. The
// mixer's end (the application's, at its exit) stops that try and returns at once, and
// the log hears nothing of a try it stopped.
TEST(QNBAudioMixerThreads, TheEndStopsATryThatGetsNoAnswer)
{
    quenby::test::SystemLogLines log;
    std::optional<TestMixer> test(std::in_place, FakeAudioDevice::Mode::NeverAnswers);
    OneShotEnds client;
    std::unique_ptr<QNBAudioQueue> sound = StartOneShot(test->mixer, client);
    ASSERT_TRUE(HoldsWithin([&] { return test->device.tries == 1; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(200));
    sound.reset();
    const auto ending = Clock::now();
    test.reset();
    EXPECT_LT(Clock::now() - ending, milliseconds(3000)) << "the end waited for the device";
    EXPECT_TRUE(LogLinesHolding(log, "sound").empty()) << LogLinesHolding(log, "sound").front();
}

// A program that never makes a sound never touches the device.
TEST(QNBAudioMixerThreads, NoSoundNoDevice)
{
    TestMixer test(FakeAudioDevice::Mode::FailsSlowly);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(test.device.tries, 0);
}
