#include "media/core/TrackNibblizer.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "core/KXException.h"
#include "media/core/QNBTrackDenibbilizer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace {

using quenby::test::RandomBytes;

} // namespace

// The disk-byte rules of the Disk II state machine (Beneath Apple DOS, 3-12): bit 7 set,
// at least one pair of adjacent one bits in bits 0-6, at most one pair of adjacent zero
// bits, and not the reserved marks $AA and $D5.
TEST(TrackNibblizer, WriteTableIsTheSixAndTwoDiskByteSet)
{
    std::vector<uint8_t> expected;
    for (int value = 0x80; value <= 0xFF; ++value) {
        bool adjacentOnes = false;
        int adjacentZeros = 0;
        for (int bit = 0; bit < 7; ++bit) {
            bool here = value & (1 << bit);
            bool above = value & (1 << (bit + 1));
            adjacentOnes |= here && above && bit + 1 < 7;
            adjacentZeros += !here && !above;
        }
        if (adjacentOnes && adjacentZeros <= 1 && value != 0xAA && value != 0xD5)
            expected.push_back(static_cast<uint8_t>(value));
    }
    EXPECT_EQ(std::vector<uint8_t>(kSixAndTwoWriteTable.begin(), kSixAndTwoWriteTable.end()), expected);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(kSixAndTwoReadTable[kSixAndTwoWriteTable[i]], i);
    int valid = 0;
    for (int nibble = 0; nibble < 256; ++nibble)
        valid += IsValidNibble(static_cast<uint8_t>(nibble));
    EXPECT_EQ(valid, 73);
}

TEST(TrackNibblizer, TrackLayoutPlacesFieldsWhereTheGapsSay)
{
    std::vector<uint8_t> sectors(4096, 0);
    std::vector<uint8_t> track;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, 17, track);
    ASSERT_EQ(track.size(), 6304u);
    const std::vector<uint8_t> prologue = {0xD5, 0xAA, 0x96};
    EXPECT_TRUE(std::equal(prologue.begin(), prologue.end(), track.begin() + 99));
    EXPECT_TRUE(std::equal(prologue.begin(), prologue.end(), track.begin() + 488));
    // Volume 254 in 4-and-4 code: $FF $FE.
    EXPECT_EQ(track[102], 0xFF);
    EXPECT_EQ(track[103], 0xFE);
    EXPECT_EQ(track[99 + 14 + 7], 0xD5);
    EXPECT_EQ(track[99 + 14 + 7 + 2], 0xAD);
}

TEST(TrackNibblizer, SectorImageRoundTripsInBothOrders)
{
    std::vector<uint8_t> image = RandomBytes(35 * 4096, 7);
    for (int format : {1, 4}) {
        TrackCollectionType tracks;
        NibblizeSectorImage(image.data(), 35, tracks, format);
        ASSERT_EQ(tracks.size(), 100u);
        std::vector<uint8_t> decoded;
        int volume = 0;
        EXPECT_EQ(DecodeTrackCollection(SectorOrderForFormat(format), tracks, decoded, volume, false), 35);
        EXPECT_EQ(volume, 254);
        EXPECT_EQ(decoded, image) << "format " << format;
    }
}

TEST(TrackNibblizer, WrongSectorOrderDecodesIntoTheWrongPlaces)
{
    std::vector<uint8_t> image = RandomBytes(4096, 3);
    TrackCollectionType tracks;
    NibblizeSectorImage(image.data(), 1, tracks, 1);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DenibblizeTracks(tracks, decoded, 4, false));
    ASSERT_EQ(decoded.size(), 4096u);
    EXPECT_NE(decoded, image);
    // DOS physical sector 1 holds image sector 7; ProDOS order puts it at index 8.
    EXPECT_TRUE(std::equal(image.begin() + 7 * 256, image.begin() + 8 * 256, decoded.begin() + 8 * 256));
}

TEST(TrackNibblizer, DecodingFailuresAndTrackWalk)
{
    std::vector<uint8_t> image = RandomBytes(2 * 4096, 11);
    auto collection = [&] {
        TrackCollectionType tracks;
        NibblizeSectorImage(image.data(), 2, tracks, 1);
        return tracks;
    };
    struct Case {
        const char* name;
        std::function<void(TrackCollectionType&)> damage;
        bool allowHalfTracks;
        int tracks; // -1: fails with code 99
    };
    const Case cases[] = {
        {"intact", [](TrackCollectionType&) {}, false, 2},
        {"address checksum broken", [](TrackCollectionType& t) { t[0][99 + 9] ^= 0x01; }, false, -1},
        {"data checksum broken", [](TrackCollectionType& t) { t[2][99 + 21 + 100] = 0x96; }, false, -1},
        {"half track with data", [](TrackCollectionType& t) { t[1] = {0xFF, 0xFF}; }, false, -1},
        {"half track allowed", [](TrackCollectionType& t) { t[1] = {0xFF, 0xFF}; }, true, 2},
        {"short track", [](TrackCollectionType& t) { t[2].pop_back(); }, false, -1},
        {"first track empty", [](TrackCollectionType& t) { t[0].clear(); }, false, 0},
        {"wrong track number", [](TrackCollectionType& t) { t[2] = t[0]; }, false, -1},
        // RWTS looks past a field of no use to it: a seventeenth field is no error.
        {"stray address field in a gap",
         [](TrackCollectionType& t) {
             std::vector<uint8_t> stray;
             AppendAddressField(stray, 254, 1, 2);
             std::copy(stray.begin(), stray.end(), t[2].begin() + 99 + 2 * 389 - 17);
         },
         false, 2},
    };
    for (const Case& c : cases) {
        TrackCollectionType tracks = collection();
        c.damage(tracks);
        std::vector<uint8_t> decoded;
        int volume = 0;
        if (c.tracks < 0) {
            try {
                DecodeTrackCollection(kDOSSectorOrder, tracks, decoded, volume, c.allowHalfTracks);
                ADD_FAILURE() << c.name << ": decoded";
            } catch (const KXException& e) {
                EXPECT_STREQ(e.GetContext(), "QNBDiskette") << c.name;
                EXPECT_EQ(e.GetCode(), 99) << c.name;
            }
        } else {
            EXPECT_EQ(DecodeTrackCollection(kDOSSectorOrder, tracks, decoded, volume, c.allowHalfTracks),
                      c.tracks) << c.name;
            EXPECT_EQ(decoded.size(), static_cast<size_t>(c.tracks) * 4096) << c.name;
        }
    }
}

TEST(TrackNibblizer, DataFieldMustFollowWithinThirtyOneNibbles)
{
    std::vector<uint8_t> sector = RandomBytes(256, 5);
    for (int gap : {7, 27, 28}) {
        std::vector<uint8_t> track;
        AppendSyncGap(track, 10);
        AppendAddressField(track, 254, 0, 0);
        AppendSyncGap(track, gap);
        AppendDataField(track, sector.data());
        AppendSyncGap(track, 200);
        QNBTrackDenibbilizer decoder(std::make_shared<QNBNibbleTrackNibbleProvider>(track));
        ASSERT_TRUE(decoder.findNextAddressField().has_value());
        auto data = decoder.sectorDataOfNextDataField();
        // The epilogue's EB and the gap count against the allowance of 31 before D5.
        bool expectFound = 1 + gap <= 30;
        EXPECT_EQ(data.has_value(), expectFound) << "gap " << gap;
        if (data) {
            EXPECT_TRUE(std::equal(sector.begin(), sector.end(), data->begin()));
        }
    }
}

TEST(TrackNibblizer, AddressFieldWrappingOverTheTrackEndIsFound)
{
    std::vector<uint8_t> track;
    AppendAddressField(track, 1, 2, 3);
    AppendSyncGap(track, 50);
    std::rotate(track.begin(), track.begin() + 5, track.end());
    QNBTrackDenibbilizer decoder(std::make_shared<QNBNibbleTrackNibbleProvider>(track));
    auto field = decoder.findNextAddressField();
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->volumeNumber, 1u);
    EXPECT_EQ(field->trackNumber, 2u);
    EXPECT_EQ(field->sectorNumber, 3u);
    QNBTrackDenibbilizer empty(std::make_shared<QNBNibbleTrackNibbleProvider>(std::vector<uint8_t>{}));
    EXPECT_FALSE(empty.findNextAddressField().has_value());
}

TEST(TrackNibblizer, SystemMasterRoundTripsThroughNibbles)
{
    QUENBY_REQUIRE_FIXTURE(path, "disks/dos33-system-master.dsk");
    std::vector<uint8_t> image = quenby::test::ReadAll(path);
    ASSERT_EQ(image.size(), 143360u);
    TrackCollectionType tracks;
    NibblizeSectorImage(image.data(), 35, tracks, 1);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DenibblizeTracks(tracks, decoded, 1, false));
    EXPECT_EQ(decoded, image);
}

namespace {

// Where the fields of physical sector s of a nibblized track begin.
constexpr size_t AddressFieldOf(int sector) { return 99 + 389 * size_t(sector); }
constexpr size_t DataFieldOf(int sector) { return AddressFieldOf(sector) + 14 + 7; }

std::vector<uint8_t> DataFieldNibbles(const std::vector<uint8_t>& sector)
{
    std::vector<uint8_t> field;
    AppendDataField(field, sector.data());
    return field;
}

// Writes nibbles over the circular track from a position, as the head does.
void WriteAround(NibbleTrack& track, size_t at, const std::vector<uint8_t>& nibbles)
{
    for (size_t i = 0; i < nibbles.size(); ++i)
        track[(at + i) % track.size()] = nibbles[i];
}

} // namespace

// Each sector is read where its address field stands on the circular track, as RWTS finds
// it; one that does not read back is told apart from the rest, which still decode.
TEST(TrackNibblizer, EachSectorIsReadWhereverItStandsAndOneThatDoesNotReadBackIsNamed)
{
    constexpr int kTrack = 3;
    const std::vector<uint8_t> image = RandomBytes(4096, 21);
    // Physical sector s holds the 256 bytes at 256 x kDOSSectorOrder[s].
    const auto sectorBytes = [&](int s) {
        return std::vector<uint8_t>(image.begin() + 256 * kDOSSectorOrder[s], image.begin() + 256 * (kDOSSectorOrder[s] + 1));
    };
    const std::vector<uint8_t> rewritten = RandomBytes(256, 22);
    struct Case {
        const char* name;
        std::function<void(NibbleTrack&)> change;
        std::map<int, SectorFault> faults; // the sectors that do not read back
        int newSector = -1;                // a sector that reads back as `rewritten`
    };
    const Case cases[] = {
        {"as nibblized", [](NibbleTrack&) {}, {}},
        {"turned to start inside sector 0's data field",
         [](NibbleTrack& t) { std::rotate(t.begin(), t.begin() + long(DataFieldOf(0) + 100), t.end()); }, {}},
        // DOS writes five sync nibbles and its data field three nibbles after the address
        // field's end: the last sector's then runs over the end of the array.
        {"last data field written late, over the end",
         [&](NibbleTrack& t) {
             std::vector<uint8_t> field(5, 0xFF);
             const std::vector<uint8_t> data = DataFieldNibbles(rewritten);
             field.insert(field.end(), data.begin(), data.end());
             WriteAround(t, AddressFieldOf(15) + 14 + 3, field);
         },
         {}, 15},
        {"a data field written part-way",
         [&](NibbleTrack& t) {
             std::vector<uint8_t> field(5, 0xFF);
             const std::vector<uint8_t> data = DataFieldNibbles(rewritten);
             field.insert(field.end(), data.begin(), data.begin() + 150);
             WriteAround(t, AddressFieldOf(5) + 14 + 3, field);
         },
         {{5, SectorFault::kDataDamaged}}},
        {"an address field's checksum broken",
         [](NibbleTrack& t) { t[AddressFieldOf(3) + 10] ^= 0x01; }, {{3, SectorFault::kNoAddressField}}},
        {"a data prologue gone",
         [](NibbleTrack& t) { std::fill_n(t.begin() + long(DataFieldOf(7)), 3, 0xFF); },
         {{7, SectorFault::kNoDataField}}},
        {"an address field of another track",
         [](NibbleTrack& t) {
             std::vector<uint8_t> field;
             AppendAddressField(field, 254, kTrack + 1, 9);
             WriteAround(t, AddressFieldOf(9), field);
         },
         {{9, SectorFault::kNoAddressField}}},
        // A stray field before the real one: its data search runs into the real field's
        // address and goes on to its data, or the real one is read after it.
        {"a stray address field in the gap before sector 2",
         [](NibbleTrack& t) {
             std::vector<uint8_t> field;
             AppendAddressField(field, 254, kTrack, 2);
             WriteAround(t, AddressFieldOf(2) - 17, field);
         },
         {}},
        // A damaged copy first, a good one later: the good one is read.
        {"sector 4's field repeated with its data broken, then whole",
         [](NibbleTrack& t) {
             NibbleTrack copy(t.begin() + long(AddressFieldOf(4)), t.begin() + long(DataFieldOf(4) + 349));
             copy[14 + 7 + 100] = 0x96;
             WriteAround(t, AddressFieldOf(1), copy);
         },
         {{1, SectorFault::kNoAddressField}}},
    };
    for (const Case& c : cases) {
        NibbleTrack track;
        NibblizeTrack(kDOSSectorOrder, image.data(), 254, kTrack, track);
        c.change(track);
        const DecodedTrack decoded = DecodeTrack(track, kTrack);
        for (int s = 0; s < 16; ++s) {
            const auto fault = c.faults.find(s);
            EXPECT_EQ(decoded.faults[s], fault == c.faults.end() ? SectorFault::kNone : fault->second)
                << c.name << ", sector " << s;
            if (fault != c.faults.end())
                continue;
            const std::vector<uint8_t> expected = s == c.newSector ? rewritten : sectorBytes(s);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.sectors[s].begin()))
                << c.name << ", sector " << s;
        }
        EXPECT_EQ(decoded.Whole(), c.faults.empty()) << c.name;
        EXPECT_EQ(decoded.volume, 254) << c.name;
    }
    const DecodedTrack blank = DecodeTrack(NibbleTrack(kNibblizedTrackLength, 0xFF), kTrack);
    EXPECT_EQ(std::count(blank.faults.begin(), blank.faults.end(), SectorFault::kNoAddressField), 16);
    EXPECT_EQ(blank.volume, -1);
}
