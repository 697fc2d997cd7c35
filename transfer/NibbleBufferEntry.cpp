#include "transfer/NibbleBufferEntry.h"

#include <algorithm>
#include <cstdio>

#include "media/core/TrackNibblizer.h"

NibbleBufferEntry::NibbleBufferEntry(Type type, uint32_t start, uint32_t length,
                                     std::shared_ptr<const std::vector<uint8_t>> buffer)
    : mEntryType(type), mStartIndex(start), mLength(length), mBuffer(std::move(buffer))
{
}

NibbleBufferEntry NibbleBufferEntry::nibbleBufferEntryWithType(Type type, uint32_t start, uint32_t length,
                                                               std::shared_ptr<const std::vector<uint8_t>> buffer)
{
    return NibbleBufferEntry(type, start, length, std::move(buffer));
}

double NibbleBufferEntry::sameContents(const NibbleBufferEntry& other, double& weight) const
{
    switch (mEntryType) {
    case Bitslip:
        weight = 0;
        return 1;
    case Field:
        weight = 1;
        return weightedCompareWith(other);
    case Gap:
        break;
    }
    weight = 0.2;
    if (other.mLength == 0)
        return mLength == 0 ? 1 : 0;
    const double ratio = double(mLength) / double(other.mLength);
    return ratio > 1 ? 1 / ratio : ratio;
}

double NibbleBufferEntry::weightedCompareWith(const NibbleBufferEntry& other) const
{
    const uint32_t shorter = std::min(mLength, other.mLength);
    const uint32_t longer = std::max(mLength, other.mLength);
    if (longer == 0)
        return 1;
    const uint8_t* mine = bytes();
    const uint8_t* theirs = other.bytes();
    double score = 0;
    for (uint32_t i = 0; i < shorter; ++i) {
        if (mine[i] == theirs[i])
            score += 1;
        else if (!IsValidNibble(mine[i]) || !IsValidNibble(theirs[i]))
            score += 0.5;
    }
    return (score + 0.5 * double(longer - shorter)) / double(longer);
}

const char* NibbleBufferEntry::typeName(Type type)
{
    switch (type) {
    case Gap:
        return "Gap";
    case Field:
        return "Field";
    case Bitslip:
        return "Bitslip";
    }
    return "?";
}

std::string NibbleBufferEntry::description() const
{
    std::string text = std::string("Type: ") + typeName(mEntryType) + ", Start: " + std::to_string(mStartIndex) +
                       ", Length: " + std::to_string(mLength) + ", ";
    if (mLength > 0) {
        text += "First bytes:";
        const uint32_t shown = std::min<uint32_t>(mLength, 32);
        for (uint32_t i = 0; i < shown; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", bytes()[i]);
            text += hex;
        }
    }
    return text;
}
