#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A diskette image in the WOZ version 1 format (applesaucefdc.com/woz/reference):
// every track as the raw bit stream that passed the head, a map from quarter-track head
// positions to tracks, and optional text metadata. Works on byte buffers only.

// A reading failure: the domain "WozDiskImageError", a code 1-8 and the byte offset at
// which it was raised.
class WozDiskImageError {
public:
    enum Code : int {
        badFormat = 1,
        duplicateChunk = 2,
        unsupportedVersion = 3,
        badInfoChunk = 4,
        badTracksChunk = 5,
        missingChunk = 6,
        badText = 7,
        crcMismatch = 8,
    };
    static constexpr const char* kDomain = "WozDiskImageError";
    static constexpr const char* kErrorPosKey = "byte offset";

    WozDiskImageError(int code, int64_t byteOffset) : mCode(code), mByteOffset(byteOffset) {}
    int code() const { return mCode; }
    int64_t byteOffset() const { return mByteOffset; }

private:
    int mCode;
    int64_t mByteOffset;
};

struct ChunkID {
    std::string rawValue;
    static const ChunkID INFO, TMAP, TRKS, META;
    friend bool operator==(const ChunkID&, const ChunkID&) = default;
};

class WozImageChunk {
public:
    explicit WozImageChunk(std::string id) : id(std::move(id)) {}
    std::string id;
};

class WozImageInfoChunk : public WozImageChunk {
public:
    enum class DiskType : uint8_t { fiveAndAQuarter = 1, threeAndAHalf = 2 };

    WozImageInfoChunk() : WozImageChunk("INFO") {}
    // Throws WozDiskImageError codes 3 or 4 (offset filled in by the image).
    explicit WozImageInfoChunk(const std::vector<uint8_t>& body);
    std::vector<uint8_t> data() const;

    uint8_t version = 1;
    DiskType diskType = DiskType::fiveAndAQuarter;
    bool writeProtected = false;
    bool synchronized = false;
    bool cleaned = false;
    std::string creator = "Quenby";
};

class WozTrackMap : public WozImageChunk {
public:
    static constexpr int kEntries = 160;

    WozTrackMap() : WozImageChunk("TMAP") {}
    explicit WozTrackMap(const std::vector<uint8_t>& body);
    std::vector<uint8_t> data() const;

    // Entry x x 4 truncated; nothing outside 0-159.
    std::optional<uint8_t> get(float logicalTrackNo) const;
    void set(float logicalTrackNo, std::optional<uint8_t> track);
    std::optional<uint8_t> get(int side, int index) const;
    void set(int side, int index, std::optional<uint8_t> track);
    // The map entry for the number, or -1 when it is empty.
    int physicalTrackNo(float logicalTrackNo) const;

    std::array<std::optional<uint8_t>, kEntries> trackArray{};

private:
    static int EntryFor(float logicalTrackNo);
};

class TracksChunk : public WozImageChunk {
public:
    static constexpr size_t kSingleTrackEntryLength = 6656;
    static constexpr size_t kBitStreamLength = 6646;
    static constexpr size_t kMaxTracks = 80;

    struct Track {
        explicit Track(int64_t length);
        Track(const std::vector<uint8_t>& body, size_t at);
        std::vector<uint8_t> data() const;
        void appendData(std::vector<uint8_t>& out) const;

        std::vector<uint8_t> bitStream;
        uint16_t bytesUsed = 0;
        uint16_t bitCount = 0;
        uint16_t splicePoint = 0xFFFF;
        uint8_t spliceNibble = 0;
        uint8_t spliceBitCount = 0;
    };

    TracksChunk() : WozImageChunk("TRKS") {}
    // Throws WozDiskImageError code 5; also refuses (code 1) a track whose bit count
    // exceeds what its entry can hold.
    explicit TracksChunk(const std::vector<uint8_t>& body);
    std::vector<uint8_t> data() const;
    // The whole chunk appended to out, without an intermediate buffer.
    void appendData(std::vector<uint8_t>& out) const;

    std::vector<Track> tracks;
};

class WozImageMetaChunk : public WozImageChunk {
public:
    WozImageMetaChunk() : WozImageChunk("META") {}
    // Throws WozDiskImageError code 7.
    explicit WozImageMetaChunk(const std::vector<uint8_t>& body);
    std::vector<uint8_t> data() const;

    std::optional<std::string> get(const std::string& key) const;
    void set(const std::string& key, std::optional<std::string> value);
    std::optional<std::string> title() const { return get("title"); }
    void setTitle(std::optional<std::string> v) { set("title", std::move(v)); }
    std::optional<std::string> subtitle() const { return get("subtitle"); }
    void setSubtitle(std::optional<std::string> v) { set("subtitle", std::move(v)); }
    std::optional<std::string> publisher() const { return get("publisher"); }
    void setPublisher(std::optional<std::string> v) { set("publisher", std::move(v)); }
    std::optional<std::string> notes() const { return get("notes"); }
    void setNotes(std::optional<std::string> v) { set("notes", std::move(v)); }
    // "image_date" as an ISO 8601 internet date and time, in seconds since the epoch.
    std::optional<std::time_t> imageDate() const;

    std::map<std::string, std::string> elements;
};

class WozDiskImage {
public:
    // The largest file taken for a WOZ 1 image: the header, INFO, TMAP and TRKS chunk
    // headers (256 bytes) and 80 tracks of 6656 bytes make 532736 bytes; the rest of a
    // mebibyte leaves room for the META text.
    static constexpr size_t kMaximumFileSize = 1 << 20;

    WozDiskImage();
    // Parses file bytes; throws WozDiskImageError.
    explicit WozDiskImage(const std::vector<uint8_t>& file, bool allowIncomplete = false);

    std::vector<uint8_t> diskImage() const;

    bool hasTrack(float logicalTrackNo) const;
    std::optional<std::pair<std::vector<uint8_t>, uint16_t>> track(float index) const;
    std::optional<std::pair<std::vector<uint8_t>, uint16_t>> track(int side, int index) const;
    // False once the TRKS chunk holds its maximum of tracks.
    bool canAddTrack() const { return mTracksChunk && mTracksChunk->tracks.size() < TracksChunk::kMaxTracks; }
    void addTrack(float index, int64_t length);
    void replaceTrackBits(float logicalTrackNo, const std::vector<uint8_t>& bytes, int64_t bitCount);
    std::optional<std::vector<uint8_t>> dosDecoded() const;

    uint32_t fileCRC = 0;
    std::shared_ptr<WozImageInfoChunk> info;
    std::shared_ptr<WozTrackMap> trackMap;
    std::shared_ptr<WozImageMetaChunk> meta;
    int64_t streamIndex = 0;

    const TracksChunk* tracksChunk() const { return mTracksChunk.get(); }

private:
    std::optional<std::pair<std::vector<uint8_t>, uint16_t>> TrackAtEntry(int entry) const;

    std::shared_ptr<TracksChunk> mTracksChunk;
};

// Text helpers of the INFO chunk.
std::string StrippingTrailingSpaces(std::string text);
std::string LimitingToUTF8Length(const std::string& text, int bytes);
