#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/KXException.h"
#include "media/QNBDiskette.h"
#include "media/core/TrackNibblizer.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"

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

// The alert a diskette's 30-second write-back shows of a failure that leaves the changes in
// its drive, as the recording application writes it down: what failed, then what becomes
// of the changes.
inline std::string KeptInDriveAlert(const std::string& failure, const char* fate = "UnsavedChangesKept")
{
    const std::string text = failure + " " + LocalizedText(fate);
    return "alert " + KXException("QNBDiskette", QNBDiskette::kUnsavedChanges, text.c_str()).Describe();
}

} // namespace quenby::test
