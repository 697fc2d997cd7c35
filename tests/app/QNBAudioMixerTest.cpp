// The mixer's sound device on a host without sound output: a device that fails (at once, or
// slowly as a host without a sound server does) never holds the thread that starts a sound,
// is tried seconds apart, costs the log one line, and comes back, as does one the host took
// away, without anything made anew. The device thread's work runs under ThreadSanitizer too.
#include "app/sound/QNBAudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
        EXPECT_LT(longestStart, milliseconds(20)) << "a start waited for the device";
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

// A device the host takes away (a sound server that ends) is closed, said once, tried
// again, and plays once it opens.
TEST(QNBAudioMixerThreads, ADeviceTheHostTakesAwayIsOpenedAgain)
{
    quenby::test::SystemLogLines log;
    TestMixer test(FakeAudioDevice::Mode::Manual, {milliseconds(100), milliseconds(100), milliseconds(50)});
    OneShotEnds client;
    std::unique_ptr<QNBAudioQueue> sound = StartOneShot(test.mixer, client);
    ASSERT_TRUE(HoldsWithin([&] { return test.mixer.IsDeviceOpen(); }, milliseconds(2000)));
    test.device.SetMode(FakeAudioDevice::Mode::Fails);
    test.device.lost = true;
    ASSERT_TRUE(HoldsWithin([&] { return !test.mixer.IsDeviceOpen(); }, milliseconds(2000)));
    EXPECT_EQ(LogLinesHolding(log, "No sound output: the sound device went away.").size(), 1u);
    test.device.lost = false;
    test.device.SetMode(FakeAudioDevice::Mode::Manual);
    EXPECT_TRUE(HoldsWithin([&] { return test.mixer.IsDeviceOpen(); }, milliseconds(2000)));
    EXPECT_EQ(LogLinesHolding(log, "Sound output is back").size(), 1u);
}

// A program that never makes a sound never touches the device.
TEST(QNBAudioMixerThreads, NoSoundNoDevice)
{
    TestMixer test(FakeAudioDevice::Mode::FailsSlowly);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(test.device.tries, 0);
}
