// Time to mount a host folder as a ProDOS volume (catalog walked, blocks laid out) when it
// holds one large file of 4, 8 or 16 MB: laying out its index and data blocks must grow
// with the file's size, not with its square. The files are sparse: only their sizes count.
// Then the time the write-back timer takes to write a file ProDOS rewrote.
#include "media/QNBProDosSharedDisk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A new folder holding a sparse file "large.bin" of that many megabytes.
std::filesystem::path FolderWithLargeFile(int64_t megabytes)
{
    char pattern[] = "/tmp/quenby-bench-prodos-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    std::ofstream(folder / "large.bin").close();
    std::filesystem::resize_file(folder / "large.bin", uintmax_t(megabytes) * 1000000);
    return folder;
}

void BM_ProDosFolderMount(benchmark::State& state)
{
    const std::filesystem::path folder = FolderWithLargeFile(state.range(0));
    for (auto _ : state) {
        QNBProDosSharedDisk volume(folder.string());
        volume.Open();
        benchmark::DoNotOptimize(volume.Blocks().size());
    }
    state.SetLabel(std::to_string(state.range(0)) + " MB");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ProDosFolderMount)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The key block of the file `name` in the volume directory's key block.
uint16_t KeyBlockOf(QNBProDosSharedDisk& volume, const std::string& name)
{
    uint8_t directory[512];
    volume.ReadBlock(2, directory);
    for (int position = 1; position < 13; ++position) {
        const uint8_t* entry = directory + 4 + 39 * position;
        if ((entry[0] & 0x0F) == name.size() && std::equal(name.begin(), name.end(), entry + 1))
            return uint16_t(entry[17] | entry[18] << 8);
    }
    return 0;
}

// A one-block file rewritten with the same length, as a BSAVE over it is, then the
// drive's write-back ticks until it is written: the work the main thread does under the
// machine lock once ProDOS is quiet, a host file written beside itself, synced and
// renamed. The untouched large file beside it shows what the pass over the volume's
// blocks costs.
void BM_ProDosFolderHeldWriteBack(benchmark::State& state)
{
    const std::filesystem::path folder = FolderWithLargeFile(state.range(0));
    std::ofstream(folder / "p.bin", std::ios::binary) << std::string(512, 'A');
    {
        QNBProDosSharedDisk volume(folder.string());
        volume.Open();
        const uint16_t key = KeyBlockOf(volume, "P");
        if (key == 0)
            state.SkipWithError("P is not in the volume directory");
        uint8_t block[512];
        uint8_t fill = 'B';
        for (auto _ : state) {
            std::fill(block, block + 512, fill);
            fill = fill == 'Z' ? 'B' : uint8_t(fill + 1);
            volume.WriteBlock(key, block);
            size_t failures = 0;
            for (int tick = 0; tick < QNBProDosSharedDisk::kQuietTicks; ++tick)
                failures += volume.OnWriteBackTick().size();
            if (failures != 0)
                state.SkipWithError("the host refused the write-back");
        }
    }
    state.SetLabel(std::to_string(state.range(0)) + " MB beside it");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ProDosFolderHeldWriteBack)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace
