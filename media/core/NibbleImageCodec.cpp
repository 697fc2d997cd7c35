/*
 * Converts diskette image files to and from a collection of nibble tracks in memory, where entry
 * 2t is whole track t and the odd entries are half tracks. For a compressed file, Gunzip yields
 * the bytes and the stored name, and NameForCompressed makes a name whose extension
 * DetermineFormat can judge. ReadImage then hands the bytes to the reader of that format, and the
 * writers go the opposite way. The functions share no state; readers report errors by exception,
 * the two gzip functions by an empty optional.
 */
#include "media/core/NibbleImageCodec.h"

#include "core/KXException.h"
#include "media/core/TrackNibblizer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <zlib.h>

namespace {

KXException Error(int code) { return KXException("QNBDiskette", code); }

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The extension after the last dot of the last path component; "" without one.
std::string ExtensionOf(const std::string& name)
{
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot + 1);
}

std::string WithoutExtension(const std::string& name)
{
    std::string extension = ExtensionOf(name);
    // The extra 1 is the dot: "game.dsk" keeps 8 - 3 - 1 = 4 characters. A name ending in a dot
    // has an empty extension but still loses the dot; a name without one is returned whole.
    return extension.empty() && (name.empty() || name.back() != '.') ? name
                                                                    : name.substr(0, name.size() - extension.size() - 1);
}

bool IsNibbleImageExtension(const std::string& extension)
{
    std::string e = Lower(extension);
    return e == "dsk" || e == "do" || e == "nib" || e == "qnt" || e == "po";
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up needs exactly two
// UTF-8 bytes: E9 becomes C3 A9.
std::string Latin1ToUtf8(const char* text)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out.push_back(char(*p));
        } else {
            out.push_back(char(0xC0 | (*p >> 6)));
            out.push_back(char(0x80 | (*p & 0x3F)));
        }
    }
    return out;
}

// UTF-8 to Latin-1; characters beyond it become '?'.
std::string Utf8ToLatin1(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = uint8_t(text[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            unsigned value = ((c & 0x1F) << 6) | (uint8_t(text[i + 1]) & 0x3F);
            out.push_back(value < 0x100 ? char(value) : '?');
            i += 2;
        } else {
            out.push_back('?');
            ++i;
            while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

// The number is signed: FF FF reads as -1, so callers have to expect negative values.
int ReadBigEndian16(const uint8_t* p) { return int16_t(uint16_t((p[0] << 8) | p[1])); }

void AppendBigEndian16(std::vector<uint8_t>& out, int value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

}  // namespace

bool NibbleImageCodec::IsGzipName(const std::string& name)
{
    std::string extension = Lower(ExtensionOf(name));
    return extension == "gz" || extension == "gzip";
}

std::optional<std::vector<uint8_t>> NibbleImageCodec::Gunzip(const uint8_t* data, size_t length,
                                                             std::string& headerName)
{
    headerName.clear();
    z_stream stream{};
    // 47: a zlib or a gzip header, detected.
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;
    char name[1024] = {};
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name);
    header.name_max = sizeof name;
    // zlib fills the header while inflating, so this has to come after inflateInit2 and before
    // inflate.
    inflateGetHeader(&stream, &header);
    // One byte beyond the limit tells an oversized stream from one that fills it exactly.
    std::vector<uint8_t> out(kMaximumImageSize + 1);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(std::min<size_t>(length, UINT32_MAX));
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // One call is enough, because the output buffer already has the largest size accepted. A
    // stream that is cut off, damaged or too large either does not end in Z_STREAM_END or fills
    // the extra byte, and is refused below.
    int result = inflate(&stream, Z_SYNC_FLUSH);
    size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced > kMaximumImageSize)
        return std::nullopt;
    out.resize(produced);
    name[sizeof name - 1] = 0;
    // done is 1 once a whole gzip header was read; a zlib stream has none and leaves headerName
    // empty.
    if (header.done == 1)
        headerName = Latin1ToUtf8(name);
    return out;
}

std::optional<std::vector<uint8_t>> NibbleImageCodec::Gzip(const std::vector<uint8_t>& data, const std::string& innerName)
{
    z_stream stream{};
    // 31 is the largest window, 15 bits, plus 16 for a gzip wrapper instead of a zlib one.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string latin = Utf8ToLatin1(innerName).substr(0, 1023);
    gz_header header{};
    // zlib keeps this pointer and reads the name during deflate, so latin has to live until then.
    header.name = reinterpret_cast<Bytef*>(latin.data());
    header.time = uLong(time(nullptr));
    header.os = 3;
    deflateSetHeader(&stream, &header);
    // deflate is called just once, with Z_FINISH, so the buffer must hold the whole result; the
    // extra 1100 bytes exceed the longest name.
    std::vector<uint8_t> out(deflateBound(&stream, uLong(data.size())) + 1100);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    int result = deflate(&stream, Z_FINISH);
    size_t produced = out.size() - stream.avail_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}

bool NibbleImageCodec::IsQntImageData(const uint8_t* data, size_t length)
{
    // Ten bytes are the smallest file: a 4-byte size, the 4-byte tag and a 2-byte record count.
    // ReadQntImage relies on this minimum when it reads the count.
    return length >= 10 && std::memcmp(data + 4, "D5NI", 4) == 0;
}

NibbleImageCodec::Format NibbleImageCodec::DetermineFormat(const std::string& name, const uint8_t* data, size_t length)
{
    std::string extension = Lower(ExtensionOf(name));
    if (extension == "dsk" || extension == "do")
        return kDOSOrder;
    if (extension == "po")
        return kProDOSOrder;
    if (extension == "nib")
        return kNibble;
    if (extension == "qnt")
        return length == 0 || IsQntImageData(data, length) ? kHalfTrack : kNone;
    return kNone;
}

// The header's extension wins when both are known and differ: "a.dsk.gz" holding "b.po" becomes
// "a.po". With just the header's known, "a.gz" holding "b.po" also becomes "a.po". With neither
// known, the header's name is returned as it is, which may be empty.
std::string NibbleImageCodec::NameForCompressed(const std::string& fileName, const std::string& headerName)
{
    std::string withoutLast = WithoutExtension(fileName);
    std::string inner = ExtensionOf(withoutLast);
    std::string headerExtension = ExtensionOf(headerName);
    if (IsNibbleImageExtension(inner)) {
        if (IsNibbleImageExtension(headerExtension) && Lower(headerExtension) != Lower(inner))
            return WithoutExtension(withoutLast) + "." + Lower(headerExtension);
        return withoutLast;
    }
    if (IsNibbleImageExtension(headerExtension))
        return withoutLast + "." + Lower(headerExtension);
    return headerName;
}

void NibbleImageCodec::ReadImage(Format format, const uint8_t* data, size_t length, int volume,
                                 TrackCollectionType& tracks)
{
    // kNone and kWoz are left out so that an empty file of theirs still ends in error 1.
    if (length == 0 && format != kNone && format != kWoz) {
        tracks.assign(kImageTrackEntries, {});
        return;
    }
    switch (format) {
    // For a ProDOS image, 819200 to 33553920 bytes are 1600 to 65535 blocks of 512. Checking this
    // ahead of ReadSectorImage gives code 11 where the track limit would give 9.
    case kDOSOrder:
    case kProDOSOrder:
        // Only a hard-disk image is this large; it belongs in a hard-disk drive.
        if (format == kProDOSOrder && length >= 819200 && length <= 33553920 && length % 512 == 0)
            throw Error(11);
        ReadSectorImage(format, data, length, volume, tracks);
        return;
    case kNibble:
        ReadNibImage(data, length, tracks);
        return;
    case kHalfTrack:
        ReadQntImage(data, length, tracks);
        return;
    default:
        throw Error(1);
    }
}

void NibbleImageCodec::ReadSectorImage(Format format, const uint8_t* data, size_t length, int volume,
                                       TrackCollectionType& tracks)
{
    // Rounding up makes an image of 41 tracks and one byte count as 42, so it is refused as too
    // long (9) and not as a partial track (10).
    size_t trackCount = (length + kSectorImageTrackLength - 1) / kSectorImageTrackLength;
    if (trackCount > kMaximumTracks)
        throw Error(9);
    // Padding a cut-off image would make its first save a different file: only whole
    // tracks of 16 sectors are an image.
    if (length == 0 || length % kSectorImageTrackLength != 0)
        throw Error(kSizeNotOfTheFormat);
    tracks.assign(kImageTrackEntries, {});
    const SectorOrder& order = SectorOrderForFormat(format);
    for (size_t t = 0; t < trackCount; ++t) {
        tracks[2 * t].reserve(kNibblizedTrackLength);
        NibblizeTrack(order, data + t * kSectorImageTrackLength, uint8_t(volume), uint8_t(t), tracks[2 * t]);
    }
}

void NibbleImageCodec::ReadNibImage(const uint8_t* data, size_t length, TrackCollectionType& tracks)
{
    size_t trackCount = (length + kNibImageTrackLength - 1) / kNibImageTrackLength;
    if (trackCount > kMaximumTracks)
        throw Error(9);
    if (length == 0 || length % kNibImageTrackLength != 0)
        throw Error(kSizeNotOfTheFormat);
    tracks.assign(kImageTrackEntries, {});
    for (size_t t = 0; t < trackCount; ++t) {
        const uint8_t* start = data + t * kNibImageTrackLength;
        tracks[2 * t].assign(start, start + kNibImageTrackLength);
    }
}

void NibbleImageCodec::ReadQntImage(const uint8_t* data, size_t length, TrackCollectionType& tracks)
{
    if (!IsQntImageData(data, length))
        throw Error(1);
    tracks.assign(kImageTrackEntries, {});
    int count = ReadBigEndian16(data + 8);
    size_t offset = 10;
    for (int record = 0; record < count; ++record) {
        // offset never exceeds length here, since it starts at 10 and each step was checked first;
        // the unsigned difference therefore cannot wrap.
        if (length - offset < 4)
            throw Error(8);
        int quarter = ReadBigEndian16(data + offset);
        int nibbles = ReadBigEndian16(data + offset + 2);
        offset += 4;
        if (nibbles < 0 || size_t(nibbles) > length - offset)
            throw Error(8);
        if (nibbles == 0)
            continue;
        // Quarter tracks count four to a track, but the collection holds just whole and half
        // tracks, so odd numbers are refused. Quarter 34 is entry 17, the half track after track
        // 8. A negative odd number has a negative remainder and falls to the range check below, as
        // code 9.
        if (quarter % 4 == 1 || quarter % 4 == 3)
            throw Error(8);
        if (quarter < 0 || quarter >= 164)
            throw Error(9);
        tracks[quarter / 2].assign(data + offset, data + offset + nibbles);
        offset += size_t(nibbles);
    }
}

std::vector<uint8_t> NibbleImageCodec::WriteSectorImage(Format format, const TrackCollectionType& tracks,
                                                       const std::vector<uint8_t>& previous,
                                                       std::vector<UnreadSector>& unread)
{
    unread.clear();
    // A diskette being formatted may hold formatted tracks beyond one not formatted yet:
    // none of them is dropped.
    size_t trackCount = 0;
    // The last filled even entry sets the length: with entries 0 and 4 filled the image has 3
    // tracks, track 1 coming from the previous image.
    for (size_t entry = 0; entry < tracks.size(); entry += 2)
        if (!tracks[entry].empty())
            trackCount = entry / 2 + 1;
    std::vector<uint8_t> image(trackCount * kSectorImageTrackLength, 0);
    // The old bytes go in first and only sectors that decode overwrite them, which is how an
    // unreadable sector keeps its previous contents.
    std::copy_n(previous.begin(), std::min(previous.size(), image.size()), image.begin());
    const SectorOrder& order = SectorOrderForFormat(format);
    for (size_t entry = 0; entry < tracks.size(); ++entry) {
        if (tracks[entry].empty())
            continue;
        if (entry % 2 == 1) {
            unread.push_back({int(entry), -1, SectorFault::kHalfTrack});
            continue;
        }
        const int track = int(entry / 2);
        const DecodedTrack decoded = DecodeTrack(tracks[entry], track);
        for (int sector = 0; sector < 16; ++sector) {
            if (decoded.faults[sector] != SectorFault::kNone) {
                unread.push_back({int(entry), sector, decoded.faults[sector]});
                continue;
            }
            // order gives each decoded sector its place in the track's bytes. Reading looks up its
            // table by format in the same way, so an image has to be written in the format it was
            // read in to keep its layout.
            std::copy(decoded.sectors[sector].begin(), decoded.sectors[sector].end(),
                      image.begin() + long(kSectorImageTrackLength * track + 256 * order[sector]));
        }
    }
    return image;
}

std::vector<uint8_t> NibbleImageCodec::WriteSectorImage(Format format, const TrackCollectionType& tracks)
{
    std::vector<UnreadSector> unread;
    // With no previous image a skipped sector would be left as zeros, so any entry in unread, a
    // half track included, becomes the exception.
    std::vector<uint8_t> image = WriteSectorImage(format, tracks, {}, unread);
    if (!unread.empty())
        throw KXException("QNBDiskette", 99);
    return image;
}

std::vector<uint8_t> NibbleImageCodec::WriteNibImage(const TrackCollectionType& tracks)
{
    std::vector<uint8_t> image;
    for (size_t entry = 0; entry < tracks.size(); entry += 2) {
        // The format stores no track numbers, so a gap cannot be expressed: writing stops at the
        // first empty track.
        if (tracks[entry].empty())
            break;
        // Tracks made by a write on a blank diskette are 6304 nibbles; a nib track is 6656.
        const NibbleTrack& track = tracks[entry];
        size_t take = std::min<size_t>(track.size(), kNibImageTrackLength);
        image.insert(image.end(), track.begin(), track.begin() + long(take));
        image.resize(image.size() + (kNibImageTrackLength - take), 0xFF);
    }
    return image;
}

std::vector<uint8_t> NibbleImageCodec::WriteQntImage(const TrackCollectionType& tracks)
{
    std::vector<uint8_t> image(10, 0);
    std::memcpy(image.data() + 4, "D5NI", 4);
    int count = 0;
    for (size_t entry = 0; entry < tracks.size(); ++entry) {
        const NibbleTrack& track = tracks[entry];
        if (track.empty())
            continue;
        // A record's length is a signed 16-bit number.
        size_t take = std::min<size_t>(track.size(), 32767);
        AppendBigEndian16(image, int(entry * 2));
        AppendBigEndian16(image, int(take));
        image.insert(image.end(), track.begin(), track.begin() + long(take));
        ++count;
    }
    // The size leaves out itself and the tag: one record of 6656 nibbles makes 10 + 4 + 6656 =
    // 6670 bytes and a size of 6662. Without tracks it is 2, the count alone.
    uint32_t size = uint32_t(image.size() - 8);
    image[0] = uint8_t(size >> 24);
    image[1] = uint8_t(size >> 16);
    image[2] = uint8_t(size >> 8);
    image[3] = uint8_t(size);
    image[8] = uint8_t(count >> 8);
    image[9] = uint8_t(count);
    return image;
}

int NibbleImageCodec::VolumeFromText(const std::string& text)
{
    if (text.empty())
        return 254;
    // Just the first three characters count: "2541" gives 254, "300" is out of range and also
    // gives 254, and text that does not start with a number gives 0.
    int value = std::atoi(text.substr(0, 3).c_str());
    return value >= 0 && value <= 255 ? value : 254;
}
