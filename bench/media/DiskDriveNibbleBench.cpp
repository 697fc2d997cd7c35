// Nibbles per second through the drive's nibble path (read, then advance by the cycles a
// Disk II read loop takes), the path the card calls once per 32 cycles.
#include "media/QNBDiskDrive.h"
#include "media/DisketteFactories.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingHostServices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

static void BM_DriveReadNibble(benchmark::State& state)
{
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    FlushSchedulers::Install(&scheduler);
    MainThreadExecutors::Install(&executor);
    CountingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    char path[] = "/tmp/quenby-bench-XXXXXX.dsk";
    int fd = mkstemps(path, 4);
    std::vector<char> image(143360, 0x5A);
    if (write(fd, image.data(), image.size()) != ssize_t(image.size()))
        state.SkipWithError("cannot write the image");
    close(fd);
    {
        QNBDiskDrive drive(lock, document, 1);
        auto diskette = CreateDisketteForURL(lock, document, path);
        drive.InsertDiskette(diskette, true);
        uint64_t cycle = 1000000;
        drive.ReadNibble(cycle);
        for (auto _ : state) {
            cycle += 32;
            drive.AdvanceTo(cycle);
            benchmark::DoNotOptimize(drive.ReadNibble(cycle));
        }
        state.SetItemsProcessed(state.iterations());
        executor.RunPending();
    }
    unlink(path);
    MainThreadExecutors::Install(nullptr);
    FlushSchedulers::Install(nullptr);
}
BENCHMARK(BM_DriveReadNibble);
