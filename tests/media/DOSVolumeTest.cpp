/*
 * Exercises a DOS 3.3 volume held as a plain sector image, from formatting through adding,
 * reading, locking and deleting files to damaged chains. The tests build their own volumes, act
 * through the file calls, then look at the raw bytes behind GetSector, so that a mistake shared by
 * writer and reader still shows. AddFile and DeleteFile answer with a number, 0 for success, while
 * ReadFile gives an empty result on failure. The last test works on a real disk image from the
 * fixtures.
 */
#include "media/core/QNBDOSVolume.h"

#include "core/KXException.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using quenby::test::CodeOf;

// Within 256 bytes the step of 7 meets every byte value once, so no full sector is all zeros. The
// i >> 8 term shifts each following sector by one: with seed 1, byte 0 is 1 and byte 256 is 2.
// Without it all sectors would be alike and a swapped pair would go unnoticed.
std::vector<uint8_t> Bytes(size_t length, uint8_t seed)
{
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = uint8_t(seed + i * 7 + (i >> 8));
    return data;
}

// ReadFile returns whole sectors, so expected data is rounded up with zeros: 513 bytes become 768,
// while 256 stay 256.
std::vector<uint8_t> PaddedToSectors(std::vector<uint8_t> data)
{
    data.resize((data.size() + 255) / 256 * 256, 0);
    return data;
}

// The first entry of the catalog: track 17, sector 15, offset $0B.
const uint8_t* FirstEntry(QNBDOSVolume& volume) { return volume.GetSector(17, 15) + 0x0B; }

}  // namespace

TEST(DOSVolumeTest, FormattedFiftyTrackVolumeHasItsVTOCAndAnEmptyCatalog)
{
    QNBDOSVolume volume(50, 16);
    const uint8_t* vtoc = volume.GetSector(17, 0);
    // Beneath Apple DOS, figure 4.3.
    EXPECT_EQ(vtoc[0x01], 17);
    EXPECT_EQ(vtoc[0x02], 15);
    EXPECT_EQ(vtoc[0x03], 3);
    EXPECT_EQ(vtoc[0x06], 254);
    // A list sector has 12 bytes of header and then two bytes for each data sector: (256 - 12) / 2
    // = 122.
    EXPECT_EQ(vtoc[0x27], 122);
    EXPECT_EQ(vtoc[0x34], 50);
    EXPECT_EQ(vtoc[0x35], 16);
    // Sector size, low byte first: $0100 is 256.
    EXPECT_EQ(vtoc[0x36], 0x00);
    EXPECT_EQ(vtoc[0x37], 0x01);
    // Track 1: every sector free; track 0 and track 17 all used.
    EXPECT_EQ(vtoc[0x38 + 4], 0xFF);
    EXPECT_EQ(vtoc[0x38 + 5], 0xFF);
    EXPECT_EQ(vtoc[0x38 + 6], 0x00);
    EXPECT_EQ(vtoc[0x38], 0x00);
    EXPECT_EQ(vtoc[0x38 + 4 * 17], 0x00);
    // Each track has four bytes of bitmap, so track 49 starts at $38 + 4 * 49 = $FC and ends with
    // the sector at $FF. A 51st track would have no room.
    EXPECT_EQ(vtoc[0xFF], 0x00);  // bytes 2-3 of track 49
    EXPECT_EQ(vtoc[0xFC], 0xFF);
    // 50 * 16 = 800 sectors, less 16 each for tracks 0 and 17.
    EXPECT_EQ(volume.CountFreeSectors(), 768u);
    EXPECT_TRUE(volume.IsValid());
    EXPECT_TRUE(volume.ListCatalog().empty());
    // The catalog chain: 17/15 down to 17/1, which ends it.
    for (uint32_t n = 15; n >= 2; --n) {
        EXPECT_EQ(volume.GetSector(17, n)[1], 17);
        EXPECT_EQ(volume.GetSector(17, n)[2], n - 1);
    }
    // A zero track in the link ends the chain.
    EXPECT_EQ(volume.GetSector(17, 1)[1], 0);
    EXPECT_EQ(volume.GetSector(17, 1)[2], 0);
}

TEST(DOSVolumeTest, FirstFileTakesItsListAtTrack18Sector15)
{
    QNBDOSVolume volume(50, 16);
    ASSERT_EQ(volume.AddFile("HELLO", Bytes(10, 1), 'A', false), 0);
    const uint8_t* entry = FirstEntry(volume);
    EXPECT_EQ(entry[0], 18);
    EXPECT_EQ(entry[1], 15);
    EXPECT_EQ(entry[2], 0x02);
    EXPECT_EQ(entry[3], 'H' | 0x80);
    // HELLO fills five places; the rest of the name is padded with spaces that have the high bit
    // set.
    EXPECT_EQ(entry[3 + 5], 0xA0);
    // The count covers the list as well as the one data sector, low byte first.
    EXPECT_EQ(entry[33], 2);
    EXPECT_EQ(entry[34], 0);
    const uint8_t* list = volume.GetSector(18, 15);
    EXPECT_EQ(list[0x0C], 18);
    EXPECT_EQ(list[0x0D], 14);
    EXPECT_EQ(volume.CountFreeSectors(), 766u);
    EXPECT_EQ(volume.GetSector(17, 0)[0x30], 18);
    EXPECT_EQ(volume.GetSector(17, 0)[0x31], 0x01);
}

TEST(DOSVolumeTest, EveryTypeRoundTripsWithItsCodeAndLock)
{
    struct Case {
        const char* name;
        char type;
        uint8_t code;
        bool locked;
        size_t length;
    };
    // Type codes: Beneath Apple DOS, figure 4.5.
    const Case cases[] = {
        {"PROGRAM", 'A', 0x02, false, 700},  {"INTEGER", 'I', 0x01, true, 300},
        {"BINARY", 'B', 0x04, false, 1004},  {"TEXT", 'T', 0x00, false, 513},
        {"SFILE", 'S', 0x08, true, 256},     {"RELOC", 'R', 0x10, false, 1},
        {"XFILE", 'X', 0x20, false, 40},     {"YFILE", 'Y', 0x40, true, 2000},
    };
    QNBDOSVolume volume(50, 16);
    // The seed comes from the type code, so each file has contents of its own and reading the
    // wrong one fails.
    for (const Case& c : cases)
        ASSERT_EQ(volume.AddFile(c.name, Bytes(c.length, uint8_t(c.code + 1)), c.type, c.locked), 0) << c.name;
    auto catalog = volume.ListCatalog();
    ASSERT_EQ(catalog.size(), std::size(cases));
    for (size_t i = 0; i < catalog.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(catalog[i].name, c.name);
        EXPECT_EQ(catalog[i].type, c.type) << c.name;
        EXPECT_EQ(catalog[i].locked, c.locked) << c.name;
        // A catalog sector holds seven entries of 35 bytes from $0B on, so the eighth file lies in
        // the next sector. Its place must come from the listing, not from FirstEntry.
        const uint8_t* entry = volume.GetSector(catalog[i].entry.track, catalog[i].entry.sector) + catalog[i].entry.offset;
        EXPECT_EQ(entry[2], uint8_t(c.code | (c.locked ? 0x80 : 0))) << c.name;
        EXPECT_EQ(volume.ReadFile(c.name), PaddedToSectors(Bytes(c.length, uint8_t(c.code + 1)))) << c.name;
    }
    EXPECT_EQ(volume.UnlockFile("INTEGER"), 0);
    EXPECT_EQ(volume.LockFile("PROGRAM"), 0);
    EXPECT_EQ(volume.LockFile("NOSUCH"), 2);
    catalog = volume.ListCatalog();
    EXPECT_FALSE(catalog[1].locked);
    EXPECT_TRUE(catalog[0].locked);
    // An unknown type letter is written as T; an unknown code reads as Y.
    ASSERT_EQ(volume.AddFile("ODD", {1}, 'Q', false), 0);
    EXPECT_EQ(volume.ListCatalog().back().type, 'T');
    EXPECT_EQ(QNBDOSVolume::LetterForTypeCode(0x03), 'Y');
}

TEST(DOSVolumeTest, TextFileHoleTakesNoSectorAndReadsAsZeros)
{
    // Three pieces: a full sector, one of zeros only, and a single byte that keeps the hole from
    // being the file's end.
    std::vector<uint8_t> data(256, 0xC1);
    data.resize(512, 0);
    data.push_back(0xC2);
    QNBDOSVolume volume(50, 16);
    ASSERT_EQ(volume.AddFile("RANDOM", data, 'T', false), 0);
    const uint8_t* entry = FirstEntry(volume);
    EXPECT_EQ(entry[33], 3);  // the list and two data sectors
    const uint8_t* list = volume.GetSector(entry[0], entry[1]);
    // A 0/0 pair in mid-list stands for the hole; the reader must go on past it to the third pair.
    EXPECT_EQ(list[0x0E], 0);
    EXPECT_EQ(list[0x0F], 0);
    EXPECT_NE(list[0x10], 0);
    EXPECT_EQ(volume.ReadFile("RANDOM"), PaddedToSectors(data));

    // The same bytes as a binary file take a sector for the zero piece and end nowhere early.
    ASSERT_EQ(volume.AddFile("BIN", data, 'B', false), 0);
    auto binary = volume.ListCatalog()[1].entry;
    EXPECT_EQ((volume.GetSector(binary.track, binary.sector) + binary.offset)[33], 4);
    EXPECT_EQ(volume.ReadFile("BIN"), PaddedToSectors(data));
}

TEST(DOSVolumeTest, OneHundredTwentyThirdSectorStartsASecondListAt122)
{
    QNBDOSVolume volume(50, 16);
    auto data = Bytes(123 * 256, 9);
    ASSERT_EQ(volume.AddFile("LONG", data, 'B', false), 0);
    const uint8_t* entry = FirstEntry(volume);
    // 123 data sectors and two lists.
    EXPECT_EQ(entry[33], 125);
    const uint8_t* first = volume.GetSector(entry[0], entry[1]);
    // Checked before the link is followed, since 0/0 would lead to track 0, sector 0.
    ASSERT_NE(first[1] | first[2], 0);
    const uint8_t* second = volume.GetSector(first[1], first[2]);
    // Bytes 5-6 hold the position in the file of this list's first data sector, counted in sectors
    // from 0.
    EXPECT_EQ(second[5], 122);
    EXPECT_EQ(second[6], 0);
    EXPECT_NE(second[0x0C] | second[0x0D], 0);
    EXPECT_EQ(second[0x0E] | second[0x0F], 0);
    EXPECT_EQ(volume.ReadFile("LONG"), data);
    EXPECT_EQ(volume.DeleteFile("LONG"), 0);
    // All 125 sectors are back, both lists included.
    EXPECT_EQ(volume.CountFreeSectors(), 768u);
}

TEST(DOSVolumeTest, AllSectorsBeyondTheCatalogCanBeFilledThenTheDiskIsFull)
{
    QNBDOSVolume volume(50, 16);
    // 768 free sectors: 7 lists and 761 data sectors.
    auto data = Bytes(761 * 256, 3);
    ASSERT_EQ(volume.AddFile("BIG", data, 'B', false), 0);
    EXPECT_EQ(volume.CountFreeSectors(), 0u);
    EXPECT_EQ(volume.ReadFile("BIG"), data);
    // Tracks 1-16 were used too.
    EXPECT_TRUE(volume.IsSectorUsed(1, 0));

    // Comparing the whole image shows that a refused file leaves no trace in the bitmap, catalog
    // or data.
    auto before = std::vector<uint8_t>(volume.GetImage().begin(), volume.GetImage().end());
    EXPECT_EQ(volume.AddFile("MORE", {1}, 'B', false), 4);
    EXPECT_EQ(std::vector<uint8_t>(volume.GetImage().begin(), volume.GetImage().end()), before);

    QNBDOSVolume other(50, 16);
    // 762 data sectors still need 7 lists, 769 in all, one more than is free.
    EXPECT_EQ(other.AddFile("TOOBIG", Bytes(762 * 256, 3), 'B', false), 4);
    EXPECT_EQ(other.CountFreeSectors(), 768u);
    EXPECT_TRUE(other.ListCatalog().empty());
}

TEST(DOSVolumeTest, CatalogHoldsOneHundredFiveFilesAndLongNamesAreRefused)
{
    QNBDOSVolume volume(50, 16);
    // 15 catalog sectors of 7 entries give 105. Even at two sectors apiece these files would take
    // only 210 of 768, so entries run out before space does.
    for (int i = 0; i < 105; ++i)
        ASSERT_EQ(volume.AddFile("F" + std::to_string(i), {}, 'T', false), 0) << i;
    EXPECT_EQ(volume.AddFile("ONEMORE", {}, 'T', false), 4);
    EXPECT_EQ(volume.ListCatalog().size(), 105u);
    // Replacing an existing name reuses its entry.
    EXPECT_EQ(volume.AddFile("F7", {1, 2}, 'B', false), 0);

    QNBDOSVolume fresh(50, 16);
    // 30 characters is the longest name; a longer one is refused, not cut, and takes no sectors.
    EXPECT_EQ(fresh.AddFile(std::string(31, 'N'), {1}, 'B', false), 5);
    EXPECT_EQ(fresh.CountFreeSectors(), 768u);
    EXPECT_EQ(fresh.AddFile(std::string(30, 'N'), {1}, 'B', false), 0);
    EXPECT_FALSE(QNBDOSVolume::EncodeName(std::string(31, 'N')));
}

TEST(DOSVolumeTest, DeletionFreesSectorsAndMarksTheEntry)
{
    QNBDOSVolume volume(50, 16);
    ASSERT_EQ(volume.AddFile("GONE", Bytes(600, 1), 'B', false), 0);
    ASSERT_EQ(volume.AddFile("KEPT", Bytes(10, 2), 'T', false), 0);
    EXPECT_EQ(volume.DeleteFile("GONE"), 0);
    const uint8_t* entry = FirstEntry(volume);
    EXPECT_EQ(entry[0], 0xFF);
    EXPECT_EQ(entry[3 + 29], 18);  // the old list track
    // GONE had three data sectors and a list, KEPT has one of each: 768 - 6 + 4 = 766.
    EXPECT_EQ(volume.CountFreeSectors(), 766u);
    EXPECT_FALSE(volume.FileExists("GONE"));
    // The deleted entry keeps most of its name but must no longer match.
    EXPECT_EQ(volume.DeleteFile("GONE"), 2);
    ASSERT_EQ(volume.ListCatalog().size(), 1u);
    EXPECT_EQ(volume.ListCatalog()[0].name, "KEPT");
}

TEST(DOSVolumeTest, LoopingChainsAndBadGeometryGiveTheirCodes)
{
    QNBDOSVolume volume(50, 16);
    ASSERT_EQ(volume.AddFile("LOOP", Bytes(300, 1), 'B', false), 0);
    // The file's list points at itself.
    uint8_t* list = volume.GetSector(18, 15);
    // GetSector hands out the image's own bytes, so these writes damage the volume directly.
    list[1] = 18;
    list[2] = 15;
    std::fill(list + 0x0C, list + 0x100, 0);
    for (int i = 0; i < 122; ++i) {
        list[0x0C + 2 * i] = 18;
        list[0x0D + 2 * i] = 14;
    }
    EXPECT_FALSE(volume.ReadFile("LOOP"));
    EXPECT_EQ(volume.DeleteFile("LOOP"), 3);

    // A catalog sector that links to itself.
    QNBDOSVolume cyclic(50, 16);
    cyclic.GetSector(17, 15)[1] = 17;
    cyclic.GetSector(17, 15)[2] = 15;
    // A name that is not there makes the search follow the link instead of stopping at a match;
    // the walk must notice the loop rather than run forever.
    EXPECT_EQ(CodeOf([&] { cyclic.FindEntry("NOPE"); }), 3);
    EXPECT_FALSE(cyclic.ReadFile("NOPE"));
    EXPECT_EQ(cyclic.DeleteFile("NOPE"), 3);

    // Tracks run from 0 to 49 and sectors from 0 to 15, so these are the first values out of
    // range.
    EXPECT_EQ(CodeOf([&] { volume.GetSector(50, 0); }), 1);
    EXPECT_EQ(CodeOf([&] { volume.GetSector(0, 16); }), 1);
    EXPECT_EQ(CodeOf([] { QNBDOSVolume tooMany(51, 16); }), 1);
    std::vector<uint8_t> small(1000);
    // 35 tracks of 16 sectors need 143360 bytes.
    EXPECT_EQ(CodeOf([&] { QNBDOSVolume tooSmall(small, false, 35, 16); }), 1);

    volume.GetSector(17, 0)[0x03] = 2;
    EXPECT_FALSE(volume.IsValid());
}

TEST(DOSVolumeTest, ReadsTheSystemMasterCatalogInPlace)
{
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    std::ifstream in(master, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(image.size(), 143360u);
    // The volume works on the vector's own bytes, so image must outlive it and keep its size.
    QNBDOSVolume volume(image, false, 35, 16);
    EXPECT_TRUE(volume.IsValid());
    std::map<std::string, char> types;
    for (const auto& file : volume.ListCatalog())
        types[file.name] = file.type;
    // A missing name yields a zero character here, which fails the comparison.
    EXPECT_EQ(types["HELLO"], 'A');
    EXPECT_EQ(types["MASTER CREATE"], 'B');
    auto hello = volume.ReadFile("HELLO");
    ASSERT_TRUE(hello);
    // An Applesoft file starts with its length, low byte first.
    size_t length = (*hello)[0] | ((*hello)[1] << 8);
    EXPECT_GT(length, 0u);
    // The length leaves out its own two bytes, hence the + 2.
    EXPECT_LE(length + 2, hello->size());
    // Working in place changes the caller's bytes.
    ASSERT_EQ(volume.DeleteFile("HELLO"), 0);
    // A second volume over the same vector sees the deletion only if it reached the bytes
    // themselves.
    QNBDOSVolume again(image, true, 35, 16);
    EXPECT_FALSE(again.FileExists("HELLO"));
}
