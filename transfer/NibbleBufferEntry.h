#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One stretch of a raw track capture: a sync gap, a field between gaps, or the few bytes
// in front of a gap that belong to neither (where the latch slipped into the gap's bit
// alignment). Entries share the capture they describe.
class NibbleBufferEntry {
public:
    enum Type : int32_t { Gap = 0, Field = 1, Bitslip = 2 };

    static NibbleBufferEntry nibbleBufferEntryWithType(Type type, uint32_t start, uint32_t length,
                                                       std::shared_ptr<const std::vector<uint8_t>> buffer);

    Type entryType() const { return mEntryType; }
    uint32_t startIndex() const { return mStartIndex; }
    uint32_t length() const { return mLength; }

    // Similarity 0-1 and the weight it carries in a repeat score, by this entry's type:
    // fields count fully, gaps a fifth by their length ratio, bit slips not at all.
    double sameContents(const NibbleBufferEntry& other, double& weight) const;
    // Byte-by-byte similarity; a difference involving a byte no diskette can hold is
    // probably a read error and counts half, as do bytes only the longer entry has.
    double weightedCompareWith(const NibbleBufferEntry& other) const;

    std::string description() const;
    static const char* typeName(Type type);

private:
    NibbleBufferEntry(Type type, uint32_t start, uint32_t length,
                      std::shared_ptr<const std::vector<uint8_t>> buffer);

    const uint8_t* bytes() const { return mBuffer->data() + mStartIndex; }

    Type mEntryType;
    uint32_t mStartIndex;
    uint32_t mLength;
    std::shared_ptr<const std::vector<uint8_t>> mBuffer;
};
