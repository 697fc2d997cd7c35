// One 1/60 s tick of the sound card renders 735 samples of three channels on each of its
// two chips under the machine lock; this measures that block with busy settings (three
// tones, noise on every channel, an envelope) and in the state after reset, where every
// tone and the noise run at their shortest period (the most events) at level 0.
#include "cards/AIIAY8910.h"

#include <vector>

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

} // namespace
