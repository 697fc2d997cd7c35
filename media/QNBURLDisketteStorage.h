#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/QNBDisketteStorage.h"

// A diskette image downloaded from a URL and kept in memory: 16-sector images (dsk, do,
// po) and nibble images, plain or gzip-compressed. What the machine writes stays in memory
// and is gone with the storage; nothing is ever written anywhere.
//
// ReadTracks throws KXException ("QNBURLDisketteStorage", 1, URL) when no data can be had
// and ("QNBURLDisketteStorage", 2) for data that does not inflate or is no accepted image.
class QNBURLDisketteStorage : public QNBDisketteStorage {
public:
    // Without data, ReadTracks downloads the URL itself (blocking, at most this many bytes).
    static constexpr uint64_t kDownloadLimit = 256000;

    QNBURLDisketteStorage(std::string url, std::optional<std::vector<uint8_t>> data);

    void ReadTracks(TrackCollectionType& tracks) override;
    void WriteTracks(const TrackCollectionType& tracks, bool final) override;
    std::string GetName() override;
    bool IsWriteProtected() override { return false; }
    std::string GetLocation() override;
    int GetLocationKind() override { return 5; }

    // The format an image of that name and size has: 1 DOS order, 2 nibble, 4 ProDOS
    // order; 0 when it is not accepted.
    static int FormatForImage(const std::string& name, size_t size);

private:
    std::string mURL;
    TrackCollectionType mTracks;
    bool mLoaded = false;
    std::optional<std::vector<uint8_t>> mData;
};
