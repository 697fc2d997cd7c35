// Feeds arbitrary bytes to the nibble-diskette image readers (the first byte picks the
// format, every fourth input is taken as gzip data), then writes back whatever they
// accepted, as a save would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/KXException.h"
#include "media/core/NibbleImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kNames[] = {"a.dsk", "a.do", "a.po", "a.nib", "a.qnt", "a.bin"};
    std::string name = kNames[data[0] % 6];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] >= 0xC0) {
        std::string headerName;
        auto inflated = NibbleImageCodec::Gunzip(bytes.data(), bytes.size(), headerName);
        if (!inflated)
            return 0;
        bytes = std::move(*inflated);
        name = NibbleImageCodec::NameForCompressed("a.gz", headerName);
    }
    auto format = NibbleImageCodec::DetermineFormat(name, bytes.data(), bytes.size());
    TrackCollectionType tracks;
    try {
        NibbleImageCodec::ReadImage(format, bytes.data(), bytes.size(), data[0], tracks);
    } catch (const KXException&) {
        return 0;
    }
    try {
        if (format == NibbleImageCodec::kDOSOrder || format == NibbleImageCodec::kProDOSOrder)
            NibbleImageCodec::WriteSectorImage(format, tracks);
        // Nibble and half-track tracks decode only when they happen to be sector tracks.
        NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks);
    } catch (const KXException&) {
    }
    NibbleImageCodec::WriteNibImage(tracks);
    NibbleImageCodec::WriteQntImage(tracks);
    return 0;
}
