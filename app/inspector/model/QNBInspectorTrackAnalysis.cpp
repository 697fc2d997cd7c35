#include "app/inspector/model/QNBInspectorTrackAnalysis.h"

#include <algorithm>
#include <cstdio>

#include "app/inspector/model/QNBInspectorAddressNibbles.h"

namespace {

using Part = QNBInspectorTrackPart;

constexpr uint8_t kSyncNibble = 0xFF;
// A shorter run of $FF is taken as data, not as a gap.
constexpr uint32_t kMinGapLength = 5;
// An address field: three prologue nibbles, volume, track, sector and checksum in two
// nibbles each, three epilogue nibbles (Beneath Apple DOS, 3-12).
constexpr uint32_t kMarkerLength = 3;
constexpr uint32_t kAddressNibblesLength = 8;
constexpr uint32_t kAddressFieldLength = kMarkerLength + kAddressNibblesLength + kMarkerLength;
// Fewer fields of a kind than this are taken as chance matches.
constexpr size_t kMinFieldParts = 12;

bool MatchesAt(std::span<const uint8_t> track, uint64_t offset, const uint8_t* pattern, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (QNBInspectorTrackAnalysis::getByte(offset + i, track) != pattern[i])
            return false;
    return true;
}

// Two nibbles of the 4-and-4 code carry one byte: the odd bits, then the even bits, each
// with the other bits set (Beneath Apple DOS, 3-12).
int DecodeFourAndFour(uint8_t first, uint8_t second)
{
    return ((first << 1) & 0xAA) | (second & 0x55);
}

bool Holds(const Part& part, uint32_t offset)
{
    if (part.wraps())
        return offset >= part.startOffset() || offset < part.endOffset();
    return offset >= part.startOffset() && offset < part.endOffset();
}

} // namespace

void QNBInspectorTrackAnalysis::clear()
{
    mTrackParts.clear();
    mAddressPrologueBytes.clear();
    mDataPrologueBytes.clear();
    mEpilogueBytes.clear();
}

void QNBInspectorTrackAnalysis::analyze(std::span<const uint8_t> track)
{
    clear();
    if (track.empty())
        return;
    findGaps(track);
    if (findAddressFields(track))
        findDataFields(track);
    else
        mDataPrologueBytes.clear();
}

void QNBInspectorTrackAnalysis::addParts(Parts& parts)
{
    for (auto& part : parts)
        mTrackParts.push_back(std::move(part));
    std::stable_sort(mTrackParts.begin(), mTrackParts.end(),
                     [](const auto& a, const auto& b) { return Part::compareTrackParts(*a, *b); });
}

void QNBInspectorTrackAnalysis::findGaps(std::span<const uint8_t> track)
{
    const auto length = uint32_t(track.size());
    Parts gaps;
    uint32_t lead = 0;
    while (lead < length && track[lead] == kSyncNibble)
        ++lead;
    bool open = false;
    uint32_t runStart = 0;
    for (uint32_t offset = lead + 1; offset < length; ++offset) {
        if (track[offset] == kSyncNibble) {
            if (!open) {
                open = true;
                runStart = offset;
            }
        } else if (open) {
            open = false;
            if (offset - runStart >= kMinGapLength)
                gaps.push_back(Part::trackPart(Part::kGap, runStart, offset, length));
        }
    }
    // A run that reaches the end goes on with the track's leading run.
    if (open) {
        if (length - runStart + lead >= kMinGapLength)
            gaps.push_back(Part::trackPart(Part::kGap, runStart, lead, length));
    } else if (lead >= kMinGapLength) {
        gaps.push_back(Part::trackPart(Part::kGap, 0, lead, length));
    }
    addParts(gaps);
}

bool QNBInspectorTrackAnalysis::findAddressFields(std::span<const uint8_t> track)
{
    const Part* longest = nullptr;
    for (const auto& part : mTrackParts)
        if (part->role() == Part::kGap && (!longest || part->length() > longest->length()))
            longest = part.get();
    // A gap round the whole track has no end where a field could start.
    if (!longest || longest->length() == track.size()) {
        mAddressPrologueBytes.clear();
        mEpilogueBytes.clear();
        return false;
    }
    // Where the longest gap ends, an address field is taken to start.
    const uint64_t fieldStart = longest->endOffset();
    uint8_t prologue[kMarkerLength];
    uint8_t epilogue[kMarkerLength];
    for (uint32_t i = 0; i < kMarkerLength; ++i) {
        prologue[i] = getByte(fieldStart + i, track);
        epilogue[i] = getByte(fieldStart + kMarkerLength + kAddressNibblesLength + i, track);
    }
    Parts fields = findAddressFields(track, prologue, epilogue);
    if (fields.size() < kMinFieldParts) {
        mAddressPrologueBytes.clear();
        mEpilogueBytes.clear();
        return false;
    }
    mAddressPrologueBytes.assign(prologue, prologue + kMarkerLength);
    mEpilogueBytes.assign(epilogue, epilogue + kMarkerLength);
    addParts(fields);
    return true;
}

QNBInspectorTrackAnalysis::Parts QNBInspectorTrackAnalysis::findAddressFields(std::span<const uint8_t> track,
                                                                              const uint8_t prologue[3],
                                                                              const uint8_t epilogue[3])
{
    const auto length = uint32_t(track.size());
    constexpr uint32_t nibbles = kMarkerLength;
    constexpr uint32_t epilogueAt = kMarkerLength + kAddressNibblesLength;
    Parts found;
    for (uint64_t o = 0; o < length;) {
        // Two epilogue nibbles decide: writers often damage the third.
        if (!MatchesAt(track, o, prologue, kMarkerLength) || !MatchesAt(track, o + epilogueAt, epilogue, 2)) {
            ++o;
            continue;
        }
        auto numbers = QNBInspectorAddressNibbles::addressNibblesAt(uint32_t(o + nibbles), uint32_t(o + epilogueAt),
                                                                    length);
        numbers->mVolumeNo = DecodeFourAndFour(getByte(o + nibbles, track), getByte(o + nibbles + 1, track));
        numbers->mTrackNo = DecodeFourAndFour(getByte(o + nibbles + 2, track), getByte(o + nibbles + 3, track));
        numbers->mSectorNo = DecodeFourAndFour(getByte(o + nibbles + 4, track), getByte(o + nibbles + 5, track));
        found.push_back(Part::trackPart(Part::kAddressPrologue, uint32_t(o), uint32_t(o + nibbles), length));
        found.push_back(std::move(numbers));
        found.push_back(Part::trackPart(Part::kAddressEpilogue, uint32_t(o + epilogueAt),
                                        uint32_t(o + kAddressFieldLength), length));
        o += kAddressFieldLength;
    }
    return found;
}

bool QNBInspectorTrackAnalysis::findDataFields(std::span<const uint8_t> track)
{
    const auto firstEpilogue = std::find_if(mTrackParts.begin(), mTrackParts.end(),
                                            [](const auto& part) { return part->role() == Part::kAddressEpilogue; });
    if (firstEpilogue == mTrackParts.end() || firstEpilogue + 1 == mTrackParts.end() ||
        firstEpilogue[1]->role() != Part::kGap)
        return false;
    // The data field follows the gap after the address field.
    const uint64_t fieldStart = firstEpilogue[1]->endOffset();
    uint8_t prologue[kMarkerLength];
    for (uint32_t i = 0; i < kMarkerLength; ++i)
        prologue[i] = getByte(fieldStart + i, track);
    // The stretches searched lie between the parts found so far; the fields found here
    // join the list only afterwards.
    std::vector<const Part*> between;
    for (const auto& part : mTrackParts)
        between.push_back(part.get());
    Parts fields = findDataFields(track, between, prologue, mEpilogueBytes.data());
    if (fields.size() < kMinFieldParts) {
        mDataPrologueBytes.clear();
        return false;
    }
    mDataPrologueBytes.assign(prologue, prologue + kMarkerLength);
    addParts(fields);
    return true;
}

QNBInspectorTrackAnalysis::Parts QNBInspectorTrackAnalysis::findDataFields(std::span<const uint8_t> track,
                                                                           const std::vector<const Part*>& between,
                                                                           const uint8_t prologue[3],
                                                                           const uint8_t epilogue[3])
{
    const auto length = uint32_t(track.size());
    Parts found;
    for (size_t i = 0; i < between.size(); ++i) {
        const Part& part = *between[i];
        const uint64_t from = part.endOffset();
        // The last stretch runs round the track's end to the first part.
        uint64_t limit;
        if (i + 1 < between.size())
            limit = between[i + 1]->startOffset();
        else
            limit = between.front()->startOffset() + (part.wraps() ? 0 : length);
        for (uint64_t p = from; p + 2 * kMarkerLength <= limit;) {
            if (!MatchesAt(track, p, prologue, kMarkerLength)) {
                ++p;
                continue;
            }
            found.push_back(Part::trackPart(Part::kDataPrologue, uint32_t(p), uint32_t(p + kMarkerLength), length));
            const uint64_t body = p + kMarkerLength;
            uint64_t q = body;
            while (q + kMarkerLength <= limit && !MatchesAt(track, q, epilogue, 2))
                ++q;
            if (q + kMarkerLength > limit)
                break;
            // An empty body would read as a part over the whole track.
            if (q > body)
                found.push_back(Part::trackPart(Part::kDataNibbles, uint32_t(body), uint32_t(q), length));
            found.push_back(Part::trackPart(Part::kDataEpilogue, uint32_t(q), uint32_t(q + kMarkerLength), length));
            p = q + kMarkerLength;
        }
    }
    return found;
}

int QNBInspectorTrackAnalysis::roleOfByteAtOffset(uint32_t offset, int* volume, int* track, int* sector,
                                                  uint32_t* offsetInField) const
{
    if (mTrackParts.empty())
        return Part::kUnknown;
    // The parts are sorted by start: the one that may hold the offset is the last that
    // starts at or before it, or, before the first start or past the last part, a last part
    // that runs round the track's end.
    const auto after = std::upper_bound(mTrackParts.begin(), mTrackParts.end(), offset,
                                        [](uint32_t o, const auto& part) { return o < part->startOffset(); });
    const Part& last = *mTrackParts.back();
    const Part* holder = nullptr;
    if (after != mTrackParts.begin()) {
        const Part& candidate = *after[-1];
        if (Holds(candidate, offset) && (!candidate.wraps() || &candidate == &last))
            holder = &candidate;
    }
    if (!holder && (after == mTrackParts.begin() || after == mTrackParts.end()) && last.wraps() &&
        Holds(last, offset))
        holder = &last;
    if (!holder)
        return Part::kUnknown;
    if (offsetInField) {
        *offsetInField = offset >= holder->startOffset() ? offset - holder->startOffset()
                                                          : offset + holder->trackLength() - holder->startOffset();
    }
    if (holder->role() == Part::kAddressNibbles) {
        if (const auto* numbers = dynamic_cast<const QNBInspectorAddressNibbles*>(holder)) {
            if (volume)
                *volume = numbers->mVolumeNo;
            if (track)
                *track = numbers->mTrackNo;
            if (sector)
                *sector = numbers->mSectorNo;
        }
    }
    return holder->role();
}

bool QNBInspectorTrackAnalysis::partOfAddressPrologue(uint32_t offset, uint32_t* offsetInField) const
{
    return roleOfByteAtOffset(offset, nullptr, nullptr, nullptr, offsetInField) == Part::kAddressPrologue;
}

bool QNBInspectorTrackAnalysis::partOfDataPrologue(uint32_t offset, uint32_t* offsetInField) const
{
    return roleOfByteAtOffset(offset, nullptr, nullptr, nullptr, offsetInField) == Part::kDataPrologue;
}

bool QNBInspectorTrackAnalysis::partOfEpilogue(uint32_t offset, uint32_t* offsetInField) const
{
    const int role = roleOfByteAtOffset(offset, nullptr, nullptr, nullptr, offsetInField);
    return role == Part::kAddressEpilogue || role == Part::kDataEpilogue;
}

bool QNBInspectorTrackAnalysis::partOfGap(uint32_t offset) const
{
    return roleOfByteAtOffset(offset) == Part::kGap;
}

bool QNBInspectorTrackAnalysis::partOfAddressNibbles(uint32_t offset, int* volume, int* track, int* sector,
                                                     uint32_t* offsetInField) const
{
    return roleOfByteAtOffset(offset, volume, track, sector, offsetInField) == Part::kAddressNibbles;
}

uint32_t QNBInspectorTrackAnalysis::findData(std::span<const uint8_t> pattern, std::span<const uint8_t> track,
                                             uint32_t start)
{
    if (pattern.empty() || start >= track.size() || track.size() - start < pattern.size())
        return kNotFound;
    const auto hit = std::search(track.begin() + start, track.end(), pattern.begin(), pattern.end());
    return hit == track.end() ? kNotFound : uint32_t(hit - track.begin());
}

std::string QNBInspectorTrackAnalysis::hexDisplayString(std::span<const uint8_t> bytes, size_t maxLength)
{
    const size_t count = std::min({bytes.size(), maxLength, size_t(3)});
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        text += digits;
    }
    return text;
}
