// Feeds arbitrary bytes to the WOZ reader, then exercises track lookup and selection as the
// drive head does (every quarter track, neighbours that share an entry), bit-stream track
// construction, writing and storing tracks back, decoding and serialising whatever it accepted.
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
            for (int side = 0; side < 2; ++side)
                for (int index = 0; index < 80; ++index)
                    image.track(side, index);
            int previous = -2;
            for (float track = 0; track < 40; track += 0.25f) {
                image.hasTrack(track);
                int physical = image.trackMap->physicalTrackNo(track);
                BitStreamDisketteTrack bits(image, track);
                bits.read(static_cast<uint64_t>(track * 1000), 32);
                bits.relativePosition(static_cast<uint64_t>(track * 7919));
                if (track < 3)
                    bits.dosDecoded();
                // The head leaves a track it wrote: the bits go back into the image, adding
                // an entry where the map has none.
                if (physical != previous && static_cast<int>(track * 4) % 2 == 0) {
                    bits.write(0xD5, static_cast<uint64_t>(track * 13));
                    bits.writeZeroBits(static_cast<uint64_t>(track * 17), 40);
                    bits.store(image, track);
                }
                previous = physical;
            }
            image.dosDecoded();
            WozDiskImage again(image.diskImage());
        } catch (const WozDiskImageError&) {
        }
    }
    return 0;
}
