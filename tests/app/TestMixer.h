#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/sound/IAudioDevice.h"
#include "app/sound/QNBAudioMixer.h"

namespace quenby::test {

// A stand-in for the sound device. It either fails to open (at once, or after a while as a
// host without sound output does), or opens and leaves rendering to the test, or renders
// small blocks on its own thread much faster than real time, as a busy device would look to
// the mixer, or does not answer (a sound server that takes the connection and never replies).
// Its mode and its reason for failing may change between tries: a device that comes back.
class FakeAudioDevice final : public IAudioDevice {
public:
    enum class Mode { Fails, FailsSlowly, Manual, Threaded, NeverAnswers };
    static constexpr std::chrono::milliseconds kSlowFailure{40};
    // Far beyond what any end may take: a test fails rather than hangs.
    static constexpr std::chrono::seconds kNoAnswer{20};

    explicit FakeAudioDevice(Mode mode) : mMode(mode) {}
    ~FakeAudioDevice() override { Close(); }

    bool Open(int, RenderFunction render, void* context, std::stop_token stop, std::string& whyNot) override
    {
        ++tries;
        const Mode mode = mMode;
        if (mode == Mode::NeverAnswers) {
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any().wait_for(lock, stop, kNoAnswer, [] { return false; });
            whyNot = "the stand-in device does not answer";
            return false;
        }
        if (mode == Mode::Fails || mode == Mode::FailsSlowly) {
            if (mode == Mode::FailsSlowly)
                std::this_thread::sleep_for(slowFailure.load());
            std::lock_guard lock(mRefusalMutex);
            whyNot = mRefusal;
            return false;
        }
        if (mode == Mode::Threaded) {
            mRunning = true;
            mThread = std::thread([this, render, context] {
                std::vector<int16_t> block(2 * 256);
                while (mRunning) {
                    render(context, block.data(), 256);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        return true;
    }
    void Close() override
    {
        mRunning = false;
        if (mThread.joinable())
            mThread.join();
    }
    bool IsLost() override { return lost; }
    void SetMode(Mode mode) { mMode = mode; }
    void SetRefusal(const std::string& whyNot)
    {
        std::lock_guard lock(mRefusalMutex);
        mRefusal = whyNot;
    }

    std::atomic<int> tries{0};
    std::atomic<bool> lost{false};
    // How long a slow failure takes.
    std::atomic<std::chrono::milliseconds> slowFailure{kSlowFailure};

private:
    std::atomic<Mode> mMode;
    std::mutex mRefusalMutex;
    std::string mRefusal = "the stand-in device refuses";
    std::atomic<bool> mRunning{false};
    std::thread mThread;
};

// A mixer over a stand-in device.
class TestMixer {
public:
    explicit TestMixer(FakeAudioDevice::Mode mode = FakeAudioDevice::Mode::Manual,
                       QNBAudioMixer::DeviceRetry retry = {})
        : TestMixer(std::make_unique<FakeAudioDevice>(mode), retry) {}

    // Renders `frames` stereo frames in blocks of `block`, delivering the queues'
    // callbacks after each block as a device with a short period would.
    std::vector<int16_t> Render(unsigned frames, unsigned block = 500)
    {
        std::vector<int16_t> output(2 * size_t(frames));
        for (unsigned done = 0; done < frames;) {
            const unsigned n = std::min(block, frames - done);
            mixer.Render(output.data() + 2 * size_t(done), n);
            mixer.WaitForCallbacks();
            done += n;
        }
        return output;
    }

    // The mixer's device, which the mixer owns.
    FakeAudioDevice& device;
    QNBAudioMixer mixer;

private:
    TestMixer(std::unique_ptr<FakeAudioDevice> owned, QNBAudioMixer::DeviceRetry retry)
        : device(*owned), mixer(std::move(owned), retry) {}
};

// One channel (0 left, 1 right) of interleaved stereo frames.
inline std::vector<int16_t> Channel(const std::vector<int16_t>& stereo, int channel)
{
    std::vector<int16_t> result;
    for (size_t i = size_t(channel); i < stereo.size(); i += 2)
        result.push_back(stereo[i]);
    return result;
}

} // namespace quenby::test
