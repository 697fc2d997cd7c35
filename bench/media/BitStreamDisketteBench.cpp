// The bit-stream diskette's hot path and its save: bits per second through the drive's
// ReadBits as the Disk II card asks for them (8 bits per 32 cycles), and how long a save
// holds the machine lock while it stores the track and serialises a whole 35-track image.
#include "media/DisketteFactories.h"
#include "media/QNBBitStreamDiskette.h"
#include "media/QNBDiskDrive.h"
#include "media/core/WozDiskImage.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingHostServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// 35 tracks of 51200 bits with a repeating pattern, each mapped on its quarter tracks.
std::string WriteImage()
{
    WozDiskImage image;
    std::vector<uint8_t> bits(6400);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<uint8_t>(0x96 + i * 7);
    for (int track = 0; track < 35; ++track) {
        image.addTrack(static_cast<float>(track), 51200);
        image.replaceTrackBits(static_cast<float>(track), bits, 51200);
    }
    char path[] = "/tmp/quenby-bench-XXXXXX.woz";
    int fd = mkstemps(path, 4);
    std::vector<uint8_t> bytes = image.diskImage();
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return {};
    close(fd);
    return path;
}

// A machine lock that keeps the longest time it was held from the outermost Lock.
class TimingMachineLock : public IMachineLock {
public:
    void Lock() override
    {
        mMutex.lock();
        if (mDepth++ == 0)
            mTaken = std::chrono::steady_clock::now();
    }
    void Unlock() override
    {
        if (--mDepth == 0)
            longest = std::max(longest, std::chrono::steady_clock::now() - mTaken);
        mMutex.unlock();
    }
    bool IsFrozen() override { return false; }
    std::chrono::steady_clock::duration longest{};

private:
    std::recursive_mutex mMutex;
    int mDepth = 0;
    std::chrono::steady_clock::time_point mTaken;
};

struct Host {
    Host()
    {
        FlushSchedulers::Install(&scheduler);
        MainThreadExecutors::Install(&executor);
    }
    ~Host()
    {
        executor.RunPending();
        MainThreadExecutors::Install(nullptr);
        FlushSchedulers::Install(nullptr);
    }
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
};

} // namespace

static void BM_DriveReadBits(benchmark::State& state)
{
    Host host;
    CountingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    std::string path = WriteImage();
    if (path.empty()) {
        state.SkipWithError("cannot write the image");
        return;
    }
    {
        QNBDiskDrive drive(lock, document, 1);
        auto diskette = CreateDisketteForURL(lock, document, path);
        drive.InsertDiskette(diskette, true);
        drive.MotorOn(1000);
        uint64_t cycle = 1000;
        int64_t bits = 0;
        MachineLockGuard guard(lock);
        for (auto _ : state) {
            int32_t count = 0;
            bool overflow = false;
            benchmark::DoNotOptimize(drive.ReadBits(cycle, cycle + 32, 32, count, overflow));
            bits += count;
            cycle += 32;
        }
        state.SetItemsProcessed(bits);
        state.counters["bits/s"] = benchmark::Counter(double(bits), benchmark::Counter::kIsRate);
    }
    unlink(path.c_str());
}
BENCHMARK(BM_DriveReadBits);

static void BM_SaveHoldsTheMachineLock(benchmark::State& state)
{
    Host host;
    TimingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    std::string path = WriteImage();
    if (path.empty()) {
        state.SkipWithError("cannot write the image");
        return;
    }
    {
        QNBBitStreamDiskette diskette(lock, document, path, true);
        diskette.StartRotation(4);
        uint64_t cycle = 4;
        double longest = 0, total = 0;
        for (auto _ : state) {
            {
                MachineLockGuard guard(lock);
                diskette.WriteBits(uint32_t(cycle % 70), cycle, cycle, 0xD5); // a changed track to store
            }
            lock.longest = {};
            diskette.Flush(false);
            state.PauseTiming();
            double held = std::chrono::duration<double, std::milli>(lock.longest).count();
            longest = std::max(longest, held);
            total += held;
            cycle += 3200;
            state.ResumeTiming();
        }
        state.counters["lock held ms (longest)"] = longest;
        state.counters["lock held ms (mean)"] = total / double(state.iterations());
    }
    unlink(path.c_str());
}
BENCHMARK(BM_SaveHoldsTheMachineLock)->Unit(benchmark::kMillisecond);
