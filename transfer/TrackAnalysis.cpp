#include "transfer/TrackAnalysis.h"

#include <algorithm>
#include <cstring>

#include <syslog.h>

#include "transfer/NibbleBufferMap.h"

namespace {

// The fallback track ends in sync bytes so that its wrap-around does not run a field
// into the track's start.
constexpr size_t kFallbackSyncTail = 5;

} // namespace

bool AnalyzeTrackBuffer(const uint8_t* capture, size_t captureLength, std::vector<uint8_t>& track,
                        int& trackLength, double& accuracy, bool keepNaturalLength, int /*trackNumber*/,
                        std::string* log)
{
    if (captureLength < kNibbleCaptureLength) {
        ::syslog(LOG_USER | LOG_ERR, "Length of buffer is too small to analyze (is %lu; should be >= %d)",
                 static_cast<unsigned long>(captureLength), static_cast<int>(kNibbleCaptureLength));
        return false;
    }
    if (capture[0] == 0xFF) {
        ::syslog(LOG_USER | LOG_ERR, "First byte in nibble buffer received is 0xFF, which is not allowed.");
        return false;
    }

    const NibbleBufferMap map(std::vector<uint8_t>(capture, capture + captureLength));
    int length = map.determineTrackLengthWithAccuracy(accuracy);
    if (log)
        *log += map.description() + "\n";

    if (length < static_cast<int>(NibbleBufferMap::kMinTrackLength) ||
        length > static_cast<int>(NibbleBufferMap::kMaxTrackLength)) {
        track.assign(capture, capture + kNibbleImageTrackLength);
        std::fill(track.end() - kFallbackSyncTail, track.end(), 0xFF);
        trackLength = static_cast<int>(kNibbleImageTrackLength);
        accuracy = 0;
        if (log)
            *log += "No repeat found; using the first 6656 bytes\n";
        return true;
    }

    trackLength = length;
    if (log)
        *log += "Track length " + std::to_string(length) + ", accuracy " + std::to_string(accuracy) + "\n";
    if (keepNaturalLength) {
        track.assign(capture, capture + length);
    } else {
        track.resize(kNibbleImageTrackLength);
        PadTrackAtLongestGap(capture, track.data(), static_cast<uint32_t>(length), map);
    }
    return true;
}

void PadTrackAtLongestGap(const uint8_t* source, uint8_t* destination, uint32_t length,
                          const NibbleBufferMap& map)
{
    const uint32_t gap = map.findLongestGapBefore(length);
    const uint32_t padding = static_cast<uint32_t>(kNibbleImageTrackLength) - length;
    std::memcpy(destination, source, gap);
    std::memset(destination + gap, 0xFF, padding);
    std::memcpy(destination + gap + padding, source + gap, length - gap);
}
