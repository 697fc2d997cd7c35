// The thumbnail of a DOS 3.3 diskette with a full catalog, at the desktop's common sizes
// (freedesktop: 128 normal, 256 large) and at the drawing's own 600 pixels.
#include "media/core/QNBDOSVolume.h"
#include "platform/DiskTypes.h"
#include "plugins/vistrel/QuickLookGenerator.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>

namespace {

std::string WriteDiskette()
{
    QNBDOSVolume volume(35, 16);
    for (int i = 0; i < 40; ++i)
        volume.AddFile("PROGRAM " + std::to_string(i), std::vector<uint8_t>(300, 0x20), 'B', false);
    std::filesystem::path path = std::filesystem::temp_directory_path() / "vistrel-bench.dsk";
    auto image = volume.GetImage();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    return path.string();
}

void Thumbnail(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argc, argv);
    static const std::string path = WriteDiskette();
    double scale = double(state.range(0)) / 600;
    for (auto _ : state) {
        auto image = GenerateThumbnailForURL(path, kDiskTypeSectorImage, scale);
        benchmark::DoNotOptimize(image);
        if (!image)
            state.SkipWithError("no thumbnail");
    }
}

}  // namespace

BENCHMARK(Thumbnail)->Arg(128)->Arg(256)->Arg(600)->Unit(benchmark::kMillisecond);
