#pragma once

#include <cstdint>
#include <vector>

#include "media/QNBDiskette.h"
#include "media/core/TrackNibblizer.h"
#include "platform/HostServices.h"

namespace quenby::test {

// A whole track written into a diskette as DOS writes it: the 4096 bytes of its sectors in
// DOS order, with the machine lock held as the drive holds it.
inline void RewriteTrack(IMachineLock& lock, QNBDiskette& diskette, int track, const std::vector<uint8_t>& sectors)
{
    NibbleTrack nibbles;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, uint8_t(track), nibbles);
    MachineLockGuard guard(lock);
    for (size_t i = 0; i < nibbles.size(); ++i) {
        uint64_t position = i;
        diskette.WriteNibble(uint32_t(2 * track), position, nibbles[i]);
    }
}

} // namespace quenby::test
