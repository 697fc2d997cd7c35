// Cost of encoding one 568 x 392 frame (the machine screen with its border) in HEVC and
// H.264, and the frames a 10-second recording at 30 frames a second drops on two cores.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <time.h>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include "libs/movie/RWMovieWriter.h"
#include "libs/movie/Reelwright.h"

namespace {

constexpr int kWidth = 568;
constexpr int kHeight = 392;

// A screen-like picture that changes every frame: bars, a moving block and noise-free
// edges, so that the encoder has real work but nothing a screen would not show.
std::shared_ptr<ReelwrightImage> MakeFrame(int64_t number)
{
    auto image = std::make_shared<ReelwrightImage>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint32_t* row = image->Row(y);
        for (int x = 0; x < kWidth; ++x) {
            const bool block = ((x + number * 7) / 56 + y / 56) % 2 == 0;
            const uint32_t level = static_cast<uint32_t>((x * 255) / kWidth);
            row[x] = 0xFF000000u | (block ? 0x00E0C020u : (level << 16) | (level << 8) | (255 - level));
        }
    }
    return image;
}

std::filesystem::path BenchPath(const char* name)
{
    return std::filesystem::temp_directory_path() / (std::string("reelwright-bench-") + std::to_string(::getpid()) + name);
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_EncodeFrame(benchmark::State& state, const char* codecType)
{
    const std::filesystem::path path = BenchPath(".mov");
    std::string error;
    std::unique_ptr<RWMovieWriter> writer = RWMovieWriter::Create(path, error);
    if (!writer || !writer->AddVideoInput(codecType, kWidth, kHeight, 30, error) ||
        !writer->MakePixelBufferAdaptor(error) || !writer->StartWriting()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::shared_ptr<ReelwrightImage> frames[2] = {MakeFrame(0), MakeFrame(1)};
    int64_t number = 0;
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        while (!writer->IsReadyForMoreMediaData())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::unique_ptr<RWPixelBuffer> buffer = writer->PixelBufferFromPool();
        Reelwright::copyImage(*frames[number % 2], *buffer);
        writer->Append(std::move(buffer), number * (RWMovieWriter::kTimescale / 30));
        ++number;
    }
    // The frames still queued and in the encoder's look-ahead belong to the cost.
    std::promise<void> done;
    writer->FinishWriting([&done] { done.set_value(); });
    done.get_future().wait();
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(number), benchmark::Counter::kIsRate);
    // CPU time of every thread (conversion and the encoder's own workers) per frame: the
    // cost that does not depend on how many cores share the work.
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(number);
    writer.reset();
    std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(BM_EncodeFrame, hevc, "hvc1")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_EncodeFrame, h264, "avc1")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

class MovingPicture : public ReelwrightFragmentProvider {
public:
    ReelwrightSize movieFrameSize() override { return {kWidth, kHeight}; }
    std::shared_ptr<const ReelwrightImage> nextFrame() override { return mFrames[mNumber++ % 2]; }
    void errorWhileRecording(const ReelwrightError&) override {}

private:
    const std::shared_ptr<ReelwrightImage> mFrames[2] = {MakeFrame(0), MakeFrame(1)};
    int64_t mNumber = 0;
};

// Two cores, as a modest machine gives the recorder beside the running emulator.
void UseTwoCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    sched_setaffinity(0, sizeof cores, &cores);
}

void BM_DroppedFramesIn10Seconds(benchmark::State& state, const char* codecType)
{
    UseTwoCores();
    for (auto _ : state) {
        const std::filesystem::path path = BenchPath(codecType);
        auto provider = std::make_shared<MovingPicture>();
        auto recorder = std::make_unique<Reelwright>(path, codecType, 30);
        recorder->setDelegate(provider);
        if (recorder->start()) {
            state.SkipWithError("start failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::promise<void> done;
        recorder->stopWithCompletionHandler([&done](const std::optional<ReelwrightError>&) { done.set_value(); });
        done.get_future().wait();
        state.counters["dropped"] = static_cast<double>(recorder->droppedFramesCount());
        state.counters["longest_run"] = static_cast<double>(recorder->maxConsecutiveDroppedFramesCount());
        recorder.reset();
        std::filesystem::remove(path);
    }
}
BENCHMARK_CAPTURE(BM_DroppedFramesIn10Seconds, hevc, "hvc1")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DroppedFramesIn10Seconds, h264, "avc1")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
