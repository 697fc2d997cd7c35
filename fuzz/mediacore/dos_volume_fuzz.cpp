// The folder diskette's write-back reads whatever DOS catalog the emulated program left on
// the diskette. Starts from a 50-track volume holding files of every kind, overwrites bytes
// as the input says (each 4 bytes: track, sector, offset, value), then lists, reads,
// deletes and adds files as a write-back and a rebuild would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/KXException.h"
#include "media/core/QNBDOSVolume.h"

namespace {

const std::vector<uint8_t>& BaseImage()
{
    static const std::vector<uint8_t> image = [] {
        QNBDOSVolume volume(50, 16);
        std::vector<uint8_t> text(600, 0xC1);
        text.resize(1200, 0);
        text.push_back(0x8D);
        volume.AddFile("TEXT", text, 'T', false);
        volume.AddFile("BINARY", std::vector<uint8_t>(123 * 256 + 7, 0x4C), 'B', true);
        volume.AddFile("PROGRAM", {0x05, 0x00, 0x01, 0x08, 0x0A}, 'A', false);
        volume.AddFile("GONE", {1, 2, 3}, 'I', false);
        volume.DeleteFile("GONE");
        auto bytes = volume.GetImage();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image = BaseImage();
    for (size_t i = 0; i + 4 <= size; i += 4) {
        size_t track = data[i] % 50;
        size_t sector = data[i + 1] % 16;
        image[(track * 16 + sector) * 256 + data[i + 2]] = data[i + 3];
    }
    try {
        QNBDOSVolume volume(image, false, 50, 16);
        if (!volume.IsValid())
            return 0;
        std::vector<QNBDOSVolume::CatalogFile> catalog;
        try {
            catalog = volume.ListCatalog();
        } catch (const KXException&) {
            return 0;
        }
        for (const auto& file : catalog)
            volume.ReadFile(file.name);
        if (!catalog.empty())
            volume.DeleteFile(catalog.front().name);
        volume.AddFile("NEW FILE", std::vector<uint8_t>(size * 8, 0x41), size % 2 ? 'T' : 'B', false);
        volume.FileExists("NEW FILE");
    } catch (const KXException&) {
    }
    return 0;
}
