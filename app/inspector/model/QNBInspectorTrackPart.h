#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One stretch of a nibble track as the disk-drive inspector cuts it up: a self-sync gap, or
// a prologue, body or epilogue of an address or data field. The track is a circle, so a
// part may run past the track's end and on from offset 0: its end offset is then not above
// its start. A part whose start equals its end covers the whole track.
class QNBInspectorTrackPart {
public:
    enum Role : int {
        kUnknown = 0,
        kGap = 1,             // five or more $FF nibbles
        kAddressPrologue = 2, // three nibbles
        kAddressNibbles = 3,  // volume, track, sector, checksum: two nibbles each
        kAddressEpilogue = 4, // three nibbles
        kDataPrologue = 5,    // three nibbles
        kDataNibbles = 6,     // between a data prologue and its epilogue
        kDataEpilogue = 7,    // three nibbles
    };

    // Both offsets are taken modulo the track length (0 for an empty track).
    static std::unique_ptr<QNBInspectorTrackPart> trackPart(int role, uint32_t start, uint32_t end,
                                                            uint32_t trackLength);
    QNBInspectorTrackPart(int role, uint32_t start, uint32_t end, uint32_t trackLength);
    virtual ~QNBInspectorTrackPart() = default;

    int role() const { return mRole; }
    uint32_t startOffset() const { return mStartOffset; }
    uint32_t endOffset() const { return mEndOffset; }
    uint32_t trackLength() const { return mTrackLength; }
    // Whether the part runs on from offset 0 (also a part over the whole track).
    bool wraps() const { return mEndOffset <= mStartOffset; }
    uint32_t length() const;

    // Orders by start offset; equal starts are equal.
    static bool compareTrackParts(const QNBInspectorTrackPart& a, const QNBInspectorTrackPart& b)
    {
        return a.mStartOffset < b.mStartOffset;
    }

    // "Gap: 0000-0063".
    virtual std::string description() const;
    static const char* RoleName(int role);

private:
    int mRole;
    uint32_t mStartOffset;
    uint32_t mEndOffset;
    uint32_t mTrackLength;
};
