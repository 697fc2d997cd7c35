// The sound output's cost on the device's thread: one block of 1024 frames (23 ms at
// 44.1 kHz) mixed from a machine's worth of voices (the speaker and a sound card's six),
// and the part of it spent holding the mixer lock, which every sink's enqueue waits for.
// Also the sound thread's side: one 100 ms block handed to a speaker sink under its lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sound/IAudioDevice.h"
#include "app/sound/QNBAudioMixer.h"
#include "app/sound/QNBSoundRepeater.h"
#include "app/sound/QNBSpeakerImplementer.h"

namespace {

constexpr unsigned kBlock = QNBAudioMixer::kBlockFrames;

// A device that opens and leaves the rendering to the benchmark.
class BenchDevice final : public IAudioDevice {
public:
    bool Open(int, RenderFunction, void*, std::stop_token, std::string&) override { return true; }
    void Close() override {}
};

// A host without sound output: every open fails after the tens of milliseconds a sound
// library takes to find no server and no card.
class FailingDevice final : public IAudioDevice {
public:
    bool Open(int, RenderFunction, void*, std::stop_token, std::string& whyNot) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        whyNot = "no sound output";
        return false;
    }
    void Close() override {}
};

class AlwaysOwner final : public ISoundRepeaterOwner {
public:
    bool ShouldRepeatSound(ISoundRepeater*) override { return true; }
};

std::string WriteLoop(const char* name, size_t bytes)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::vector<char> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char(i * 31);
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(bytes));
    return path.string();
}

// Seven voices that never run dry: an 8-bit one for the speaker and six 16-bit ones, each
// looping a second of sound.
struct SevenVoices {
    SevenVoices() : mixer(std::make_unique<BenchDevice>())
    {
        const std::string speaker = WriteLoop("quenby-bench-8.raw", 44100);
        const std::string card = WriteLoop("quenby-bench-16.raw", 88200);
        for (int i = 0; i < 7; ++i) {
            repeaters.push_back(std::make_unique<QNBSoundRepeater>(&owner, mixer));
            repeaters.back()->Play(i == 0 ? speaker : card, i == 0 ? 8 : 16, 44100.0);
        }
        std::remove(speaker.c_str());
        std::remove(card.c_str());
    }
    // Faster than real time the callback thread could fall behind and leave voices silent:
    // it catches up, untimed, well within each one-second pass.
    void KeepFed(benchmark::State& state)
    {
        if (++blocks % 16 != 0)
            return;
        state.PauseTiming();
        mixer.WaitForCallbacks();
        state.ResumeTiming();
    }

    QNBAudioMixer mixer;
    AlwaysOwner owner;
    unsigned blocks = 0;
    std::vector<std::unique_ptr<QNBSoundRepeater>> repeaters;
};

// Every voice must sound in the blocks measured.
bool AllPlaying(SevenVoices& voices)
{
    std::vector<int32_t> mix(2 * kBlock);
    voices.mixer.MixBlock(mix.data(), kBlock);
    return voices.mixer.QueueCount() == 7 && std::any_of(mix.begin(), mix.end(), [](int32_t s) { return s != 0; });
}

void BM_DeviceCallbackPerBlock(benchmark::State& state)
{
    SevenVoices voices;
    if (!AllPlaying(voices))
        state.SkipWithError("the voices do not play");
    std::vector<int16_t> output(2 * kBlock);
    for (auto _ : state) {
        voices.mixer.Render(output.data(), kBlock);
        benchmark::DoNotOptimize(output.data());
        voices.KeepFed(state);
    }
    state.counters["cpu_share_of_realtime"] =
        benchmark::Counter(double(state.iterations()) * kBlock / 44100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeviceCallbackPerBlock);

void BM_LockHoldPerBlock(benchmark::State& state)
{
    SevenVoices voices;
    if (!AllPlaying(voices))
        state.SkipWithError("the voices do not play");
    std::vector<int32_t> mix(2 * kBlock);
    for (auto _ : state) {
        voices.mixer.MixBlock(mix.data(), kBlock);
        benchmark::DoNotOptimize(mix.data());
        voices.KeepFed(state);
    }
}
BENCHMARK(BM_LockHoldPerBlock);

void BM_SpeakerSinkTakesA100msBlock(benchmark::State& state)
{
    QNBAudioMixer mixer(std::make_unique<BenchDevice>());
    QNBSpeakerImplementer sink(8, 0, 44100.0, mixer);
    const std::vector<uint8_t> samples(4410, 140);
    std::vector<int16_t> output(2 * 4410);
    sink.BeginSound(0);
    for (auto _ : state) {
        sink.PlaySamples8(unsigned(samples.size()), samples.data());
        state.PauseTiming();
        // The device plays it, so the next block finds a free buffer.
        mixer.Render(output.data(), 4410);
        mixer.WaitForCallbacks();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpeakerSinkTakesA100msBlock);

// What the main thread pays when a drive's motor starts and stops its sound (the sound
// loaded already), with a device that opens, and with one that fails slowly, which the
// main thread must never wait for.
void BM_SoundEffectStartAndStop(benchmark::State& state)
{
    const bool failing = state.range(0) != 0;
    QNBAudioMixer mixer(failing ? std::unique_ptr<IAudioDevice>(std::make_unique<FailingDevice>())
                                : std::make_unique<BenchDevice>());
    const std::string loop = WriteLoop("quenby-bench-effect.raw", 8820);
    AlwaysOwner owner;
    QNBSoundRepeater repeater(&owner, mixer);
    if (!repeater.Play(loop, 16, 44100.0))
        state.SkipWithError("the sound does not start");
    repeater.Stop();
    for (auto _ : state) {
        repeater.Play(loop, 16, 44100.0);
        repeater.Stop();
    }
    state.SetLabel(failing ? "a device that fails slowly" : "a device that opens");
    std::remove(loop.c_str());
}
BENCHMARK(BM_SoundEffectStartAndStop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
