/*
 * Builds WOZ 1 files byte by byte in memory, parses them and checks the result or the error code
 * and offset. The helpers nest: a body goes into Chunk, and the chunks go into File, whose zero
 * checksum lets a test alter bytes without recomputing anything. Other tests start from a blank
 * image, add tracks through the quarter-track map and store bits in them. The decoding tests go
 * the whole way from sectors to nibbles to bits and back, first with made-up data and then with
 * real disk images.
 */
#include "media/core/WozDiskImage.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <zlib.h>

#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/TrackNibblizer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace {

// Lays out a four-byte identifier, a little-endian size and the body. Passing a size makes the
// header claim something other than the real length, as in the cases that run past the end of the
// file; UINT32_MAX means the body's own size.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, uint32_t size = UINT32_MAX)
{
    std::vector<uint8_t> out(id, id + 4);
    uint32_t n = size == UINT32_MAX ? static_cast<uint32_t>(body.size()) : size;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Five bytes of version, disk type and flags, then the creator in bytes 5 to 36, then zeros up to
// the size. A size of 36 cuts off the creator's last byte and so gives a chunk that is too short.
std::vector<uint8_t> InfoBody(uint8_t version = 1, uint8_t type = 1, size_t size = 60)
{
    std::vector<uint8_t> body = {version, type, 0, 0, 0};
    std::string creator = "Test  ";
    body.insert(body.end(), creator.begin(), creator.end());
    body.resize(37, ' ');
    body.resize(size, 0);
    return body;
}

// A file with CRC 0 (not verified) made of the given chunks.
std::vector<uint8_t> File(const std::vector<std::vector<uint8_t>>& chunks)
{
    // The header takes 12 bytes, so the first chunk starts at offset 12; the expected offsets
    // below are all counted from there.
    std::vector<uint8_t> file = {'W', 'O', 'Z', '1', 0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0};
    for (const auto& chunk : chunks)
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// Takes the first vector by value, so the caller's copy stays as it was.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Lays a nibblized track out as bits, with two zero bits after each gap byte.
std::pair<std::vector<uint8_t>, int64_t> BitsOf(const std::vector<uint8_t>& nibbles)
{
    BitArray bits;
    for (uint8_t nibble : nibbles) {
        for (int bit = 7; bit >= 0; --bit)
            bits.append((nibble >> bit) & 1);
        // The check is on the value alone, so an $FF inside a field gets the zeros as well. This
        // does no harm, as a reader waits for a one bit before it starts the next nibble.
        if (nibble == 0xFF) {
            bits.append(false);
            bits.append(false);
        }
    }
    // The bit count goes along because ten-bit bytes need not fill the last byte.
    return {bits.bytes(), bits.count()};
}

} // namespace

TEST(WozDiskImage, BlankImageSerialisesToTheDocumentedBytes)
{
    std::vector<uint8_t> file = WozDiskImage().diskImage();
    // 12 header + 68 INFO + 168 TMAP + 8 for a TRKS chunk with no tracks.
    ASSERT_EQ(file.size(), 256u);
    // The checksum covers all that follows the header: 256 - 12 = 244 bytes.
    uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 244));
    EXPECT_EQ(file[8] | (file[9] << 8) | (file[10] << 16) | (static_cast<uint32_t>(file[11]) << 24), crc);
    std::string creator(file.begin() + 12 + 8 + 5, file.begin() + 12 + 8 + 37);
    EXPECT_EQ(creator, "Quenby" + std::string(26, ' '));
    // $FF in the map means that no track is recorded at that quarter-track position.
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(file[12 + 68 + 8 + i], 0xFF);
    EXPECT_EQ(std::string(file.begin() + 248, file.begin() + 252), "TRKS");
    WozDiskImage back(file);
    // The padding to 32 bytes seen above is trimmed again on reading.
    EXPECT_EQ(back.info->creator, "Quenby");
    EXPECT_EQ(back.fileCRC, crc);
}

TEST(WozDiskImage, ReadingErrorsCarryCodeAndOffset)
{
    std::vector<uint8_t> info = Chunk("INFO", InfoBody());
    std::vector<uint8_t> tmap = Chunk("TMAP", std::vector<uint8_t>(160, 0xFF));
    std::vector<uint8_t> trks = Chunk("TRKS", {});
    std::vector<uint8_t> good = File({info, tmap, trks});
    std::vector<uint8_t> badCrc = good;
    // Any stored value but 0 is verified, and 1 does not match.
    badCrc[8] = 1;
    std::vector<uint8_t> woz2 = good;
    woz2[3] = '2';
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool allowIncomplete;
        int code;       // 0: reads
        int64_t offset; // -1: not checked
    };
    // The offset is where reading had got to. A second INFO is noticed once its identifier is
    // read, 4 bytes into the chunk; a bad version or type only after the whole chunk, 8 + 60 bytes
    // on. Some INFO cases have no other chunks, yet give 4 and not 6, so INFO is judged before
    // missing chunks are. An unknown chunk may claim more than the file holds, but then swallows
    // what follows it: with TRKS behind it the result is 6, a missing chunk.
    const Case cases[] = {
        {"good", good, false, 0, -1},
        {"short", {'W', 'O', 'Z'}, false, 1, 0},
        {"version 2 signature", woz2, false, 1, 12},
        {"crc mismatch", badCrc, false, 8, 12},
        {"header only", File({}), false, 6, 12},
        {"header only, incomplete allowed", File({}), true, 0, -1},
        {"second INFO", File({info, info, tmap, trks}), false, 2, 12 + 68 + 4},
        {"INFO version 2", File({Chunk("INFO", InfoBody(2)), tmap, trks}), false, 3, 12 + 68},
        {"INFO 36 bytes", File({Chunk("INFO", InfoBody(1, 1, 36))}), false, 4, 12 + 44},
        {"INFO disk type 3", File({Chunk("INFO", InfoBody(1, 3))}), false, 4, 12 + 68},
        {"TRKS 80 entries", File({info, tmap, Chunk("TRKS", std::vector<uint8_t>(6656 * 80))}), false, 0, -1},
        {"TRKS 81 entries", File({info, tmap, Chunk("TRKS", std::vector<uint8_t>(6656 * 81))}), false, 5, -1},
        {"TRKS 6657 bytes", File({info, tmap, Chunk("TRKS", std::vector<uint8_t>(6657))}), false, 5, -1},
        {"unknown chunk past the end", File({info, tmap, trks, Chunk("XTRA", {}, 1000)}), false, 0, -1},
        {"unknown chunk hides TRKS", File({info, tmap, Chunk("XTRA", {}, 1000), trks}), false, 6, -1},
        {"three trailing bytes", Cat(good, {1, 2, 3}), false, 1, -1},
        {"identifier not UTF-8", File({info, tmap, trks, Chunk("\xff\xfe\xfd\xfc", {})}), false, 7, 12 + 68 + 168 + 8 + 4},
        {"META not UTF-8", File({info, tmap, trks, Chunk("META", {0xC3, 0x28})}), false, 7, -1},
        {"body past the end", File({info, Chunk("TMAP", {}, 500)}), false, 1, -1},
    };
    for (const Case& c : cases) {
        try {
            WozDiskImage image(c.file, c.allowIncomplete);
            // Reached only when nothing was thrown, so it fails the cases that expect an error;
            // the catch fails those that expect none.
            EXPECT_EQ(c.code, 0) << c.name << ": read";
        } catch (const WozDiskImageError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
            if (c.offset >= 0) {
                EXPECT_EQ(error.byteOffset(), c.offset) << c.name;
            }
        }
    }
    // An altered file with CRC 0 is not verified.
    std::vector<uint8_t> altered = good;
    // The second letter of the creator, byte 6 of the INFO body.
    altered[12 + 8 + 6] = 'X';
    EXPECT_NO_THROW(WozDiskImage{altered});
}

TEST(WozDiskImage, TrackBitCountMustFitItsEntry)
{
    // An entry is 6646 bytes of bits followed by little-endian fields: bytesUsed at 6646 and
    // bitCount at 6648.
    std::vector<uint8_t> entry(6656, 0);
    entry[6646] = 10;     // bytesUsed 10
    entry[6648] = 81;     // bitCount 81 > 80
    // The map of zeros points all 160 positions at entry 0.
    std::vector<uint8_t> file = File({Chunk("INFO", InfoBody()), Chunk("TMAP", std::vector<uint8_t>(160, 0)),
                                      Chunk("TRKS", entry)});
    try {
        WozDiskImage image(file);
        ADD_FAILURE() << "read";
    } catch (const WozDiskImageError& error) {
        EXPECT_EQ(error.code(), 1);
    }
    // A bytesUsed beyond the entry does not stretch it: more than 6646 x 8 bits is refused.
    entry[6646] = 0x60; // bytesUsed 7008
    entry[6647] = 0x1B;
    entry[6648] = 0xB1; // bitCount 53169
    entry[6649] = 0xCF;
    file = File({Chunk("INFO", InfoBody()), Chunk("TMAP", std::vector<uint8_t>(160, 0)), Chunk("TRKS", entry)});
    try {
        WozDiskImage image(file);
        ADD_FAILURE() << "read a track of 53169 bits";
    } catch (const WozDiskImageError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.byteOffset(), int64_t(file.size()));
    }
    entry[6648] = 0xB0; // 53168 bits: the whole entry
    file = File({Chunk("INFO", InfoBody()), Chunk("TMAP", std::vector<uint8_t>(160, 0)), Chunk("TRKS", entry)});
    // bytesUsed is still 7008 here and is tolerated, as the bit count alone fits the entry.
    EXPECT_EQ(BitStreamDisketteTrack(WozDiskImage(file), 0.0f).length(), 53168);

    entry[6646] = 10;
    entry[6647] = 0;
    entry[6648] = 80;
    entry[6649] = 0;
    file = File({Chunk("INFO", InfoBody()), Chunk("TMAP", std::vector<uint8_t>(160, 0)), Chunk("TRKS", entry)});
    // The upper edge of the first check: 80 bits in 10 bytes is accepted where 81 was not.
    EXPECT_EQ(WozDiskImage(file).track(0.0f)->second, 80);
}

TEST(WozDiskImage, InfoCreatorAndMetaText)
{
    std::vector<uint8_t> body = InfoBody();
    std::fill(body.begin() + 5, body.begin() + 37, 0);
    body[5] = 'A';
    WozImageInfoChunk withNuls(body);
    // Only trailing spaces are trimmed; NULs stay part of the creator.
    EXPECT_EQ(withNuls.creator, std::string("A") + std::string(31, '\0'));
    EXPECT_EQ(WozImageInfoChunk(InfoBody()).creator, "Test");
    // The limit of 3 bytes falls in the middle of the two-byte é, so the whole character goes
    // rather than half of it.
    EXPECT_EQ(LimitingToUTF8Length("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(LimitingToUTF8Length("abc", 0), "");

    std::string text = "title\tA Name\npublisher\tSomeone\n\nno tab here\nkey\t\tvalue\na\tb\tc\n";
    WozImageMetaChunk meta(std::vector<uint8_t>(text.begin(), text.end()));
    // Title, publisher and key count. A line is kept when its tabs separate exactly two non-empty
    // parts: the doubled tab after key is accepted, while the line without a tab and the one with
    // three parts are dropped.
    EXPECT_EQ(meta.elements.size(), 3u);
    EXPECT_EQ(meta.title(), "A Name");
    EXPECT_EQ(meta.publisher(), "Someone");
    EXPECT_EQ(meta.get("key"), "value");
    // Setting no value removes the entry.
    meta.setTitle(std::nullopt);
    EXPECT_FALSE(meta.title().has_value());

    meta.set("image_date", "2018-01-07T05:00:02Z");
    ASSERT_TRUE(meta.imageDate().has_value());
    EXPECT_EQ(*meta.imageDate(), 1515301202);
    // A time without a date is no image date.
    meta.set("image_date", "05:00:02Z");
    EXPECT_FALSE(meta.imageDate().has_value());
}

TEST(WozDiskImage, TrackMapLookupAndAddingTracks)
{
    WozDiskImage image;
    // Map entries are quarter tracks, so track 17 is entry 68. Its two neighbours point to the
    // same bits, as a head slightly off the track still reads it.
    image.addTrack(17.0f, 100);
    for (int entry : {67, 68, 69})
        EXPECT_EQ(image.trackMap->trackArray[entry], 0) << entry;
    EXPECT_FALSE(image.trackMap->trackArray[66].has_value());
    image.addTrack(0.0f, 8);
    // At the edges only one neighbour exists: entry 0 has none below it, and 39.75 (entry 159)
    // none above.
    EXPECT_EQ(image.trackMap->trackArray[0], 1);
    EXPECT_EQ(image.trackMap->trackArray[1], 1);
    image.addTrack(39.75f, 8);
    EXPECT_EQ(image.trackMap->trackArray[158], 2);
    EXPECT_EQ(image.trackMap->trackArray[159], 2);

    image.trackMap->trackArray[2] = 1;
    // 0.6 x 4 = 2.4 is looked up as entry 2. Likewise 39.9 gives 159.6 and still finds entry 159,
    // whereas 40.0 gives 160, beyond the map.
    EXPECT_TRUE(image.track(0.6f).has_value()); // entry 2
    EXPECT_FALSE(image.track(40.0f).has_value());
    EXPECT_TRUE(image.hasTrack(39.9f));

    // One byte more than an entry can hold: the call changes nothing, and the track keeps its 100
    // zero bits in 13 bytes.
    image.replaceTrackBits(17.0f, std::vector<uint8_t>(6647, 0xFF), 100);
    EXPECT_EQ(image.track(17.0f)->first, std::vector<uint8_t>(13, 0));
    image.replaceTrackBits(17.0f, {0xD5, 0xAA}, 16);
    EXPECT_EQ(image.track(17.0f)->first, (std::vector<uint8_t>{0xD5, 0xAA}));
    EXPECT_EQ(image.track(17.0f)->second, 16);

    // A blank position becomes a 51200-bit track when stored.
    WozDiskImage blank;
    BitStreamDisketteTrack missing(blank, 0.0f);
    EXPECT_EQ(missing.length(), 51200);
    missing.store(blank, 0.0f);
    ASSERT_EQ(blank.tracksChunk()->tracks.size(), 1u);
    // 51200 bits / 8.
    EXPECT_EQ(blank.tracksChunk()->tracks[0].bytesUsed, 6400);
    EXPECT_EQ(blank.trackMap->trackArray[0], 0);
    EXPECT_EQ(blank.trackMap->trackArray[1], 0);
    EXPECT_FALSE(blank.trackMap->trackArray[2].has_value());
}

TEST(WozDiskImage, DosDecodedStopsAtTheFirstGap)
{
    std::vector<uint8_t> image(4 * 4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    WozDiskImage woz;
    for (int t = 0; t < 4; ++t) {
        std::vector<uint8_t> nibbles;
        NibblizeTrack(kDOSSectorOrder, image.data() + 4096 * t, 254, static_cast<uint8_t>(t), nibbles);
        auto [bytes, count] = BitsOf(nibbles);
        // The track has to be added first; replacing bits only fills a track that the map already
        // points to.
        woz.addTrack(static_cast<float>(t), count);
        woz.replaceTrackBits(static_cast<float>(t), bytes, count);
    }
    std::optional<std::vector<uint8_t>> all = woz.dosDecoded();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, image);
    // Track 3 is reachable from three map entries, 11 to 13, and all of them are cleared here.
    // Decoding then ends after tracks 0 to 2.
    woz.trackMap->set(3.0f, std::nullopt);
    woz.trackMap->set(2.75f, std::nullopt);
    woz.trackMap->set(3.25f, std::nullopt);
    ASSERT_TRUE(woz.dosDecoded().has_value());
    EXPECT_EQ(woz.dosDecoded()->size(), 3u * 4096);
    // A track that is there but holds no address field is not a gap: the whole decode fails
    // instead of returning fewer tracks.
    woz.replaceTrackBits(0.0f, std::vector<uint8_t>(100, 0xFF), 800);
    EXPECT_FALSE(woz.dosDecoded().has_value());
    // Serialising and reading back keeps the bits (a track read from a file keeps the
    // whole 6646-byte entry, so compare the tracks' bits).
    WozDiskImage back(woz.diskImage());
    EXPECT_EQ(BitStreamDisketteTrack(back, 1.0f).data(), BitStreamDisketteTrack(woz, 1.0f).data());
}

TEST(WozDiskImage, FixtureImagesParseAndDecode)
{
    QUENBY_REQUIRE_FIXTURE(dosWoz, "disks/dos33-system-master.woz");
    QUENBY_REQUIRE_FIXTURE(dosDsk, "disks/dos33-system-master.dsk");
    QUENBY_REQUIRE_FIXTURE(prodosWoz, "disks/prodos-2.4.3.woz");
    WozDiskImage dos(quenby::test::ReadAll(dosWoz));
    EXPECT_NE(dos.fileCRC, 0u);
    std::optional<std::vector<uint8_t>> sectors = dos.dosDecoded();
    ASSERT_TRUE(sectors.has_value());
    EXPECT_EQ(*sectors, quenby::test::ReadAll(dosDsk));
    // A stored CRC is verified on reading: both fixtures carry one.
    WozDiskImage prodos(quenby::test::ReadAll(prodosWoz));
    EXPECT_NE(prodos.fileCRC, 0u);
    EXPECT_TRUE(prodos.hasTrack(0.0f));
    // ProDOS keeps its blocks in 6-and-2 sectors as DOS does: the image decodes whole.
    std::optional<std::vector<uint8_t>> blocks = prodos.dosDecoded();
    ASSERT_TRUE(blocks.has_value());
    ASSERT_EQ(blocks->size(), 143360u);
    // Sector for sector the ProDOS-order image of the same disk: DOS logical sector d is
    // ProDOS-order sector 15 - d, except 0 and 15 which stay (the table is its own inverse).
    QUENBY_REQUIRE_FIXTURE(prodosPo, "disks/prodos-2.4.3.po");
    std::vector<uint8_t> po = quenby::test::ReadAll(prodosPo);
    constexpr int kProDOSOfDOS[16] = {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};
    // Counting the sectors that differ gives one number for all 560, instead of a failure for
    // each. For d = 1 of track 0, bytes 256 to 511 are compared with those from 14 x 256 = 3584 of
    // the .po image.
    int differing = 0;
    for (int track = 0; track < 35; ++track)
        for (int d = 0; d < 16; ++d)
            differing += !std::equal(blocks->begin() + (track * 16 + d) * 256, blocks->begin() + (track * 16 + d + 1) * 256,
                                     po.begin() + (track * 16 + kProDOSOfDOS[d]) * 256);
    EXPECT_EQ(differing, 0);
    // Writing the image back gives the bytes it was read from.
    EXPECT_EQ(WozDiskImage(dos.diskImage()).dosDecoded(), sectors);
}
