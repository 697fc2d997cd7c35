#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/core/TrackCollection.h"
#include "media/core/TrackNibblizer.h"

// The file formats of nibble diskettes, without file access: sector images in DOS or
// ProDOS order, nibble images, half-track images and their gzip wrapping. Readers throw
// KXException("QNBDiskette", code) with the diskette's codes; nothing an image holds can
// make them read or allocate beyond the data they were given.
class NibbleImageCodec {
public:
    enum Format { kNone = 0, kDOSOrder = 1, kNibble = 2, kHalfTrack = 3, kProDOSOrder = 4, kWoz = 5 };

    static constexpr size_t kMaximumImageSize = 819200;
    static constexpr int kMaximumTracks = 41;
    // Diskettes read from image files keep half-tracks 0-81.
    static constexpr int kImageTrackEntries = 82;

    static bool IsGzipName(const std::string& name);
    // Inflates a gzip or zlib stream of at most kMaximumImageSize bytes; headerName gets the
    // name stored in the gzip header (Latin-1 converted to UTF-8), empty when none.
    static std::optional<std::vector<uint8_t>> Gunzip(const uint8_t* data, size_t length, std::string& headerName);
    static std::optional<std::vector<uint8_t>> Gzip(const std::vector<uint8_t>& data, const std::string& innerName);

    static bool IsQntImageData(const uint8_t* data, size_t length);
    // From the name's extension (and the data for qnt: its tag, unless it is empty).
    static Format DetermineFormat(const std::string& name, const uint8_t* data, size_t length);
    // The name a compressed file is known by, from its own name and its gzip header's.
    static std::string NameForCompressed(const std::string& fileName, const std::string& headerName);

    // A sector or nibble image that is not a whole number of its tracks.
    static constexpr int kSizeNotOfTheFormat = 10;

    // Fill tracks (kImageTrackEntries entries). An image of no bytes is, in every format, a
    // diskette none of whose tracks is formatted: a sector or nibble image holds no
    // unformatted track, so its writer makes no bytes of such a diskette, and a new blank
    // diskette's file is empty until its first write-back. Codes: 9 too many tracks, 10 not
    // whole tracks, 8 a quarter track or a record out of bounds, 1 a qnt without its tag,
    // 11 a hard-disk-sized po.
    static void ReadImage(Format format, const uint8_t* data, size_t length, int volume, TrackCollectionType& tracks);
    static void ReadSectorImage(Format format, const uint8_t* data, size_t length, int volume, TrackCollectionType& tracks);
    static void ReadNibImage(const uint8_t* data, size_t length, TrackCollectionType& tracks);
    static void ReadQntImage(const uint8_t* data, size_t length, TrackCollectionType& tracks);

    // Writers. A sector image holds every track up to the last formatted one; an unformatted
    // track in between keeps what the previous image held there (zero sectors beyond it).
    // A sector that does not read back from its nibbles keeps its previous bytes too and is
    // listed in unread, as is a half track's data, which the image cannot hold.
    static std::vector<uint8_t> WriteSectorImage(Format format, const TrackCollectionType& tracks,
                                                 const std::vector<uint8_t>& previous,
                                                 std::vector<UnreadSector>& unread);
    // The same, all or nothing: throws code 99 unless every sector reads back.
    static std::vector<uint8_t> WriteSectorImage(Format format, const TrackCollectionType& tracks);
    // Leading whole tracks, each padded with FF to (or cut at) 6656 nibbles.
    static std::vector<uint8_t> WriteNibImage(const TrackCollectionType& tracks);
    static std::vector<uint8_t> WriteQntImage(const TrackCollectionType& tracks);

    // A DOS volume number attribute's text: its value in 0-255, else 254.
    static int VolumeFromText(const std::string& text);
};
