#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/inspector/model/QNBInspectorTrackPart.h"

// How the disk-drive inspector reads a nibble track without knowing its format: runs of
// five or more $FF are self-sync gaps; the nibbles right after the longest gap are taken
// as an address field, which gives the address prologue and epilogue to look for; the
// nibbles after the gap that follows the first address field give the data prologue.
// Fields are found only when four or more of their kind are on the track, so stray
// matches do not count. A 16-sector track then shows D5 AA 96, D5 AA AD and DE AA (Beneath
// Apple DOS, chapter 3), a 13-sector one D5 AA B5. Every read is modulo the track length:
// the track is a circle, and its parts may run past its end.
class QNBInspectorTrackAnalysis {
public:
    using Parts = std::vector<std::unique_ptr<QNBInspectorTrackPart>>;
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    // Cuts the track up anew; an empty track has no parts and no markers.
    void analyze(std::span<const uint8_t> track);
    void clear();

    // Sorted by start offset.
    const Parts& trackParts() const { return mTrackParts; }
    // The markers learned; empty when not found. The epilogue has three nibbles, of which
    // only the first two are compared.
    const std::vector<uint8_t>& addressPrologue() const { return mAddressPrologueBytes; }
    const std::vector<uint8_t>& dataPrologue() const { return mDataPrologueBytes; }
    const std::vector<uint8_t>& epilogue() const { return mEpilogueBytes; }

    // The steps of analyze, in its order.
    void findGaps(std::span<const uint8_t> track);
    bool findAddressFields(std::span<const uint8_t> track);
    bool findDataFields(std::span<const uint8_t> track);

    // The role of the part that holds the track offset (kUnknown for none) and the offset
    // within that part; an address field's body also gives its numbers. Every pointer may
    // be null.
    int roleOfByteAtOffset(uint32_t offset, int* volume, int* track, int* sector, uint32_t* offsetInField) const;
    int roleOfByteAtOffset(uint32_t offset) const { return roleOfByteAtOffset(offset, nullptr, nullptr, nullptr, nullptr); }
    bool partOfAddressPrologue(uint32_t offset, uint32_t* offsetInField) const;
    bool partOfDataPrologue(uint32_t offset, uint32_t* offsetInField) const;
    // Of an address field or of a data field.
    bool partOfEpilogue(uint32_t offset, uint32_t* offsetInField) const;
    bool partOfGap(uint32_t offset) const;
    bool partOfAddressNibbles(uint32_t offset, int* volume, int* track, int* sector, uint32_t* offsetInField) const;

    // The nibble at the offset taken modulo the track length; 0 for an empty track.
    static uint8_t getByte(uint64_t offset, std::span<const uint8_t> track)
    {
        return track.empty() ? 0 : track[offset % track.size()];
    }
    // The first offset from start on where the whole pattern lies inside the track, without
    // going round its end; kNotFound when there is none (or the pattern is empty).
    static uint32_t findData(std::span<const uint8_t> pattern, std::span<const uint8_t> track, uint32_t start);
    // Up to three bytes (and no more than maxLength) as "D5 AA 96".
    static std::string hexDisplayString(std::span<const uint8_t> bytes, size_t maxLength);

private:
    // Every address field with these markers, scanning the whole track once.
    static Parts findAddressFields(std::span<const uint8_t> track, const uint8_t prologue[3], const uint8_t epilogue[3]);
    // Every data field in the stretches between the given parts.
    static Parts findDataFields(std::span<const uint8_t> track, const std::vector<const QNBInspectorTrackPart*>& between,
                                const uint8_t prologue[3], const uint8_t epilogue[3]);
    void addParts(Parts& parts);

    Parts mTrackParts;
    std::vector<uint8_t> mAddressPrologueBytes;
    std::vector<uint8_t> mDataPrologueBytes;
    std::vector<uint8_t> mEpilogueBytes;
};
