#include "transfer/TrackAnalysis.h"

#include <random>

#include <gtest/gtest.h>

#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/TrackNibblizer.h"
#include "media/core/WozDiskImage.h"
#include "tests/support/TestFiles.h"
#include "tests/transfer/Captures.h"
#include "transfer/NibbleBufferMap.h"

namespace {

using quenby::test::CaptureOfBitStream;
using quenby::test::CaptureOfNibbles;
using quenby::test::CaptureWithoutGaps;
using quenby::test::SectorsOfNibbleTrack;
using quenby::test::StartAfterGap;

using Type = NibbleBufferEntry::Type;

struct ExpectedEntry {
    Type type;
    uint32_t start;
    uint32_t length;
    friend bool operator==(const ExpectedEntry&, const ExpectedEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExpectedEntry& entry)
{
    return out << NibbleBufferEntry::typeName(entry.type) << "@" << entry.start << "+" << entry.length;
}

std::vector<ExpectedEntry> EntriesOf(const NibbleBufferMap& map)
{
    std::vector<ExpectedEntry> entries;
    for (const NibbleBufferEntry& entry : map.entries())
        entries.push_back({entry.entryType(), entry.startIndex(), entry.length()});
    return entries;
}

// A capture built from fields (runs of data nibbles) that start at the given offsets,
// each ended by a sync gap of 20 bytes right in front of the next.
std::vector<uint8_t> FieldsAt(const std::vector<uint32_t>& starts, size_t total)
{
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(total);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(0x96 + random() % 0x20);
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint32_t end = i + 1 < starts.size() ? starts[i + 1] : static_cast<uint32_t>(total);
        for (uint32_t at = end - 20; at < end; ++at)
            bytes[at] = 0xFF;
    }
    return bytes;
}

} // namespace

// ---- The map ----

struct MapCase {
    const char* name;
    std::vector<uint8_t> capture;
    std::vector<ExpectedEntry> expected;
};

class NibbleBufferMapCases : public testing::TestWithParam<MapCase> {};

TEST_P(NibbleBufferMapCases, CutsTheCaptureIntoEntries)
{
    const NibbleBufferMap map(GetParam().capture);
    EXPECT_EQ(EntriesOf(map), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    NibbleBufferMap, NibbleBufferMapCases,
    testing::Values(
        MapCase{"EmptyCapture", {}, {}},
        MapCase{"FourFFsAreAGap",
                {0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0xFF, 0xFF, 0xFF, 0xFF, 0x96, 0x97},
                {{Type::Field, 0, 2}, {Type::Bitslip, 2, 4}, {Type::Gap, 6, 4}}},
        MapCase{"ThreeFFsAreNot", {0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0xFF, 0xFF, 0xFF, 0x96, 0x97, 0x9A}, {}},
        // FF starts the plain pattern, FE breaks it; the scan resumes at the FE, which
        // starts the pattern of the next bit alignment.
        MapCase{"ScanResumesAfterAFailedPatternStart",
                {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x96},
                {{Type::Bitslip, 0, 1}, {Type::Gap, 1, 5}}},
        MapCase{"GapCloseBehindAGapLeavesOnlyABitslip",
                {0x96, 0x97, 0x9A, 0x9B, 0x9D, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0x96},
                {{Type::Field, 0, 1}, {Type::Bitslip, 1, 4}, {Type::Gap, 5, 4}, {Type::Bitslip, 9, 2},
                 {Type::Gap, 11, 4}}},
        MapCase{"ShiftedGapPattern",
                {0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xE7, 0xF9, 0xFE, 0xFF, 0xFF, 0xD5},
                {{Type::Field, 0, 2}, {Type::Bitslip, 2, 4}, {Type::Gap, 6, 6}}},
        // The byte that ends a gap is not looked at as a pattern start.
        MapCase{"ByteEndingAGapStartsNoPattern",
                {0x96, 0x97, 0x9A, 0x9B, 0x9D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x96},
                {{Type::Field, 0, 1}, {Type::Bitslip, 1, 4}, {Type::Gap, 5, 4}, {Type::Bitslip, 9, 1},
                 {Type::Gap, 10, 4}}}),
    [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(NibbleBufferMap, RepeatCandidatesAreFieldsStartingFrom4500UpTo6656)
{
    const NibbleBufferMap map(FieldsAt({0, 4000, 4500, 6656, 6700}, 7000));
    const auto& entries = map.entries();
    const int first = map.FindFirstRepeatCandidate();
    ASSERT_GE(first, 0);
    EXPECT_EQ(entries[size_t(first)].startIndex(), 4500u);
    const int second = map.FindNextRepeatCandidate(first);
    ASSERT_GE(second, 0);
    EXPECT_EQ(entries[size_t(second)].startIndex(), 6656u);
    EXPECT_EQ(entries[size_t(second)].entryType(), Type::Field);
    // The entries after it start beyond 6656: no further candidate, not even the field at 6700.
    EXPECT_EQ(map.FindNextRepeatCandidate(second), -1);

    const NibbleBufferMap none(FieldsAt({0, 1000, 4000}, 4400));
    EXPECT_EQ(none.FindFirstRepeatCandidate(), -1);
    double accuracy = 1;
    EXPECT_EQ(none.determineTrackLengthWithAccuracy(accuracy), -1);
    EXPECT_EQ(accuracy, 0);
}

TEST(NibbleBufferMap, EqualScoresGiveTheEarliestCandidate)
{
    // A capture repeating every 1000 bytes matches itself perfectly at 5000 and at 6000.
    std::vector<uint32_t> starts;
    for (uint32_t at = 0; at < 13312; at += 1000)
        starts.push_back(at);
    std::vector<uint8_t> capture = FieldsAt(starts, 13312);
    for (size_t i = 1000; i < capture.size(); ++i)
        capture[i] = capture[i - 1000];
    const NibbleBufferMap map(capture);
    const int first = map.FindFirstRepeatCandidate();
    ASSERT_GE(first, 0);
    const int next = map.FindNextRepeatCandidate(first);
    ASSERT_GE(next, 0);
    EXPECT_EQ(map.assessRepeatStartingAt(first), map.assessRepeatStartingAt(next));
    double accuracy = 0;
    EXPECT_EQ(map.determineTrackLengthWithAccuracy(accuracy), int(map.entries()[size_t(first)].startIndex()));
    EXPECT_EQ(accuracy, 1.0);
    EXPECT_EQ(map.assessRepeatStartingAt(0), 0.5);
}

struct CompareCase {
    const char* name;
    Type firstType;
    std::vector<uint8_t> first;
    Type secondType;
    std::vector<uint8_t> second;
    double similarity;
    double weight;
};

class NibbleBufferEntryCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(NibbleBufferEntryCompare, ScoresByTheFirstEntrysType)
{
    const CompareCase& c = GetParam();
    std::vector<uint8_t> bytes = c.first;
    bytes.insert(bytes.end(), c.second.begin(), c.second.end());
    auto buffer = std::make_shared<const std::vector<uint8_t>>(bytes);
    const auto first = NibbleBufferEntry::nibbleBufferEntryWithType(c.firstType, 0, uint32_t(c.first.size()), buffer);
    const auto second = NibbleBufferEntry::nibbleBufferEntryWithType(c.secondType, uint32_t(c.first.size()),
                                                                     uint32_t(c.second.size()), buffer);
    double weight = -1;
    EXPECT_DOUBLE_EQ(first.sameContents(second, weight), c.similarity);
    EXPECT_DOUBLE_EQ(weight, c.weight);
}

INSTANTIATE_TEST_SUITE_P(
    NibbleBufferEntry, NibbleBufferEntryCompare,
    testing::Values(
        // Missing bytes count half: (10 + 2 x 0.5) / 12.
        CompareCase{"TenAgainstTwelveEqualBytes", Type::Field, std::vector<uint8_t>(10, 0x96), Type::Field,
                    std::vector<uint8_t>(12, 0x96), 11.0 / 12, 1},
        CompareCase{"TwoValidBytesDifferFully", Type::Field, {0x96, 0x97}, Type::Field, {0x96, 0x9A}, 0.5, 1},
        CompareCase{"AnInvalidByteDiffersByHalf", Type::Field, {0x96, 0x97}, Type::Field, {0x96, 0x80}, 0.75, 1},
        CompareCase{"GapsByLengthRatio", Type::Gap, std::vector<uint8_t>(10, 0xFF), Type::Gap,
                    std::vector<uint8_t>(20, 0xFF), 0.5, 0.2},
        CompareCase{"LongerGapFirst", Type::Gap, std::vector<uint8_t>(20, 0xFF), Type::Gap,
                    std::vector<uint8_t>(10, 0xFF), 0.5, 0.2},
        CompareCase{"BitslipsDoNotCount", Type::Bitslip, {0x96}, Type::Field, {0x97, 0x98}, 1, 0},
        CompareCase{"FieldAgainstAGapComparesBytes", Type::Field, {0xFF, 0xFF}, Type::Gap, {0xFF, 0xFF}, 1, 1}),
    [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

TEST(NibbleBufferEntry, DescriptionShowsTypeStartLengthAndFirstBytes)
{
    auto buffer = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xD5, 0xAA, 0x96});
    EXPECT_EQ(NibbleBufferEntry::nibbleBufferEntryWithType(Type::Field, 1, 2, buffer).description(),
              "Type: Field, Start: 1, Length: 2, First bytes: AA 96");
}

// ---- Analysis ----

struct AnalysisCase {
    const char* name;
    std::vector<uint8_t> capture;
    bool keepNaturalLength;
    bool succeeds;
    int trackLength;
    double accuracy;
    // The expected track, from the capture.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> track;
};

namespace {

std::vector<uint8_t> Fallback(const std::vector<uint8_t>& capture)
{
    std::vector<uint8_t> track(capture.begin(), capture.begin() + 6656);
    std::fill(track.end() - 5, track.end(), 0xFF);
    return track;
}

// A capture that repeats after `period` bytes, whose longest gap is bytes 960-999.
std::vector<uint8_t> Periodic(uint32_t period)
{
    std::vector<uint32_t> starts;
    for (uint32_t base = 0; base < 13312; base += period)
        for (uint32_t start : {0u, 300u, 1000u, 1500u, 2500u, 3500u, 4200u})
            if (base + start < 13312)
                starts.push_back(base + start);
    std::vector<uint8_t> capture = FieldsAt(starts, 13312);
    for (size_t at = 960; at < 980; ++at)
        capture[at] = 0xFF;
    for (size_t i = period; i < capture.size(); ++i)
        capture[i] = capture[i - period];
    return capture;
}

std::vector<uint8_t> PaddedAt(const std::vector<uint8_t>& capture, uint32_t length, uint32_t gapStart)
{
    std::vector<uint8_t> track(capture.begin(), capture.begin() + gapStart);
    track.insert(track.end(), 6656 - length, 0xFF);
    track.insert(track.end(), capture.begin() + gapStart, capture.begin() + length);
    return track;
}

std::vector<uint8_t> WithFirstByte(std::vector<uint8_t> capture, uint8_t byte)
{
    capture[0] = byte;
    return capture;
}

} // namespace

class AnalyzeTrackBufferCases : public testing::TestWithParam<AnalysisCase> {};

TEST_P(AnalyzeTrackBufferCases, GivesTheTrack)
{
    const AnalysisCase& c = GetParam();
    std::vector<uint8_t> track;
    int length = 0;
    double accuracy = -1;
    const bool ok = AnalyzeTrackBuffer(c.capture.data(), c.capture.size(), track, length, accuracy,
                                       c.keepNaturalLength, 0, nullptr);
    ASSERT_EQ(ok, c.succeeds);
    if (!ok)
        return;
    EXPECT_EQ(length, c.trackLength);
    EXPECT_EQ(accuracy, c.accuracy);
    EXPECT_EQ(track, c.track(c.capture));
}

INSTANTIATE_TEST_SUITE_P(
    TrackAnalysis, AnalyzeTrackBufferCases,
    testing::Values(
        AnalysisCase{"NoSyncGapGivesTheFallbackTrack", CaptureWithoutGaps(3), false, true, 6656, 0, Fallback},
        AnalysisCase{"ShortCaptureIsRefused", std::vector<uint8_t>(13311, 0x96), false, false, 0, 0, nullptr},
        AnalysisCase{"CaptureStartingWithFFIsRefused", WithFirstByte(CaptureWithoutGaps(4), 0xFF), false, false, 0, 0,
                     nullptr},
        // The first candidate starts beyond 6656: a length outside the range.
        AnalysisCase{"FirstCandidateBeyond6656GivesTheFallbackTrack",
                     FieldsAt({0, 2000, 7000, 9000}, 13312), false, true, 6656, 0, Fallback},
        AnalysisCase{"Length6656IsCopiedUnchanged", Periodic(6656), false, true, 6656, 1,
                     [](const std::vector<uint8_t>& capture) {
                         return std::vector<uint8_t>(capture.begin(), capture.begin() + 6656);
                     }},
        AnalysisCase{"Length6000IsPaddedInItsLongestGap", Periodic(6000), false, true, 6000, 1,
                     [](const std::vector<uint8_t>& capture) { return PaddedAt(capture, 6000, 960); }},
        AnalysisCase{"NaturalLengthKeepsOneRevolution", Periodic(6000), true, true, 6000, 1,
                     [](const std::vector<uint8_t>& capture) {
                         return std::vector<uint8_t>(capture.begin(), capture.begin() + 6000);
                     }}),
    [](const testing::TestParamInfo<AnalysisCase>& info) { return std::string(info.param.name); });

TEST(TrackAnalysis, NibblizedTracksGiveTheirLength)
{
    // Captures begin where a sync gap ends, at several places of the track.
    for (unsigned seed : {1u, 2u}) {
        const std::vector<uint8_t> image = quenby::test::RandomBytes(143360, seed);
        for (int t : {0, 17, 34}) {
            std::vector<uint8_t> nibbles;
            NibblizeTrack(kDOSSectorOrder, image.data() + 4096 * t, 254, uint8_t(t), nibbles);
            for (int gap : {0, 5, 30}) {
                const std::vector<uint8_t> capture = CaptureOfNibbles(nibbles, StartAfterGap(nibbles, gap));
                std::vector<uint8_t> track;
                int length = 0;
                double accuracy = 0;
                ASSERT_TRUE(AnalyzeTrackBuffer(capture.data(), capture.size(), track, length, accuracy, false, t,
                                               nullptr));
                EXPECT_NEAR(length, kNibblizedTrackLength, 2) << "track " << t << " gap " << gap;
                EXPECT_GE(accuracy, 0.9) << "track " << t << " gap " << gap;
                // The padded track holds the revolution: it decodes to the same sectors.
                const std::optional<std::vector<uint8_t>> sectors = SectorsOfNibbleTrack(track);
                ASSERT_TRUE(sectors) << "track " << t << " gap " << gap;
                EXPECT_TRUE(std::equal(sectors->begin(), sectors->end(), image.begin() + 4096 * t));
            }
        }
    }
}

class TrackAnalysisWoz : public testing::TestWithParam<const char*> {};

TEST_P(TrackAnalysisWoz, FixtureTracksGiveTheirLength)
{
    QUENBY_REQUIRE_FIXTURE(path, GetParam());
    const WozDiskImage woz(quenby::test::ReadAll(path));
    for (int t = 0; t < 35; ++t) {
        const BitStreamDisketteTrack bits(woz, float(t));
        for (int64_t from : {int64_t(0), bits.length() / 3}) {
            size_t revolution = 0;
            const std::vector<uint8_t> capture = CaptureOfBitStream(bits, from, revolution);
            std::vector<uint8_t> track;
            int length = 0;
            double accuracy = 0;
            ASSERT_TRUE(
                AnalyzeTrackBuffer(capture.data(), capture.size(), track, length, accuracy, true, t, nullptr));
            EXPECT_NEAR(length, double(revolution), 2) << "track " << t;
            EXPECT_GE(accuracy, 0.9) << "track " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TrackAnalysisWoz,
                         testing::Values("disks/dos33-system-master.woz", "disks/prodos-2.4.3.woz"));
