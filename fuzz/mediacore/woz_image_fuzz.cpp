// Feeds arbitrary bytes to the WOZ reader, then exercises track selection, bit-stream
// track construction and decoding on whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/WozDiskImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    for (bool allowIncomplete : {false, true}) {
        try {
            WozDiskImage image(bytes, allowIncomplete);
            if (!image.info || !image.trackMap || !image.tracksChunk())
                continue;
            for (float track = 0; track < 40; track += 0.25f) {
                BitStreamDisketteTrack bits(image, track);
                bits.read(static_cast<uint64_t>(track * 1000), 32);
                if (track < 3)
                    bits.dosDecoded();
            }
            image.dosDecoded();
            WozDiskImage again(image.diskImage());
        } catch (const WozDiskImageError&) {
        }
    }
    return 0;
}
