// Indexing a folder of 1000 disk images (DOS 3.3 and ProDOS diskettes, 140 KB each): the first
// run reads them all, a second run over the unchanged folder only compares their stamps.
#include "media/core/QNBDOSVolume.h"
#include "plugins/findrel/DiskIndex.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 1000;

std::vector<uint8_t> DOSDisk(int number)
{
    QNBDOSVolume volume(35, 16);
    for (int i = 0; i < 12; ++i)
        volume.AddFile("FILE " + std::to_string(number) + "." + std::to_string(i), std::vector<uint8_t>(600, 0x20), 'B',
                       false);
    auto image = volume.GetImage();
    return {image.begin(), image.end()};
}

// A ProDOS volume directory in block 2 of a "po" image with a dozen files.
std::vector<uint8_t> ProDosDisk(int number)
{
    std::vector<uint8_t> po(143360, 0);
    uint8_t* block = &po[2 * 512];
    std::string volume = "V" + std::to_string(number);
    block[4] = uint8_t(0xF0 | volume.size());
    std::memcpy(block + 5, volume.data(), volume.size());
    block[4 + 0x1F] = 39;
    block[4 + 0x20] = 13;
    block[4 + 0x23] = 6;
    for (int i = 1; i < 13; ++i) {
        uint8_t* entry = block + 4 + 39 * i;
        std::string name = "F" + std::to_string(i);
        entry[0] = uint8_t(0x10 | name.size());
        std::memcpy(entry + 1, name.data(), name.size());
        entry[0x10] = 0x04;
    }
    return po;
}

fs::path MakeFolder()
{
    fs::path folder = fs::temp_directory_path() / "findrel-bench";
    fs::remove_all(folder);
    for (int i = 0; i < kImages; ++i) {
        bool dos = i % 2 == 0;
        std::vector<uint8_t> bytes = dos ? DOSDisk(i) : ProDosDisk(i);
        fs::path path = folder / ("group" + std::to_string(i / 100)) / ("disk" + std::to_string(i) + (dos ? ".dsk" : ".po"));
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    return folder;
}

void IndexFolder(benchmark::State& state, bool again)
{
    static const fs::path folder = MakeFolder();
    fs::path index = fs::temp_directory_path() / "findrel-bench.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(index);
        if (again)
            DiskIndex(index.string()).Update({folder.string()});
        state.ResumeTiming();
        DiskIndex::Summary summary = DiskIndex(index.string()).Update({folder.string()});
        if (summary.images != kImages || summary.read != (again ? 0u : unsigned(kImages)))
            state.SkipWithError("unexpected summary");
    }
}

void IndexThousandImages(benchmark::State& state) { IndexFolder(state, false); }
void ReindexThousandUnchangedImages(benchmark::State& state) { IndexFolder(state, true); }

}  // namespace

BENCHMARK(IndexThousandImages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReindexThousandUnchangedImages)->Unit(benchmark::kMillisecond)->Iterations(3);
