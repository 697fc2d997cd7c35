// Analysis of one nibble capture (13312 bytes, about two revolutions), as Diskferry runs
// it for every track of a nibble or half-track disk while the Apple II waits.
#include "transfer/TrackAnalysis.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "media/core/TrackNibblizer.h"

namespace {

// A DOS 3.3 track of random sectors, captured from the end of its first sync gap on, as
// the transfer program on the Apple II reads it. `damaged` bytes of the second revolution
// are changed, as a weak disk reads.
std::vector<uint8_t> Capture(unsigned seed, int damaged)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> sectors(4096);
    for (uint8_t& byte : sectors)
        byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> track;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, 17, track);
    size_t start = 0;
    while (track[start] == 0xFF)
        ++start;
    std::vector<uint8_t> capture(kNibbleCaptureLength);
    for (size_t i = 0; i < capture.size(); ++i)
        capture[i] = track[(start + i) % track.size()];
    for (int n = 0; n < damaged; ++n)
        capture[track.size() + random() % (capture.size() - track.size())] = static_cast<uint8_t>(random());
    return capture;
}

void Analyse(benchmark::State& state, int damaged, bool keepNaturalLength)
{
    const std::vector<uint8_t> capture = Capture(5, damaged);
    std::vector<uint8_t> track;
    int length = 0;
    double accuracy = 0;
    for (auto _ : state) {
        AnalyzeTrackBuffer(capture.data(), capture.size(), track, length, accuracy, keepNaturalLength, 17, nullptr);
        benchmark::DoNotOptimize(track.data());
    }
    state.counters["length"] = length;
    state.counters["accuracy"] = accuracy;
}

void BM_AnalyseNibbleImageTrack(benchmark::State& state) { Analyse(state, 0, false); }
void BM_AnalyseHalfTrack(benchmark::State& state) { Analyse(state, 0, true); }
void BM_AnalyseWeakTrack(benchmark::State& state) { Analyse(state, 200, false); }

} // namespace

BENCHMARK(BM_AnalyseNibbleImageTrack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyseHalfTrack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyseWeakTrack)->Unit(benchmark::kMicrosecond);
