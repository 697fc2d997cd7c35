// Time to build a folder diskette (mapping read, DOS volume filled, 50 tracks nibblized)
// and to write it back unchanged (tracks decoded, catalog read, every host file compared),
// for a folder of 40 files of 2 KB: what mounting and each 30-second save cost.
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBFolderDisketteStorage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path MakeFolder()
{
    char pattern[] = "/tmp/quenby-bench-folder-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    std::vector<char> bytes(2048, 0x41);
    for (int i = 0; i < 40; ++i)
        std::ofstream(folder / ("FILE" + std::to_string(i)), std::ios::binary).write(bytes.data(), long(bytes.size()));
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    mapping->setAllVerified();
    mapping->flush();
    return folder;
}

void BM_FolderDisketteBuild(benchmark::State& state)
{
    auto folder = MakeFolder();
    QNBDOSFolderRegistry registry;
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    for (auto _ : state) {
        QNBFolderDisketteStorage storage(*mapping, registry);
        TrackCollectionType tracks;
        storage.ReadTracks(tracks);
        benchmark::DoNotOptimize(tracks.data());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FolderDisketteBuild)->Unit(benchmark::kMillisecond);

void BM_FolderDisketteWriteBackUnchanged(benchmark::State& state)
{
    auto folder = MakeFolder();
    QNBDOSFolderRegistry registry;
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    QNBFolderDisketteStorage storage(*mapping, registry);
    TrackCollectionType tracks;
    storage.ReadTracks(tracks);
    storage.WriteTracks(tracks, false);
    for (auto _ : state)
        storage.WriteTracks(tracks, false);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FolderDisketteWriteBackUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace
