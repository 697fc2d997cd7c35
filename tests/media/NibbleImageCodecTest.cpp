/*
 * Exercises reading and writing of disk images through one in-memory form, a TrackCollectionType
 * whose whole track t sits at index 2 * t and whose odd indexes are half tracks. Bad images are
 * checked by error code. Good ones go from bytes to nibble tracks and back and must return
 * unchanged, while partly written or damaged tracks show which bytes a save keeps, zeroes or
 * refuses. The gzip wrapper, the names given to unpacked images and the parsing of volume text are
 * checked last.
 */
#include "media/core/NibbleImageCodec.h"

#include "core/KXException.h"
#include "media/core/TrackNibblizer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using quenby::test::CodeOf;

// Builds an image with a 10-byte header, the tag at offset 4 and a big-endian record count at
// offset 8, then one quarter-track number, length and run of nibbles per record. Nothing is
// validated, so malformed images can be made: -4 is stored as FF FC, a negative length gets no
// nibbles, and extraCount makes the header promise records that are not there.
std::vector<uint8_t> Qnt(std::vector<std::pair<int, int>> records, int extraCount = 0)
{
    std::vector<uint8_t> image(10, 0);
    std::memcpy(image.data() + 4, "D5NI", 4);
    int count = int(records.size()) + extraCount;
    image[8] = uint8_t(count >> 8);
    image[9] = uint8_t(count);
    for (auto [quarter, length] : records) {
        image.push_back(uint8_t(quarter >> 8));
        image.push_back(uint8_t(quarter));
        image.push_back(uint8_t(length >> 8));
        image.push_back(uint8_t(length));
        for (int i = 0; i < length && length > 0; ++i)
            image.push_back(0xD5);
    }
    return image;
}

}  // namespace

TEST(NibbleImageCodecTest, BadImagesGiveTheirCodes)
{
    using F = NibbleImageCodec;
    std::vector<uint8_t> sectors42(42 * 4096), nib42(42 * 6656), po800(819200);
    // None of these sizes is a whole number of tracks: 140000 is 34 * 4096 + 736, and 143360,
    // which is 35 tracks of sectors, is 21 * 6656 + 3584 as nibbles.
    std::vector<uint8_t> cutSectors(140000), dskSizedNib(143360), cutNib(6656 + 10);
    auto quarter5 = Qnt({{5, 10}});
    // A quarter-track number is halved to get the index, so 164 gives 82, one past the last slot,
    // 81. The 5 above is odd and falls on no half track, which is a different code.
    auto quarter164 = Qnt({{164, 10}});
    auto quarterNegative = Qnt({{-4, 10}});
    auto negativeLength = Qnt({{4, -1}});
    auto pastTheEnd = Qnt({{4, 10}});
    // Leaves 9 nibbles where the record header still says 10.
    pastTheEnd.pop_back();
    // The header counts 4 records but only one follows, so the reader runs out of data at the
    // second record's header.
    auto moreRecordsThanData = Qnt({{4, 10}}, 3);
    std::vector<uint8_t> untagged(20, 0);
    struct Case {
        const char* what;
        F::Format format;
        const std::vector<uint8_t>* data;
        int code;
    } cases[] = {
        {"42-track dsk", F::kDOSOrder, &sectors42, 9},
        {"42-track nib", F::kNibble, &nib42, 9},
        {"hard-disk-sized po", F::kProDOSOrder, &po800, 11},
        {"dsk of a track and a half", F::kDOSOrder, &cutSectors, 10},
        {"nib of 143360 bytes", F::kNibble, &dskSizedNib, 10},
        {"nib of a track and 10 nibbles", F::kNibble, &cutNib, 10},
        {"quarter track", F::kHalfTrack, &quarter5, 8},
        {"quarter-track number 164", F::kHalfTrack, &quarter164, 9},
        {"negative quarter-track number", F::kHalfTrack, &quarterNegative, 9},
        {"negative record length", F::kHalfTrack, &negativeLength, 8},
        {"record past the end", F::kHalfTrack, &pastTheEnd, 8},
        {"header past the end", F::kHalfTrack, &moreRecordsThanData, 8},
        {"qnt without its tag", F::kHalfTrack, &untagged, 1},
        {"unknown format", F::kNone, &untagged, 1},
    };
    // The table holds pointers to the vectors above, which must outlive this loop. Each case
    // starts from an empty collection, so no result depends on the case before.
    for (const Case& c : cases) {
        TrackCollectionType tracks;
        EXPECT_EQ(CodeOf([&] { F::ReadImage(c.format, c.data->data(), c.data->size(), 254, tracks); }), c.code)
            << c.what;
    }
}

TEST(NibbleImageCodecTest, WholeTracksReadBackAtTheirSizeAndQntRecordsLandOnHalfTracks)
{
    std::vector<uint8_t> sectors(35 * 4096);
    // i * 7 alone repeats every 256 bytes and would make all sectors equal. Adding the sector
    // number makes the sectors of a track differ, so one put in the wrong place is noticed.
    for (size_t i = 0; i < sectors.size(); ++i)
        sectors[i] = uint8_t(i * 7 + i / 256);
    TrackCollectionType tracks;
    NibbleImageCodec::ReadSectorImage(NibbleImageCodec::kDOSOrder, sectors.data(), sectors.size(), 17, tracks);
    ASSERT_EQ(tracks.size(), 82u);
    // Index 68 is track 34, the last of 35. Index 70 would be track 35, which the image does not
    // have.
    EXPECT_EQ(tracks[68].size(), 6304u);
    EXPECT_TRUE(tracks[70].empty());
    EXPECT_EQ(NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks), sectors);
    // The volume goes into every address field: D5 AA 96 then 4-and-4 of 17.
    EXPECT_EQ(tracks[0][99 + 3], (17 >> 1) | 0xAA);
    // For 17 the pair is AA BB. Decoding shifts the first left, sets its low bit and ANDs it with
    // the second: 155 & BB is hex 11, which is 17 again.
    EXPECT_EQ(tracks[0][99 + 4], 17 | 0xAA);

    std::vector<uint8_t> nib(2 * 6656, 0x96);
    // One odd nibble in the second track, so that swapped or shifted tracks do not compare equal.
    nib[6656 + 9] = 0xD5;
    // The collection still holds the 35 tracks read above. The two-track image written back below
    // matches only if reading drops the old ones.
    NibbleImageCodec::ReadNibImage(nib.data(), nib.size(), tracks);
    EXPECT_EQ(tracks[2].size(), 6656u);
    EXPECT_EQ(tracks[2][9], 0xD5);
    EXPECT_EQ(NibbleImageCodec::WriteNibImage(tracks), nib);

    // Quarter-track numbers 2 and 8 land on indexes 1 and 4. Number 8 comes twice, first with no
    // nibbles, and the later record's 3 nibbles are what the track must hold.
    auto qnt = Qnt({{2, 5}, {8, 0}, {8, 3}});
    NibbleImageCodec::ReadQntImage(qnt.data(), qnt.size(), tracks);
    EXPECT_EQ(tracks[1].size(), 5u);
    EXPECT_EQ(tracks[4].size(), 3u);
    TrackCollectionType back;
    auto written = NibbleImageCodec::WriteQntImage(tracks);
    NibbleImageCodec::ReadQntImage(written.data(), written.size(), back);
    EXPECT_EQ(back, tracks);
}

TEST(NibbleImageCodecTest, BlankDisketteFormattedOutOfOrderKeepsEveryTrack)
{
    // A format program may have written tracks 0 and 2 but not yet 1.
    TrackCollectionType tracks(82);
    std::vector<uint8_t> bytes(4096, 0x11);
    NibblizeTrack(kDOSSectorOrder, bytes.data(), 254, 0, tracks[0]);
    NibblizeTrack(kDOSSectorOrder, bytes.data(), 254, 2, tracks[4]);
    auto image = NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks);
    // The last track with nibbles sets the size: index 4 is track 2, so three tracks are written
    // and the empty track 1 between them becomes zeros.
    ASSERT_EQ(image.size(), 3u * 4096);
    EXPECT_EQ(image[2 * 4096 + 5], 0x11);
    EXPECT_EQ(image[4096 + 5], 0x00);
    // A formatted-looking track that does not decode still fails the save.
    tracks[2].assign(6304, 0xFF);
    // This overload has no previous bytes to fall back on and no list to report in, so it throws.
    // Only an empty track counts as unwritten; one filled with FF has nibbles but no sectors.
    EXPECT_EQ(CodeOf([&] { NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks); }), 99);
}

// What a sector image cannot take from the nibbles keeps the bytes the image held: a sector
// written part-way, one of a format of a program's own, a half track. Every other sector is
// written, and the ones kept are listed.
TEST(NibbleImageCodecTest, ASectorThatDoesNotReadBackKeepsItsPreviousBytesAndIsListed)
{
    const std::vector<uint8_t> previous = quenby::test::RandomBytes(3 * 4096, 31);
    // Must differ from the previous image, or a sector taken from the wrong one would go
    // unnoticed.
    const std::vector<uint8_t> written = quenby::test::RandomBytes(3 * 4096, 32);
    // Track 1's physical sector 6, and where it is in each order.
    constexpr int kTrack = 1, kSector = 6;
    struct Case {
        const char* name;
        NibbleImageCodec::Format format;
        // Applied after all three tracks are nibblized, to damage them in place.
        std::function<void(TrackCollectionType&)> change;
        std::vector<UnreadSector> unread;
        size_t previousSize;
    };
    // Sector s starts with its address field at 99 + 389 * s, which is 2433 for sector 6.
    // Overwriting that nibble breaks the field's D5 AA 96 mark, while the one 71 further on, at
    // 2504, lies in the data field and leaves the address readable. A half track has no sector
    // number, so its entry carries -1.
    const Case cases[] = {
        {"all read back", NibbleImageCodec::kDOSOrder, [](TrackCollectionType&) {}, {}, previous.size()},
        {"a data field broken, DOS order", NibbleImageCodec::kDOSOrder,
         [](TrackCollectionType& t) { t[2 * kTrack][99 + 389 * kSector + 21 + 50] = 0x96; },
         {{2 * kTrack, kSector, SectorFault::kDataDamaged}}, previous.size()},
        {"a data field broken, ProDOS order", NibbleImageCodec::kProDOSOrder,
         [](TrackCollectionType& t) { t[2 * kTrack][99 + 389 * kSector + 21 + 50] = 0x96; },
         {{2 * kTrack, kSector, SectorFault::kDataDamaged}}, previous.size()},
        {"an address field gone", NibbleImageCodec::kDOSOrder,
         [](TrackCollectionType& t) { t[2 * kTrack][99 + 389 * kSector] = 0xFF; },
         {{2 * kTrack, kSector, SectorFault::kNoAddressField}}, previous.size()},
        {"a half track written", NibbleImageCodec::kDOSOrder,
         [](TrackCollectionType& t) { t[2 * kTrack + 1].assign(6304, 0x96); },
         {{2 * kTrack + 1, -1, SectorFault::kHalfTrack}}, previous.size()},
        // No previous bytes there: the sector keeps zeros.
        {"past the previous image", NibbleImageCodec::kDOSOrder,
         [](TrackCollectionType& t) { t[2 * kTrack][99 + 389 * kSector + 21 + 50] = 0x96; },
         {{2 * kTrack, kSector, SectorFault::kDataDamaged}}, 4096},
    };
    for (const Case& c : cases) {
        TrackCollectionType tracks(82);
        // The nibblizing order must be that of the format saved later, or the sectors would come
        // back shuffled.
        for (int t = 0; t < 3; ++t)
            NibblizeTrack(SectorOrderForFormat(c.format), written.data() + 4096 * t, 254, uint8_t(t), tracks[2 * t]);
        c.change(tracks);
        const std::vector<uint8_t> before(previous.begin(), previous.begin() + long(c.previousSize));
        // Starts with a stale entry, so the case where everything reads back also proves that the
        // writer clears the list.
        std::vector<UnreadSector> unread{{9, 9, SectorFault::kNone}};
        const std::vector<uint8_t> image = NibbleImageCodec::WriteSectorImage(c.format, tracks, before, unread);
        EXPECT_EQ(unread, c.unread) << c.name;
        std::vector<uint8_t> expected = written;
        for (const UnreadSector& sector : c.unread) {
            // A half track has no place in a sector image, so it is listed but changes no expected
            // bytes; -1 must not index the order table either.
            if (sector.sector < 0)
                continue;
            // The listed number is the physical sector, and the format's order table turns it into
            // the sector's position in the image. Index 2 is track 1, so the 256 bytes lie
            // somewhere from 4096 up to 8191.
            const size_t at = 4096 * size_t(sector.halfTrack / 2) + 256 * SectorOrderForFormat(c.format)[sector.sector];
            for (size_t i = at; i < at + 256; ++i)
                expected[i] = i < before.size() ? before[i] : 0;
        }
        EXPECT_EQ(image, expected) << c.name;
    }
}

TEST(NibbleImageCodecTest, BlankNibTracksArePaddedTo6656)
{
    TrackCollectionType tracks(82);
    tracks[0].assign(6304, 0x96);
    tracks[2].assign(6656, 0x97);
    auto image = NibbleImageCodec::WriteNibImage(tracks);
    ASSERT_EQ(image.size(), 2u * 6656);
    EXPECT_EQ(image[6303], 0x96);
    // Track 0 has 6304 nibbles, at 0 to 6303, and the 352 after them are filled with FF. The next
    // track must therefore start at exactly 6656.
    EXPECT_EQ(image[6304], 0xFF);
    EXPECT_EQ(image[6656], 0x97);
}

TEST(NibbleImageCodecTest, GzipRoundTripKeepsTheInnerNameAndRefusesBadStreams)
{
    std::vector<uint8_t> data(143360);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    // The name holds a two-byte UTF-8 character, which has to come back byte for byte.
    auto packed = NibbleImageCodec::Gzip(data, "Spiel\xC3\xA9.dsk");
    ASSERT_TRUE(packed);
    std::string name;
    auto unpacked = NibbleImageCodec::Gunzip(packed->data(), packed->size(), name);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(*unpacked, data);
    EXPECT_EQ(name, "Spiel\xC3\xA9.dsk");
    (*packed)[packed->size() / 2] ^= 0xFF;
    EXPECT_FALSE(NibbleImageCodec::Gunzip(packed->data(), packed->size(), name));
    // One byte over 819200. Zeros pack very small, so the refusal has to come from the unpacked
    // size and not from that of the stream.
    std::vector<uint8_t> tooBig(819201);
    auto big = NibbleImageCodec::Gzip(tooBig, "x.dsk");
    EXPECT_FALSE(NibbleImageCodec::Gunzip(big->data(), big->size(), name));
}

TEST(NibbleImageCodecTest, CompressedNamesFollowTheHeader)
{
    // The base name comes from the outer file and the extension from the header, in lower case:
    // game.gz holding disk.PO becomes game.po. A header name without a disk image extension, such
    // as readme.txt, is taken whole.
    struct Case {
        const char* file;
        const char* header;
        const char* name;
    } cases[] = {
        {"game.dsk.gz", "game.dsk", "game.dsk"},
        {"game.dsk.gz", "other.nib", "game.nib"},
        {"game.dsk.gz", "", "game.dsk"},
        {"game.gz", "disk.PO", "game.po"},
        {"game.gz", "readme.txt", "readme.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NibbleImageCodec::NameForCompressed(c.file, c.header), c.name) << c.file << " " << c.header;
    EXPECT_EQ(NibbleImageCodec::VolumeFromText("17"), 17);
    // A number out of range does not wrap or fail but gives 254, the volume the other tests mostly
    // use.
    EXPECT_EQ(NibbleImageCodec::VolumeFromText("300"), 254);
    EXPECT_EQ(NibbleImageCodec::VolumeFromText(""), 254);
}
