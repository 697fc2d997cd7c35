#include "app/inspector/model/QNBInspectorTrackAnalysis.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/inspector/model/QNBInspectorAddressNibbles.h"
#include "media/core/TrackNibblizer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace {

using Part = QNBInspectorTrackPart;
using Bytes = std::vector<uint8_t>;

// The layout our nibblizer writes (and DOS 3.3's INIT, Beneath Apple DOS 3-12): a long gap,
// then per sector an address field, a short gap, a data field and a gap to the next sector.
constexpr uint32_t kFirstGap = 99;
constexpr uint32_t kAddressField = 14;
constexpr uint32_t kShortGap = 7;
constexpr uint32_t kDataField = 3 + 343 + 3;
constexpr uint32_t kSectorGap = 19;
constexpr uint32_t kSectorStride = kAddressField + kShortGap + kDataField + kSectorGap;

Bytes SectorPattern()
{
    Bytes sectors(16 * 256);
    for (size_t i = 0; i < sectors.size(); ++i)
        sectors[i] = uint8_t(i * 7 + i / 256);
    return sectors;
}

Bytes NibblizedTrack(uint8_t track)
{
    const Bytes sectors = SectorPattern();
    Bytes out;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, track, out);
    return out;
}

// The track turned so that it begins `by` nibbles further on.
Bytes Rotated(const Bytes& track, size_t by)
{
    Bytes out(track);
    std::rotate(out.begin(), out.begin() + long(by), out.end());
    return out;
}

// The parts of one role, as (start, end) pairs.
std::vector<std::pair<uint32_t, uint32_t>> PartsOf(const QNBInspectorTrackAnalysis& analysis, int role)
{
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    for (const auto& part : analysis.trackParts())
        if (part->role() == role)
            parts.emplace_back(part->startOffset(), part->endOffset());
    return parts;
}

std::string Hex(const Bytes& bytes)
{
    return QNBInspectorTrackAnalysis::hexDisplayString(bytes, 3);
}

} // namespace

TEST(QNBInspectorTrackAnalysis, ASixteenSectorTrackGivesItsMarkersFieldsAndNumbers)
{
    const Bytes track = NibblizedTrack(6);
    ASSERT_EQ(track.size(), size_t(kNibblizedTrackLength));
    QNBInspectorTrackAnalysis analysis;
    analysis.analyze(track);
    EXPECT_EQ(Hex(analysis.addressPrologue()), "D5 AA 96");
    EXPECT_EQ(Hex(analysis.dataPrologue()), "D5 AA AD");
    EXPECT_EQ(Hex(analysis.epilogue()), "DE AA EB");

    // Every part where the layout puts it, and nothing else.
    std::vector<std::tuple<int, uint32_t, uint32_t>> expected;
    uint32_t at = 0;
    for (uint32_t s = 0; s < 16; ++s) {
        const uint32_t gap = s == 0 ? kFirstGap : kSectorGap;
        expected.emplace_back(Part::kGap, at, at + gap);
        at += gap;
        expected.emplace_back(Part::kAddressPrologue, at, at + 3);
        expected.emplace_back(Part::kAddressNibbles, at + 3, at + 11);
        expected.emplace_back(Part::kAddressEpilogue, at + 11, at + 14);
        expected.emplace_back(Part::kGap, at + 14, at + 14 + kShortGap);
        at += kAddressField + kShortGap;
        expected.emplace_back(Part::kDataPrologue, at, at + 3);
        expected.emplace_back(Part::kDataNibbles, at + 3, at + 346);
        expected.emplace_back(Part::kDataEpilogue, at + 346, at + 349);
        at += kDataField;
    }
    ASSERT_EQ(at, track.size());
    std::vector<std::tuple<int, uint32_t, uint32_t>> found;
    for (const auto& part : analysis.trackParts())
        found.emplace_back(part->role(), part->startOffset(), part->endOffset() ? part->endOffset() : at);
    EXPECT_EQ(found, expected);

    // Volume 254, track 6, sectors 0-15 in order, and the role of each nibble in a field.
    for (uint32_t s = 0; s < 16; ++s) {
        const uint32_t field = kFirstGap + s * kSectorStride;
        int volume = -1, trackNo = -1, sector = -1;
        uint32_t inField = 99;
        EXPECT_EQ(analysis.roleOfByteAtOffset(field + 5, &volume, &trackNo, &sector, &inField), Part::kAddressNibbles);
        EXPECT_EQ(volume, 254);
        EXPECT_EQ(trackNo, 6);
        EXPECT_EQ(sector, int(s));
        EXPECT_EQ(inField, 2u);
        EXPECT_EQ(analysis.roleOfByteAtOffset(field + 2, nullptr, nullptr, nullptr, &inField), Part::kAddressPrologue);
        EXPECT_EQ(inField, 2u);
        EXPECT_TRUE(analysis.partOfEpilogue(field + 12, &inField));
        EXPECT_EQ(inField, 1u);
        EXPECT_TRUE(analysis.partOfGap(field + 15));
        EXPECT_TRUE(analysis.partOfDataPrologue(field + 21, &inField));
        EXPECT_EQ(inField, 0u);
        EXPECT_EQ(analysis.roleOfByteAtOffset(field + 200), Part::kDataNibbles);
    }
}

TEST(QNBInspectorTrackAnalysis, AFieldAcrossTheTracksEndWrapsAndOwnsTheFirstNibbles)
{
    // Sector 0's address field starts 5 nibbles before the end of the turned track.
    const Bytes track = Rotated(NibblizedTrack(6), kFirstGap + 5);
    const auto length = uint32_t(track.size());
    QNBInspectorTrackAnalysis analysis;
    analysis.analyze(track);
    EXPECT_EQ(Hex(analysis.addressPrologue()), "D5 AA 96");
    EXPECT_EQ(Hex(analysis.dataPrologue()), "D5 AA AD");
    EXPECT_EQ(PartsOf(analysis, Part::kAddressNibbles).size(), 16u);
    EXPECT_EQ(PartsOf(analysis, Part::kDataNibbles).size(), 16u);

    const auto& last = *analysis.trackParts().back();
    EXPECT_EQ(last.role(), Part::kAddressNibbles);
    EXPECT_EQ(last.startOffset(), length - 2);
    EXPECT_EQ(last.endOffset(), 6u);
    EXPECT_TRUE(last.wraps());
    EXPECT_EQ(last.length(), 8u);
    EXPECT_EQ(last.description(), "AddressNibbles: 189E-0006; Volume=254, Track=6, Sector=0");

    // Nibble 0 is the track number's first nibble, the third of the field's body.
    int volume = -1, trackNo = -1, sector = -1;
    uint32_t inField = 99;
    EXPECT_EQ(analysis.roleOfByteAtOffset(0, &volume, &trackNo, &sector, &inField), Part::kAddressNibbles);
    EXPECT_EQ(inField, 2u);
    EXPECT_EQ(trackNo, 6);
    EXPECT_EQ(sector, 0);
    EXPECT_EQ(analysis.roleOfByteAtOffset(length - 1, nullptr, nullptr, nullptr, &inField), Part::kAddressNibbles);
    EXPECT_EQ(inField, 1u);
    EXPECT_EQ(analysis.roleOfByteAtOffset(6, nullptr, nullptr, nullptr, &inField), Part::kAddressEpilogue);
    EXPECT_EQ(inField, 0u);
    EXPECT_EQ(analysis.roleOfByteAtOffset(length - 5), Part::kAddressPrologue);
}

TEST(QNBInspectorTrackAnalysis, ThreeAddressFieldsAreTooFewForMarkers)
{
    const Bytes sector(256, 0);
    Bytes track;
    for (int s = 0; s < 3; ++s) {
        AppendSyncGap(track, s == 0 ? 40 : 19);
        AppendAddressField(track, 254, 3, uint8_t(s));
        AppendSyncGap(track, 7);
        AppendDataField(track, sector.data());
    }
    QNBInspectorTrackAnalysis analysis;
    analysis.analyze(track);
    EXPECT_TRUE(analysis.addressPrologue().empty());
    EXPECT_TRUE(analysis.dataPrologue().empty());
    EXPECT_TRUE(analysis.epilogue().empty());
    EXPECT_EQ(PartsOf(analysis, Part::kGap).size(), analysis.trackParts().size());
    EXPECT_EQ(analysis.roleOfByteAtOffset(40 + 5), Part::kUnknown);
    EXPECT_EQ(analysis.roleOfByteAtOffset(20), Part::kGap);
}

TEST(QNBInspectorTrackAnalysis, GapsAreRunsOfFiveOrMoreSyncNibblesAlsoRoundTheEnd)
{
    struct Case {
        const char* name;
        Bytes track;
        std::vector<std::pair<uint32_t, uint32_t>> gaps;
    };
    const auto with = [](std::initializer_list<std::pair<size_t, size_t>> runs, size_t length = 32) {
        Bytes track(length, 0x96);
        for (const auto& [from, to] : runs)
            std::fill(track.begin() + long(from), track.begin() + long(to), 0xFF);
        return track;
    };
    const Case cases[] = {
        {"four $FF are no gap", with({{10, 14}}), {}},
        {"five $FF are", with({{10, 15}}), {{10, 15}}},
        {"a run to the end", with({{25, 32}}), {{25, 0}}},
        {"four leading $FF are no gap", with({{0, 4}}), {}},
        {"five leading $FF are", with({{0, 5}}), {{0, 5}}},
        {"three at the end and two at the start join", with({{0, 2}, {29, 32}}), {{29, 2}}},
        {"two and two do not", with({{0, 2}, {30, 32}}), {}},
        {"one nibble between two runs", with({{4, 9}, {10, 16}}), {{4, 9}, {10, 16}}},
        {"only $FF: one gap round the whole track", Bytes(6656, 0xFF), {{0, 0}}},
        {"four $FF only", Bytes(4, 0xFF), {}},
    };
    for (const Case& c : cases) {
        QNBInspectorTrackAnalysis analysis;
        analysis.analyze(c.track);
        EXPECT_EQ(PartsOf(analysis, Part::kGap), c.gaps) << c.name;
        EXPECT_EQ(analysis.trackParts().size(), c.gaps.size()) << c.name;
    }
}

TEST(QNBInspectorTrackAnalysis, ATrackOfSyncNibblesIsOneGapWithoutFields)
{
    const Bytes track(6656, 0xFF);
    QNBInspectorTrackAnalysis analysis;
    analysis.analyze(track);
    ASSERT_EQ(analysis.trackParts().size(), 1u);
    EXPECT_EQ(analysis.trackParts()[0]->length(), 6656u);
    EXPECT_TRUE(analysis.addressPrologue().empty());
    for (uint32_t offset : {0u, 1u, 3000u, 6655u})
        EXPECT_TRUE(analysis.partOfGap(offset)) << offset;
}

TEST(QNBInspectorTrackAnalysis, AnEmptyTrackHasNoParts)
{
    QNBInspectorTrackAnalysis analysis;
    analysis.analyze(NibblizedTrack(0));
    ASSERT_FALSE(analysis.trackParts().empty());
    analysis.analyze({});
    EXPECT_TRUE(analysis.trackParts().empty());
    EXPECT_TRUE(analysis.addressPrologue().empty());
    EXPECT_EQ(analysis.roleOfByteAtOffset(0), Part::kUnknown);
    EXPECT_EQ(QNBInspectorTrackAnalysis::getByte(5, {}), 0);
}

TEST(QNBInspectorTrackAnalysis, SearchStaysInsideTheTrack)
{
    const Bytes track = {0x10, 0x20, 0x30, 0x10, 0x20, 0x40, 0x50};
    struct Case {
        Bytes pattern;
        uint32_t start;
        uint32_t found;
    };
    constexpr uint32_t none = QNBInspectorTrackAnalysis::kNotFound;
    const Case cases[] = {
        {{0x10, 0x20}, 0, 0},
        {{0x10, 0x20}, 1, 3},
        {{0x10, 0x20}, 4, none},  // after the last hit
        {{0x50, 0x10}, 0, none},  // only across the end
        {{0x40, 0x50}, 5, 5},     // ends at the end
        {{0x40, 0x50, 0x10}, 5, none},
        {{0x50}, 7, none},        // start past the end
        {{}, 0, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QNBInspectorTrackAnalysis::findData(c.pattern, track, c.start), c.found)
            << Hex(c.pattern) << " from " << c.start;
}

TEST(QNBInspectorTrackAnalysis, MarkersShowAsUpToThreeHexBytes)
{
    const Bytes bytes = {0xDE, 0xAA, 0xEB, 0x01};
    EXPECT_EQ(QNBInspectorTrackAnalysis::hexDisplayString(bytes, 3), "DE AA EB");
    EXPECT_EQ(QNBInspectorTrackAnalysis::hexDisplayString(bytes, 2), "DE AA");
    EXPECT_EQ(QNBInspectorTrackAnalysis::hexDisplayString(bytes, 9), "DE AA EB");
    EXPECT_EQ(QNBInspectorTrackAnalysis::hexDisplayString(Bytes{0x05}, 3), "05");
    EXPECT_EQ(QNBInspectorTrackAnalysis::hexDisplayString({}, 3), "");
}

TEST(QNBInspectorTrackPart, OffsetsAreModuloTheTrackAndLengthsGoRoundItsEnd)
{
    struct Case {
        uint32_t start, end, trackLength;
        uint32_t storedStart, storedEnd, length;
        bool wraps;
    };
    const Case cases[] = {
        {10, 20, 100, 10, 20, 10, false},
        {95, 105, 100, 95, 5, 10, true},
        {110, 120, 100, 10, 20, 10, false},
        {0, 100, 100, 0, 0, 100, true}, // the whole track
        {3, 7, 0, 0, 0, 0, true},       // no track
    };
    for (const Case& c : cases) {
        const auto part = QNBInspectorTrackPart::trackPart(Part::kGap, c.start, c.end, c.trackLength);
        EXPECT_EQ(part->startOffset(), c.storedStart) << c.start;
        EXPECT_EQ(part->endOffset(), c.storedEnd) << c.start;
        EXPECT_EQ(part->length(), c.length) << c.start;
        EXPECT_EQ(part->wraps(), c.wraps) << c.start;
    }
    EXPECT_EQ(QNBInspectorTrackPart::trackPart(Part::kDataEpilogue, 0x1234, 0x1237, 0x1A00)->description(),
              "DataEpilogue: 1234-1237");
    const auto numbers = QNBInspectorAddressNibbles::addressNibblesAt(3, 11, 100);
    EXPECT_EQ(numbers->role(), Part::kAddressNibbles);
    EXPECT_EQ(numbers->description(), "AddressNibbles: 0003-000B; Volume=-1, Track=-1, Sector=-1");
}

// A real 13-sector diskette (DOS 3.2) as a nibble image: its address prologue is D5 AA B5
// and its data is 5-and-3 coded, which our nibblizer never writes.
TEST(QNBInspectorTrackAnalysis, AThirteenSectorDisketteTeachesItsOwnPrologue)
{
    const std::filesystem::path image = quenby::test::FindFixture("disks/dos32-13sector.nib");
    if (image.empty())
        GTEST_SKIP() << "no 13-sector nibble image (disks/dos32-13sector.nib) among the fixtures in "
                     << quenby::test::FixturesDir();
    const Bytes bytes = quenby::test::ReadAll(image);
    ASSERT_GE(bytes.size(), size_t(kNibImageTrackLength));
    QNBInspectorTrackAnalysis analysis;
    analysis.analyze(std::span(bytes).first(kNibImageTrackLength));
    EXPECT_EQ(Hex(analysis.addressPrologue()), "D5 AA B5");
    EXPECT_EQ(PartsOf(analysis, Part::kAddressNibbles).size(), 13u);
}
