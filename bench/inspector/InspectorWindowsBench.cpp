// The inspector windows' heavy paths: saving an instruction trail of 1M lines as text (aim:
// under 3 s), how many lines a cancelled save still writes (aim: at most the one under
// way), and the disk-drive window's analysis of a 6656-nibble track with the text of every
// row of its dump (aim: under 10 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/inspector/QNBInspectorDDDataSource.h"
#include "app/inspector/QNBInspectorTrailSaver.h"
#include "app/inspector/model/QNBInspectorTrackAnalysis.h"
#include "core/AIIInspector.h"
#include "core/AIIVideoInfo.h"
#include "media/core/TrackNibblizer.h"

namespace {

// A machine inspector that has only a trail, of varied instructions; it counts the
// entries read once the save was told to stop.
class TrailInspector final : public AIIInspector {
public:
    explicit TrailInspector(unsigned length, const std::atomic<bool>* stop = nullptr) : mLength(length), mStop(stop) {}

    std::atomic<unsigned> readAfterStop{0};

    bool IsInBreak() override { return true; }
    void Break() override {}
    void Resume() override {}
    bool GetRegisters(AIIInspectorRegisters*) override { return true; }
    void SetRegisters(const AIIInspectorRegisters&) override {}
    int GetProcessorType() override { return 0; }
    bool GetStackPage(uint8_t[256], uint8_t[256]) override { return false; }
    bool GetBankedStackPage(uint8_t[256], uint8_t[256], int) override { return false; }
    unsigned ReadMemory(uint8_t*, uint16_t, unsigned) override { return 0; }
    unsigned ReadBankedMemory(uint8_t*, uint16_t, unsigned, const MemoryBankConfiguration&) override { return 0; }
    void WriteBankedMemory(const uint8_t*, uint16_t, unsigned, const MemoryBankConfiguration&) override {}
    uint8_t GetOpcodeAtPC() override { return 0; }
    int GetSlotCardType(int) override { return 0; }
    int GetComputerType() override { return 1; }
    void GetMemoryBankCounts(int* mainKB, int* extraKB) override { *mainKB = 48, *extraKB = 16; }
    void GetCurrentBankSelection(MemoryBankConfiguration* out) override { *out = {}; }
    void GetVideoState(VideoSettings*) override {}
    bool SearchMemory(const uint8_t*, unsigned, uint16_t*, const MemoryBankConfiguration&) override { return false; }
    unsigned GetTrailLength() override { return mLength; }
    AIITrailEntry GetTrailEntry(unsigned index) override
    {
        if (mStop && *mStop)
            ++readAfterStop;
        AIITrailEntry entry;
        entry.cycleCount = 1000000 + 3ull * index;
        entry.pc = uint16_t(0x0800 + index * 3);
        entry.bytes[0] = uint8_t(index * 37); // every opcode in turn
        entry.bytes[1] = uint8_t(index);
        entry.bytes[2] = uint8_t(index >> 8);
        entry.a = uint8_t(index);
        entry.x = uint8_t(index >> 3);
        entry.p = 0x24;
        entry.s = 0xF0;
        return entry;
    }
    void ClearTrail() override {}
    std::unique_ptr<AIIVideoInfo> RenderScreen(const VideoSettings&, bool, int, const uint8_t*, int, int, int,
                                               AIIRGBValue) override
    {
        return nullptr;
    }

private:
    unsigned mLength;
    const std::atomic<bool>* mStop;
};

void BM_TrailSave1M(benchmark::State& state)
{
    TrailInspector inspector(1000000);
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        FILE* file = std::tmpfile();
        const int error = QNBInspectorTrailSaver::saveTo(fileno(file), &inspector, stop, [](double) {});
        std::fclose(file);
        if (error)
            state.SkipWithError("write failed");
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(state.iterations()) * 1e6, benchmark::Counter::kIsRate);
}

void BM_TrailSaveCancel(benchmark::State& state)
{
    double after = 0;
    double stopMs = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        TrailInspector inspector(10000000, &stop);
        FILE* file = std::tmpfile();
        std::thread writer([&] { QNBInspectorTrailSaver::saveTo(fileno(file), &inspector, stop, [](double) {}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto cancelled = std::chrono::steady_clock::now();
        stop = true;
        writer.join();
        stopMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cancelled).count();
        after += double(inspector.readAfterStop.load());
        std::fclose(file);
    }
    state.counters["lines_after_cancel"] = after / double(state.iterations());
    state.counters["stop_ms"] = stopMs / double(state.iterations());
}

void BM_TrackAnalysisAndDump(benchmark::State& state)
{
    std::vector<uint8_t> sectors(16 * 256);
    for (size_t i = 0; i < sectors.size(); ++i)
        sectors[i] = uint8_t(i * 7 + i / 256);
    std::vector<uint8_t> track;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, 17, track);
    track.resize(kNibImageTrackLength, 0xFF);

    QNBInspectorTrackAnalysis analysis;
    QNBInspectorDDDataSource dump(nullptr, analysis);
    constexpr uint32_t perRow = QNBInspectorDDDataSource::kNibblesPerRow;
    size_t characters = 0;
    for (auto _ : state) {
        analysis.analyze(track);
        for (uint32_t offset = 0; offset < track.size(); offset += perRow) {
            const auto length = uint32_t(std::min<size_t>(perRow, track.size() - offset));
            const std::string row = QNBInspectorDDDataSource::makeHexLineFromBytes(std::span(track).subspan(offset, length)) +
                                    "   " + dump.makeAsciiLineFromBytesAtIndex(offset, track, length);
            characters += row.size();
        }
    }
    benchmark::DoNotOptimize(characters);
    state.counters["parts"] = double(analysis.trackParts().size());
}

BENCHMARK(BM_TrailSave1M)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrailSaveCancel)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackAnalysisAndDump)->Unit(benchmark::kMillisecond);

} // namespace
