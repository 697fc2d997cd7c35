#include "media/core/WozDiskImage.h"

#include <cmath>
#include <cstring>

#include <zlib.h>

#include "core/UTF8Text.h"
#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/ByteOrder.h"

const ChunkID ChunkID::INFO{"INFO"};
const ChunkID ChunkID::TMAP{"TMAP"};
const ChunkID ChunkID::TRKS{"TRKS"};
const ChunkID ChunkID::META{"META"};

namespace {

constexpr uint8_t kSignature[8] = {'W', 'O', 'Z', '1', 0xFF, 0x0A, 0x0D, 0x0A};

uint32_t Crc32(const uint8_t* bytes, size_t length)
{
    // zlib's crc32 is the standard CRC-32 of PNG and WOZ.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        uInt chunk = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    auto byte = [&](size_t i) -> uint16_t { return i < b.size() ? b[i] : 0; };
    return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8));
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WithHeader(const char* id, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(id, id + 4);
    PutLe32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Splits UTF-8 text into characters; a CR directly before an LF forms one character
// with it, as grapheme clusters do.
std::vector<std::string> Characters(const std::string& text)
{
    std::vector<std::string> characters;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = static_cast<size_t>(std::max(1, UTF8SequenceLength(static_cast<uint8_t>(text[i]))));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            n = 2;
        characters.push_back(text.substr(i, n));
        i += n;
    }
    return characters;
}

std::vector<std::string> SplitDropEmpty(const std::vector<std::string>& characters, const std::string& separator)
{
    std::vector<std::string> pieces;
    std::string current;
    for (const std::string& c : characters) {
        if (c == separator) {
            if (!current.empty())
                pieces.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    return pieces;
}

} // namespace

std::string StrippingTrailingSpaces(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string LimitingToUTF8Length(const std::string& text, int bytes)
{
    if (bytes < 1)
        return {};
    std::vector<std::string> characters = Characters(text);
    if (characters.size() > static_cast<size_t>(bytes))
        characters.resize(static_cast<size_t>(bytes));
    std::string result;
    for (const std::string& c : characters)
        result += c;
    while (result.size() > static_cast<size_t>(bytes) && !characters.empty()) {
        result.resize(result.size() - characters.back().size());
        characters.pop_back();
    }
    return result;
}

// INFO

WozImageInfoChunk::WozImageInfoChunk(const std::vector<uint8_t>& body) : WozImageChunk("INFO")
{
    if (body.empty() || body[0] != 1)
        throw WozDiskImageError(WozDiskImageError::unsupportedVersion, 0);
    version = body[0];
    if (body.size() < 2 || (body[1] != 1 && body[1] != 2))
        throw WozDiskImageError(WozDiskImageError::badInfoChunk, 0);
    diskType = static_cast<DiskType>(body[1]);
    auto flag = [&](size_t i) { return i < body.size() && body[i] == 1; };
    writeProtected = flag(2);
    synchronized = flag(3);
    cleaned = flag(4);
    if (body.size() < 37 || !IsValidUTF8(body.data() + 5, 32))
        throw WozDiskImageError(WozDiskImageError::badInfoChunk, 0);
    creator = StrippingTrailingSpaces(std::string(body.begin() + 5, body.begin() + 37));
}

std::vector<uint8_t> WozImageInfoChunk::data() const
{
    std::vector<uint8_t> body = {version, static_cast<uint8_t>(diskType == DiskType::fiveAndAQuarter ? 1 : 2),
                                 static_cast<uint8_t>(writeProtected), static_cast<uint8_t>(synchronized),
                                 static_cast<uint8_t>(cleaned)};
    std::string name = LimitingToUTF8Length(creator, 32);
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), 32 - name.size(), ' ');
    body.insert(body.end(), 23, 0);
    return WithHeader("INFO", body);
}

// TMAP

WozTrackMap::WozTrackMap(const std::vector<uint8_t>& body) : WozImageChunk("TMAP")
{
    // Entries past 159 do not exist; their bytes are ignored.
    for (size_t i = 0; i < body.size() && i < kEntries; ++i)
        if (body[i] != 0xFF)
            trackArray[i] = body[i];
}

std::vector<uint8_t> WozTrackMap::data() const
{
    std::vector<uint8_t> body;
    for (const auto& entry : trackArray)
        body.push_back(entry ? *entry : 0xFF);
    return WithHeader("TMAP", body);
}

int WozTrackMap::EntryFor(float logicalTrackNo)
{
    double scaled = static_cast<double>(logicalTrackNo) * 4.0;
    if (!std::isfinite(scaled) || scaled <= -1.0 || scaled >= kEntries)
        return -1;
    return static_cast<int>(scaled); // truncates toward zero
}

std::optional<uint8_t> WozTrackMap::get(float logicalTrackNo) const
{
    int entry = EntryFor(logicalTrackNo);
    return entry < 0 ? std::nullopt : trackArray[entry];
}

void WozTrackMap::set(float logicalTrackNo, std::optional<uint8_t> track)
{
    int entry = EntryFor(logicalTrackNo);
    if (entry >= 0)
        trackArray[entry] = track;
}

std::optional<uint8_t> WozTrackMap::get(int side, int index) const
{
    int entry = side * 80 + index;
    return entry < 0 || entry >= kEntries ? std::nullopt : trackArray[entry];
}

void WozTrackMap::set(int side, int index, std::optional<uint8_t> track)
{
    int entry = side * 80 + index;
    if (entry >= 0 && entry < kEntries)
        trackArray[entry] = track;
}

int WozTrackMap::physicalTrackNo(float logicalTrackNo) const
{
    std::optional<uint8_t> entry = get(logicalTrackNo);
    return entry ? *entry : -1;
}

// TRKS

TracksChunk::Track::Track(int64_t length)
    : bitStream(static_cast<size_t>((length + 7) / 8), 0),
      bytesUsed(static_cast<uint16_t>((length + 7) / 8)),
      bitCount(static_cast<uint16_t>(length))
{
}

TracksChunk::Track::Track(const std::vector<uint8_t>& body, size_t at)
    : bitStream(body.begin() + static_cast<long>(at),
                body.begin() + static_cast<long>(std::min(body.size(), at + kBitStreamLength))),
      bytesUsed(Le16(body, at + 6646)),
      bitCount(Le16(body, at + 6648)),
      splicePoint(Le16(body, at + 6650)),
      spliceNibble(at + 6652 < body.size() ? body[at + 6652] : 0),
      spliceBitCount(at + 6653 < body.size() ? body[at + 6653] : 0)
{
}

std::vector<uint8_t> TracksChunk::Track::data() const
{
    std::vector<uint8_t> out;
    out.reserve(kSingleTrackEntryLength);
    appendData(out);
    return out;
}

void TracksChunk::Track::appendData(std::vector<uint8_t>& out) const
{
    const size_t used = std::min(bitStream.size(), kBitStreamLength);
    out.insert(out.end(), bitStream.begin(), bitStream.begin() + static_cast<long>(used));
    out.insert(out.end(), kBitStreamLength - used, 0);
    PutLe16(out, bytesUsed);
    PutLe16(out, bitCount);
    PutLe16(out, splicePoint);
    out.push_back(spliceNibble);
    out.push_back(spliceBitCount);
    out.push_back(0);
    out.push_back(0);
}

TracksChunk::TracksChunk(const std::vector<uint8_t>& body) : WozImageChunk("TRKS")
{
    if (body.size() > 539135 || body.size() % kSingleTrackEntryLength != 0)
        throw WozDiskImageError(WozDiskImageError::badTracksChunk, 0);
    for (size_t n = 0; n < body.size() / kSingleTrackEntryLength; ++n) {
        Track track(body, n * kSingleTrackEntryLength);
        // A bit count beyond the bytes the entry holds could never become a track: refuse
        // the image now rather than when the head reaches that track.
        if (track.bitCount > 8u * track.bytesUsed || track.bitCount > 8u * kBitStreamLength)
            throw WozDiskImageError(WozDiskImageError::badFormat, 0);
        tracks.push_back(std::move(track));
    }
}

std::vector<uint8_t> TracksChunk::data() const
{
    std::vector<uint8_t> out;
    appendData(out);
    return out;
}

void TracksChunk::appendData(std::vector<uint8_t>& out) const
{
    out.reserve(out.size() + 8 + tracks.size() * kSingleTrackEntryLength);
    out.insert(out.end(), {'T', 'R', 'K', 'S'});
    PutLe32(out, static_cast<uint32_t>(tracks.size() * kSingleTrackEntryLength));
    for (const Track& track : tracks)
        track.appendData(out);
}

// META

WozImageMetaChunk::WozImageMetaChunk(const std::vector<uint8_t>& body) : WozImageChunk("META")
{
    if (!IsValidUTF8(body.data(), body.size()))
        throw WozDiskImageError(WozDiskImageError::badText, 0);
    std::string text(body.begin(), body.end());
    for (const std::string& line : SplitDropEmpty(Characters(text), "\n")) {
        std::vector<std::string> pieces = SplitDropEmpty(Characters(line), "\t");
        if (pieces.size() == 2)
            elements[pieces[0]] = pieces[1];
    }
}

std::vector<uint8_t> WozImageMetaChunk::data() const
{
    std::vector<uint8_t> body;
    for (const auto& [key, value] : elements) {
        body.insert(body.end(), key.begin(), key.end());
        body.push_back('\t');
        body.insert(body.end(), value.begin(), value.end());
        body.push_back('\n');
    }
    return WithHeader("META", body);
}

std::optional<std::string> WozImageMetaChunk::get(const std::string& key) const
{
    auto found = elements.find(key);
    return found == elements.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void WozImageMetaChunk::set(const std::string& key, std::optional<std::string> value)
{
    if (value)
        elements[key] = std::move(*value);
    else
        elements.erase(key);
}

std::optional<std::time_t> WozImageMetaChunk::imageDate() const
{
    std::optional<std::string> value = get("image_date");
    if (!value)
        return std::nullopt;
    // Internet date and time: YYYY-MM-DDTHH:MM:SS, optional fraction, then Z or +hh:mm.
    int year, month, day, hour, minute, second, consumed = 0;
    if (std::sscanf(value->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6 || consumed != 19)
        return std::nullopt;
    const char* rest = value->c_str() + consumed;
    if (*rest == '.') {
        ++rest;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
    }
    long offset = 0;
    if (*rest == 'Z') {
        ++rest;
    } else if (*rest == '+' || *rest == '-') {
        int zoneHours = 0, zoneMinutes = 0, zoneConsumed = 0;
        if (std::sscanf(rest + 1, "%2d:%2d%n", &zoneHours, &zoneMinutes, &zoneConsumed) != 2 || zoneConsumed != 5)
            return std::nullopt;
        offset = (zoneHours * 3600L + zoneMinutes * 60L) * (*rest == '-' ? -1 : 1);
        rest += 1 + zoneConsumed;
    } else {
        return std::nullopt;
    }
    if (*rest != '\0' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm) - offset;
}

// The image

WozDiskImage::WozDiskImage()
    : info(std::make_shared<WozImageInfoChunk>()),
      trackMap(std::make_shared<WozTrackMap>()),
      mTracksChunk(std::make_shared<TracksChunk>())
{
}

WozDiskImage::WozDiskImage(const std::vector<uint8_t>& file, bool allowIncomplete)
{
    const int64_t length = static_cast<int64_t>(file.size());
    auto fail = [&](int code) { return WozDiskImageError(code, streamIndex); };
    auto read = [&](int64_t count) {
        if (streamIndex + count > length)
            throw fail(WozDiskImageError::badFormat);
        std::vector<uint8_t> bytes(file.begin() + streamIndex, file.begin() + streamIndex + count);
        streamIndex += count;
        return bytes;
    };

    std::vector<uint8_t> header = read(12);
    if (std::memcmp(header.data(), kSignature, 8) != 0)
        throw fail(WozDiskImageError::badFormat);
    fileCRC = Le32(header.data() + 8);
    if (fileCRC != 0 && Crc32(file.data() + 12, file.size() - 12) != fileCRC)
        throw fail(WozDiskImageError::crcMismatch);

    while (streamIndex < length) {
        if (length - streamIndex < 4)
            throw fail(WozDiskImageError::badFormat);
        const uint8_t* idBytes = file.data() + streamIndex;
        streamIndex += 4;
        if (!IsValidUTF8(idBytes, 4))
            throw fail(WozDiskImageError::badText);
        ChunkID id{std::string(idBytes, idBytes + 4)};
        bool known = id == ChunkID::INFO || id == ChunkID::TMAP || id == ChunkID::TRKS || id == ChunkID::META;
        if (!known) {
            if (length - streamIndex < 4)
                throw fail(WozDiskImageError::badFormat);
            int64_t size = Le32(file.data() + streamIndex);
            streamIndex += 4 + size;
            continue;
        }
        bool present = (id == ChunkID::INFO && info) || (id == ChunkID::TMAP && trackMap) ||
                       (id == ChunkID::TRKS && mTracksChunk) || (id == ChunkID::META && meta);
        if (present)
            throw fail(WozDiskImageError::duplicateChunk);
        std::vector<uint8_t> sizeBytes = read(4);
        std::vector<uint8_t> body = read(Le32(sizeBytes.data()));
        try {
            if (id == ChunkID::INFO)
                info = std::make_shared<WozImageInfoChunk>(body);
            else if (id == ChunkID::TMAP)
                trackMap = std::make_shared<WozTrackMap>(body);
            else if (id == ChunkID::TRKS)
                mTracksChunk = std::make_shared<TracksChunk>(body);
            else
                meta = std::make_shared<WozImageMetaChunk>(body);
        } catch (const WozDiskImageError& error) {
            throw fail(error.code());
        }
    }
    if (!allowIncomplete && (!info || !trackMap || !mTracksChunk))
        throw fail(WozDiskImageError::missingChunk);
}

std::vector<uint8_t> WozDiskImage::diskImage() const
{
    // One buffer, the chunks appended in place, then the CRC over them: a save serialises
    // under the machine lock, so no chunk is built twice.
    std::vector<uint8_t> infoChunk = info->data();
    std::vector<uint8_t> map = trackMap->data();
    std::vector<uint8_t> text = meta ? meta->data() : std::vector<uint8_t>();
    std::vector<uint8_t> file;
    file.reserve(12 + infoChunk.size() + map.size() + 8 + mTracksChunk->tracks.size() * TracksChunk::kSingleTrackEntryLength +
                 text.size());
    file.insert(file.end(), kSignature, kSignature + 8);
    PutLe32(file, 0);
    file.insert(file.end(), infoChunk.begin(), infoChunk.end());
    file.insert(file.end(), map.begin(), map.end());
    mTracksChunk->appendData(file);
    file.insert(file.end(), text.begin(), text.end());
    const uint32_t crc = Crc32(file.data() + 12, file.size() - 12);
    for (int i = 0; i < 4; ++i)
        file[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    return file;
}

bool WozDiskImage::hasTrack(float logicalTrackNo) const
{
    return logicalTrackNo >= 0 && logicalTrackNo < 40 && trackMap && trackMap->get(logicalTrackNo).has_value();
}

std::optional<std::pair<std::vector<uint8_t>, uint16_t>> WozDiskImage::TrackAtEntry(int entry) const
{
    if (!trackMap || !mTracksChunk || entry < 0 || entry >= WozTrackMap::kEntries)
        return std::nullopt;
    std::optional<uint8_t> index = trackMap->trackArray[entry];
    if (!index || *index >= mTracksChunk->tracks.size())
        return std::nullopt;
    const TracksChunk::Track& track = mTracksChunk->tracks[*index];
    return std::make_pair(track.bitStream, track.bitCount);
}

std::optional<std::pair<std::vector<uint8_t>, uint16_t>> WozDiskImage::track(float index) const
{
    double scaled = static_cast<double>(index) * 4.0;
    if (!std::isfinite(scaled) || scaled <= -1.0 || scaled >= WozTrackMap::kEntries)
        return std::nullopt;
    return TrackAtEntry(static_cast<int>(scaled));
}

std::optional<std::pair<std::vector<uint8_t>, uint16_t>> WozDiskImage::track(int side, int index) const
{
    return TrackAtEntry(side * 80 + index);
}

void WozDiskImage::addTrack(float index, int64_t length)
{
    mTracksChunk->tracks.emplace_back(length);
    uint8_t t = static_cast<uint8_t>(mTracksChunk->tracks.size() - 1);
    trackMap->set(index, t);
    if (index < 39.75f)
        trackMap->set(index + 0.25f, t);
    if (index > 0)
        trackMap->set(index - 0.25f, t);
}

void WozDiskImage::replaceTrackBits(float logicalTrackNo, const std::vector<uint8_t>& bytes, int64_t bitCount)
{
    if (bytes.size() > TracksChunk::kBitStreamLength || !trackMap || !mTracksChunk)
        return;
    int entry = trackMap->physicalTrackNo(logicalTrackNo);
    if (entry < 0 || static_cast<size_t>(entry) >= mTracksChunk->tracks.size())
        return;
    TracksChunk::Track& track = mTracksChunk->tracks[static_cast<size_t>(entry)];
    track.bitStream = bytes;
    track.bytesUsed = static_cast<uint16_t>(bytes.size());
    track.bitCount = static_cast<uint16_t>(bitCount);
}

std::optional<std::vector<uint8_t>> WozDiskImage::dosDecoded() const
{
    std::vector<uint8_t> result;
    for (int n = 0; n < 40 && hasTrack(static_cast<float>(n)); ++n) {
        BitStreamDisketteTrack bitTrack(*this, static_cast<float>(n));
        std::optional<std::vector<uint8_t>> sectors = bitTrack.dosDecoded();
        if (!sectors)
            return std::nullopt;
        result.insert(result.end(), sectors->begin(), sectors->end());
    }
    if (result.empty())
        return std::nullopt;
    return result;
}
