// What a machine state's save and its opening pay to know a drive's file again: the length
// and CRC-32 of the whole file, for a 5.25-inch image and for a 32 MB hard-disk image.
#include "media/FileFingerprint.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

static void BM_FileFingerprint(benchmark::State& state)
{
    char path[] = "/tmp/quenby-bench-XXXXXX";
    const int fd = mkstemp(path);
    std::vector<unsigned char> bytes(size_t(state.range(0)));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        state.SkipWithError("cannot write the file");
    if (fd >= 0)
        close(fd);
    for (auto _ : state)
        benchmark::DoNotOptimize(FileFingerprint::Of(path));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    unlink(path);
}
BENCHMARK(BM_FileFingerprint)->Arg(143360)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
