// Time to mount a host folder as a ProDOS volume (catalog walked, blocks laid out) when it
// holds one large file of 4, 8 or 16 MB: laying out its index and data blocks must grow
// with the file's size, not with its square. The files are sparse: only their sizes count.
#include "media/QNBProDosSharedDisk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

void BM_ProDosFolderMount(benchmark::State& state)
{
    char pattern[] = "/tmp/quenby-bench-prodos-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    std::ofstream(folder / "large.bin").close();
    std::filesystem::resize_file(folder / "large.bin", uintmax_t(state.range(0)) * 1000000);
    for (auto _ : state) {
        QNBProDosSharedDisk volume(folder.string());
        volume.Open();
        benchmark::DoNotOptimize(volume.Blocks().size());
    }
    state.SetLabel(std::to_string(state.range(0)) + " MB");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ProDosFolderMount)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
