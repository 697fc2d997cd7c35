#include "transfer/NibbleBufferMap.h"

#include <array>

namespace {

// A sync gap is a run of 0xFF self-sync bytes written with two trailing zero bits each.
// Until the Disk II's read latch falls into step with them it may show the run in any of
// these bit alignments, each one bit further on than the one before.
struct GapPattern {
    std::array<uint8_t, 5> bytes;
    uint32_t length;
};

constexpr std::array<GapPattern, 8> kGapPatterns = {{
    {{0xFF, 0xFF, 0xFF, 0xFF}, 4},
    {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 5},
    {{0xFC, 0xFF, 0xFF, 0xFF, 0xFF}, 5},
    {{0xF9, 0xFE, 0xFF, 0xFF, 0xFF}, 5},
    {{0xF3, 0xFC, 0xFF, 0xFF, 0xFF}, 5},
    {{0xE7, 0xF9, 0xFE, 0xFF, 0xFF}, 5},
    {{0xCF, 0xF3, 0xFC, 0xFF, 0xFF}, 5},
    {{0x9F, 0xE7, 0xF9, 0xFE, 0xFF}, 5},
}};

enum ByteMode : int32_t { kSearching = 0, kMatching = 1, kInGap = 2 };

// Fields just in front of a gap pattern lose this many bytes to a bit slip.
constexpr uint32_t kBitslipLength = 4;

} // namespace

NibbleBufferMap::NibbleBufferMap(std::vector<uint8_t> capture)
    : mBuffer(std::make_shared<const std::vector<uint8_t>>(std::move(capture)))
{
    mMap.reserve(100);
    buildMap();
}

bool NibbleBufferMap::isFirstGapByte(uint8_t byte)
{
    for (size_t i = 0; i < kGapPatterns.size(); ++i) {
        if (kGapPatterns[i].bytes[0] == byte) {
            mCurrentGapSequence = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

void NibbleBufferMap::add(NibbleBufferEntry::Type type, uint32_t start, uint32_t length)
{
    mMap.push_back(NibbleBufferEntry::nibbleBufferEntryWithType(type, start, length, mBuffer));
}

void NibbleBufferMap::buildMap()
{
    const std::vector<uint8_t>& bytes = *mBuffer;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    uint32_t pending = 0;   // where the entry not yet added starts
    uint32_t candidate = 0; // where the pattern being matched starts
    uint32_t matched = 0;   // bytes of that pattern matched so far
    mCurrentGapSequence = -1;
    mCurrentByteMode = kSearching;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t byte = bytes[i];
        switch (mCurrentByteMode) {
        case kSearching:
            if (isFirstGapByte(byte)) {
                candidate = i;
                matched = 1;
                mCurrentByteMode = kMatching;
            }
            break;
        case kMatching: {
            const GapPattern& pattern = kGapPatterns[static_cast<size_t>(mCurrentGapSequence)];
            if (byte != pattern.bytes[matched]) {
                mCurrentGapSequence = -1;
                matched = 0;
                mCurrentByteMode = kSearching;
                i = candidate; // the loop goes on at the byte after the pattern's start
                break;
            }
            if (++matched < pattern.length)
                break;
            const uint32_t start = i - (pattern.length - 1);
            if (start - pending >= kBitslipLength + 1) {
                add(NibbleBufferEntry::Field, pending, start - kBitslipLength - pending);
                pending = start - kBitslipLength;
            }
            if (start - pending >= 1)
                add(NibbleBufferEntry::Bitslip, pending, start - pending);
            pending = start;
            mCurrentByteMode = kInGap;
            break;
        }
        case kInGap:
            if (byte == 0xFF)
                break;
            if (i > pending)
                add(NibbleBufferEntry::Gap, pending, i - pending);
            pending = i;
            mCurrentByteMode = kSearching;
            break;
        }
    }
}

int NibbleBufferMap::FindFirstRepeatCandidate() const
{
    for (size_t i = 0; i < mMap.size(); ++i) {
        if (mMap[i].entryType() == NibbleBufferEntry::Field && mMap[i].startIndex() >= kMinTrackLength)
            return static_cast<int>(i);
    }
    return -1;
}

int NibbleBufferMap::FindNextRepeatCandidate(int n) const
{
    for (size_t i = static_cast<size_t>(n) + 1; i < mMap.size(); ++i) {
        if (mMap[i].startIndex() > kMaxTrackLength)
            return -1;
        if (mMap[i].entryType() == NibbleBufferEntry::Field)
            return static_cast<int>(i);
    }
    return -1;
}

double NibbleBufferMap::assessRepeatStartingAt(int n) const
{
    double weights = 0;
    double score = 0;
    const size_t count = mMap.size();
    for (size_t i = 0; n > 0 && i < static_cast<size_t>(n) && i + static_cast<size_t>(n) < count; ++i) {
        double weight = 0;
        const double similarity = mMap[i].sameContents(mMap[i + static_cast<size_t>(n)], weight);
        weights += weight;
        score += similarity * weight;
    }
    return weights == 0 ? 0.5 : score / weights;
}

int NibbleBufferMap::determineTrackLengthWithAccuracy(double& accuracy) const
{
    accuracy = 0;
    const int first = FindFirstRepeatCandidate();
    if (first <= 0)
        return -1;
    int best = -1;
    double bestScore = 0;
    for (int candidate = first; candidate != -1; candidate = FindNextRepeatCandidate(candidate)) {
        const double score = assessRepeatStartingAt(candidate);
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    accuracy = bestScore;
    return best < 0 ? -1 : static_cast<int>(mMap[static_cast<size_t>(best)].startIndex());
}

uint32_t NibbleBufferMap::findLongestGapBefore(uint32_t length) const
{
    uint32_t bestStart = 0;
    uint32_t bestLength = 0;
    for (const NibbleBufferEntry& entry : mMap) {
        if (entry.startIndex() + entry.length() > length)
            break;
        if (entry.entryType() == NibbleBufferEntry::Gap && entry.length() > bestLength) {
            bestLength = entry.length();
            bestStart = entry.startIndex();
        }
    }
    return bestStart;
}

std::string NibbleBufferMap::description() const
{
    std::string text = "(\n";
    for (size_t i = 0; i < mMap.size(); ++i)
        text += "    " + mMap[i].description() + (i + 1 < mMap.size() ? ",\n" : "\n");
    return text + ")";
}
