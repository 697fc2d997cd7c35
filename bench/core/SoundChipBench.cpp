// One 1/60 s tick of the sound card renders 735 samples of three channels on each of its
// two chips under the machine lock; this measures that block with busy settings (three
// tones, noise on every channel, an envelope) and in the state after reset, where every
// tone and the noise run at their shortest period (the most events) at level 0.
// LockHoldWhilePlaying runs the card itself, its sound and interrupt threads playing the
// busy settings into six sinks that drop the samples, and reports the longest time one of
// them held the machine lock (max_lock_hold_us) over a second of ticks.
#include "cards/AIIAY8910.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cards/AIIMockingboardCard.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/IAIIAudio.h"
#include "core/IAIIMachine.h"

#include <benchmark/benchmark.h>

namespace {

void Configure(AIIAY8910& chip, bool busy)
{
    if (!busy)
        return;
    const uint8_t writes[][2] = {{0, 254}, {2, 127}, {4, 60}, {5, 1}, {6, 3}, {7, 0x00},
                                 {8, 15}, {9, 0x10}, {10, 11}, {11, 40}, {13, 0x0E}};
    for (auto& w : writes)
        chip.WriteRegister(w[0], w[1]);
}

void RenderTickBothChips(benchmark::State& state)
{
    AIIAY8910 chips[2] = {AIIAY8910(1023000, 44100), AIIAY8910(1023000, 44100)};
    for (auto& chip : chips)
        Configure(chip, state.range(0) != 0);
    std::vector<int16_t> batches[6];
    for (auto& b : batches)
        b.resize(735);
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            int16_t* out[3] = {batches[3 * c].data(), batches[3 * c + 1].data(), batches[3 * c + 2].data()};
            bool sounding[3];
            chips[c].Render(out, 735, 4096, sounding);
            benchmark::DoNotOptimize(sounding);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 6 * 735);
}
BENCHMARK(RenderTickBothChips)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A machine whose lock records how long each hold lasted.
class TimedLockMachine final : public IAIIMachine {
public:
    int GetComputerType() override { return 1; }
    bool IsFrozen() override { return false; }
    void Lock() override
    {
        mMutex.lock();
        mSince = std::chrono::steady_clock::now();
    }
    void Unlock() override
    {
        const auto held = std::chrono::steady_clock::now() - mSince;
        mLongest = std::max(mLongest, held);
        mTotal += held;
        ++mHolds;
        mMutex.unlock();
    }
    // Lock held: forgets the holds so far, the current one counting from now.
    void ForgetHolds()
    {
        mSince = std::chrono::steady_clock::now();
        mLongest = {};
        mTotal = {};
        mHolds = 0;
    }
    std::chrono::steady_clock::duration mLongest{};
    std::chrono::steady_clock::duration mTotal{};
    int64_t mHolds = 0;

private:
    std::mutex mMutex;
    std::chrono::steady_clock::time_point mSince;
};

class DroppingSink final : public IAIIAudio {
public:
    void PlaySamples8(unsigned, const uint8_t*) override {}
    void PlaySamples16(unsigned, const int16_t*) override {}
    void BeginSound(uint64_t) override {}
    void EndSound(uint64_t) override {}
    void Flush() override {}
    double GetMaxChunk() override { return 4096; }
    bool IsAvailable() override { return true; }
    bool CanPlay16Bit() override { return true; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
};

void LockHoldWhilePlaying(benchmark::State& state)
{
    TimedLockMachine machine;
    AIIPageDispatcher dispatcher(1, &machine);
    AIIBus bus(&machine, &dispatcher);
    AIIMockingboardCard card(&machine, nullptr, &bus, &dispatcher, 4);
    std::array<std::unique_ptr<IAIIAudio>, AIIMockingboardCard::kChannels> sinks;
    for (auto& sink : sinks)
        sink = std::make_unique<DroppingSink>();
    card.SetOutputDevices(sinks);
    {
        AIIMachineLockGuard lock(&machine);
        card.Start();
        // Both ports drive the chips; every register of both chips through the adapters,
        // and timer 1 free-running with interrupts on (acknowledged by no one).
        for (uint16_t base : {uint16_t(0xC400), uint16_t(0xC480)}) {
            card.Write(base + 2, 0xFF);
            card.Write(base + 3, 0xFF);
            const uint8_t writes[][2] = {{0, 254}, {2, 127}, {4, 60}, {5, 1}, {6, 3}, {7, 0x00},
                                         {8, 15}, {9, 0x10}, {10, 11}, {11, 40}, {13, 0x0E}};
            for (auto& w : writes) {
                const uint8_t steps[][2] = {{w[0], 7}, {w[1], 6}};
                for (auto& step : steps) {
                    card.Write(base + 1, step[0]);
                    card.Write(base, step[1]);
                    card.Write(base, 4);
                }
            }
        }
        card.Write(0xC40B, 0x40);
        card.Write(0xC40E, 0xC0);
        card.Write(0xC404, 0x20);
        card.Write(0xC405, 0x4E);
        machine.ForgetHolds();
    }
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    {
        AIIMachineLockGuard lock(&machine);
        card.Stop(true);
        card.DetachDevices();
    }
    using Micro = std::chrono::duration<double, std::micro>;
    state.counters["max_lock_hold_us"] = Micro(machine.mLongest).count();
    state.counters["mean_lock_hold_us"] =
        machine.mHolds ? Micro(machine.mTotal).count() / double(machine.mHolds) : 0.0;
    state.counters["holds"] = double(machine.mHolds);
}
BENCHMARK(LockHoldWhilePlaying)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
