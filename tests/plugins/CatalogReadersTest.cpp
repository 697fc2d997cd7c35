#include "core/KXException.h"
#include "media/core/QNBDOSVolume.h"
#include "plugins/catalog/CPMCatalogIterator.h"
#include "plugins/catalog/CatalogCollectors.h"
#include "plugins/catalog/DOSCatalogIterator.h"
#include "plugins/catalog/DiskVolume.h"
#include "plugins/catalog/HardDiskVolume.h"
#include "plugins/catalog/PascalCatalogIterator.h"
#include "plugins/catalog/ProDosCatalogIterator.h"
#include "plugins/catalog/UINibData.h"
#include "tests/plugins/DiskImageBuilder.h"
#include "tests/support/TestFiles.h"

#include <map>
#include <gtest/gtest.h>

using namespace quenby::test;
using Strings = std::vector<std::string>;

namespace {


Strings DOSNames(std::vector<uint8_t>& image, int ordering = DiskVolume::kDOSOrder)
{
    DiskVolume volume(image.data(), image.size(), ordering);
    Strings names;
    FindDOSFiles(volume, names);
    return names;
}

Strings ProDosPaths(ProDosBlockProvider& provider, unsigned depth)
{
    ProDosCatalogIterator catalog(provider, depth, 2);
    Strings paths;
    std::string path;
    bool isDirectory;
    while (catalog.NextPath(path, isDirectory))
        paths.push_back(path + (isDirectory ? " (dir)" : ""));
    return paths;
}


// Passes block reads on to a volume, counting them by block.
struct CountingBlocks : ProDosBlockProvider {
    explicit CountingBlocks(ProDosBlockProvider& volume) : volume(volume) {}
    void GetProDosBlock(unsigned block, uint8_t* buffer) override
    {
        ++reads[block];
        volume.GetProDosBlock(block, buffer);
    }
    unsigned GetNumberOfBlocks() override { return volume.GetNumberOfBlocks(); }

    ProDosBlockProvider& volume;
    std::map<unsigned, int> reads;
};

} // namespace

TEST(DiskVolumeTest, AcceptsSixteenSectorImagesOf35To40Tracks)
{
    struct Case {
        size_t length;
        int code;
        unsigned tracks;
    } cases[] = {
        {143360, 0, 35}, {147456, 0, 36}, {163840, 0, 40}, {143361, 2, 0}, {139264, 2, 0}, {167936, 2, 0}, {0, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(c.length);
        EXPECT_EQ(CodeOf([&] { DiskVolume(image.data(), image.size(), DiskVolume::kDOSOrder); }), c.code) << c.length;
        if (c.code == 0) {
            DiskVolume volume(image.data(), image.size(), DiskVolume::kProDosOrder);
            EXPECT_EQ(volume.GetNumTracks(), c.tracks);
            EXPECT_EQ(volume.GetSectorsPerVolume(), c.tracks * 16);
            EXPECT_EQ(volume.GetNumberOfBlocks(), c.tracks * 8);
        }
    }
    std::vector<uint8_t> image(143360);
    EXPECT_EQ(DiskVolume(image.data(), image.size(), 0).GetNumberOfBlocks(), 280u);
    EXPECT_EQ(CodeOf([&] { DiskVolume(image.data(), image.size(), 2); }), 2);
}

TEST(DiskVolumeTest, RefusesSectorsOutsideTheDiskAndUnknownSkewing)
{
    std::vector<uint8_t> image(143360);
    DiskVolume volume(image.data(), image.size(), DiskVolume::kDOSOrder);
    EXPECT_EQ(CodeOf([&] { volume.Sector(35, 0, 0); }), 1);
    EXPECT_EQ(CodeOf([&] { volume.Sector(0, 16, 0); }), 1);
    EXPECT_EQ(CodeOf([&] { volume.Sector(0, 0, 4); }), 3);
    uint8_t block[512];
    EXPECT_EQ(CodeOf([&] { volume.GetProDosBlock(280, block); }), 1);
    EXPECT_EQ(CodeOf([&] { volume.Sector(34, 15, 3); }), 0);
}

TEST(DiskVolumeTest, ProDosBlockTwoIsAtPositions11And10InDOSOrderAnd4And5InProDosOrder)
{
    // Every sector of the image is filled with its position within its track.
    std::vector<uint8_t> image(143360);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i % 4096) / 256);
    struct Case {
        int ordering;
        uint8_t first, second;
    } cases[] = {{DiskVolume::kDOSOrder, 11, 10}, {DiskVolume::kProDosOrder, 4, 5}};
    for (const Case& c : cases) {
        DiskVolume volume(image.data(), image.size(), c.ordering);
        uint8_t block[512];
        volume.GetProDosBlock(2, block);
        EXPECT_EQ(block[0], c.first);
        EXPECT_EQ(block[511], c.second);
    }
}

TEST(DiskVolumeTest, BothOrderingsOfOneDiskReadTheSame)
{
    QUENBY_REQUIRE_FIXTURE(dosPath, "disks/dos33-system-master.dsk");
    QUENBY_REQUIRE_FIXTURE(prodosPath, "disks/prodos-2.4.3.po");
    std::vector<uint8_t> dsk = ReadAll(dosPath);
    std::vector<uint8_t> dskAsPo = DOSOrderToProDosOrder(dsk);
    Strings names = DOSNames(dsk);
    EXPECT_EQ(names.size(), 19u);
    EXPECT_EQ(names.front(), "HELLO");
    EXPECT_EQ(DOSNames(dskAsPo, DiskVolume::kProDosOrder), names);

    std::vector<uint8_t> po = ReadAll(prodosPath);
    std::vector<uint8_t> poAsDsk = ProDosOrderToDOSOrder(po);
    DiskVolume proDosOrder(po.data(), po.size(), DiskVolume::kProDosOrder);
    DiskVolume dosOrder(poAsDsk.data(), poAsDsk.size(), DiskVolume::kDOSOrder);
    ASSERT_TRUE(proDosOrder.IsProDosVolume());
    ASSERT_TRUE(dosOrder.IsProDosVolume());
    Strings fromPo, fromDsk;
    FindProDosFiles(proDosOrder, fromPo);
    FindProDosFiles(dosOrder, fromDsk);
    EXPECT_EQ(fromPo, fromDsk);
    EXPECT_NE(std::find(fromPo.begin(), fromPo.end(), "BASIC.SYSTEM.SYS"), fromPo.end());
}

TEST(DiskVolumeTest, EachFileSystemTestAcceptsOnlyItsOwnDisk)
{
    ProDosImage prodos = SmallTree();
    std::vector<uint8_t> dos = DOSDisk({"HELLO"});
    std::vector<uint8_t> pascal = PascalImage("APPLE1", {"SYSTEM.PASCAL"});
    std::vector<uint8_t> cpm = CPMImage({{0, "HELLO", "COM"}});
    struct Case {
        const char* what;
        std::vector<uint8_t>* image;
        int ordering;
        bool dosVolume, pascalVolume, prodosVolume;
    } cases[] = {
        {"DOS", &dos, DiskVolume::kDOSOrder, true, false, false},
        {"Pascal", &pascal, DiskVolume::kProDosOrder, false, true, false},
        {"ProDOS", &prodos.bytes, DiskVolume::kProDosOrder, false, false, true},
        {"CP/M", &cpm, DiskVolume::kDOSOrder, false, false, false},
    };
    for (Case& c : cases) {
        DiskVolume volume(c.image->data(), c.image->size(), c.ordering);
        EXPECT_EQ(volume.IsDOSVolume(), c.dosVolume) << c.what;
        EXPECT_EQ(volume.IsPascalVolume(), c.pascalVolume) << c.what;
        EXPECT_EQ(volume.IsProDosVolume(), c.prodosVolume) << c.what;
    }
}

TEST(DOSCatalogIteratorTest, GivesNamesTypesAndLocksAndStopsAtABlankName)
{
    QNBDOSVolume builder(35, 16);
    builder.AddFile("HELLO", {1, 2}, 'A', true);
    builder.AddFile("NOTES", {1, 2}, 'T', false);
    builder.AddFile("GONE", {1, 2}, 'B', false);
    builder.AddFile("CODE", {1, 2}, 'B', false);
    builder.AddFile("AFTER", {1, 2}, 'B', false);
    std::vector<uint8_t> image(builder.GetImage().begin(), builder.GetImage().end());
    // The catalog's first sector is track 17 sector 15 (Beneath Apple DOS 4-5); entry k at
    // 11 + 35 k. A deleted entry has $FF in its first byte; the fifth gets a blank name.
    uint8_t* catalog = &image[(17 * 16 + 15) * 256];
    catalog[11 + 2 * 35] = 0xFF;
    std::memset(catalog + 11 + 4 * 35 + 3, 0xA0, 30);

    DiskVolume volume(image.data(), image.size(), DiskVolume::kDOSOrder);
    ASSERT_TRUE(volume.IsDOSVolume());
    DOSCatalogIterator iterator(volume);
    struct Expected {
        const char* name;
        char type;
        bool locked;
    } expected[] = {{"HELLO", 'A', true}, {"NOTES", 'T', false}, {"CODE", 'B', false}};
    for (const Expected& e : expected) {
        std::string name;
        char type = 0;
        bool locked = false;
        ASSERT_TRUE(iterator.Next(name, type, locked));
        EXPECT_EQ(name, e.name);
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(locked, e.locked);
    }
    std::string name;
    char type;
    bool locked;
    EXPECT_FALSE(iterator.Next(name, type, locked));
}

TEST(DOSCatalogIteratorTest, ACatalogChainThatLoopsEndsAfterAsManySectorsAsTheDiskHas)
{
    std::vector<uint8_t> image = DOSDisk({"A", "B", "C", "D", "E", "F", "G"});
    // The full first catalog sector links back to itself.
    uint8_t* catalog = &image[(17 * 16 + 15) * 256];
    catalog[1] = 17;
    catalog[2] = 15;
    // Seven names a sector followed: the walk ends after the disk's 560 sectors, asked for
    // one name more than that so that a walk that does not end shows as such, not as a hang.
    DiskVolume volume(image.data(), image.size(), DiskVolume::kDOSOrder);
    const size_t limit = size_t(volume.GetSectorsPerVolume()) * 7;
    ASSERT_EQ(limit, 560u * 7);
    DOSCatalogIterator iterator(volume);
    std::string name;
    char type;
    bool locked;
    size_t listed = 0;
    while (listed <= limit && iterator.Next(name, type, locked))
        ++listed;
    EXPECT_EQ(listed, limit);
}

TEST(DOSCatalogIteratorTest, AnEmptyCatalogAndAnUnreadableFirstSectorListNothing)
{
    std::vector<uint8_t> image = DOSDisk({});
    EXPECT_TRUE(DOSNames(image).empty());
    image[17 * 16 * 256 + 1] = 40;  // the VTOC's catalog track, off the disk
    EXPECT_TRUE(DOSNames(image).empty());
}

TEST(PascalCatalogIteratorTest, ListsTheDirectoryInOrderAndRefusesOddVolumes)
{
    std::vector<uint8_t> good = PascalImage("APPLE1", {"SYSTEM.PASCAL", "SYSTEM.MISCINFO", "A.VERY.LONG.NAME.X"});
    DiskVolume volume(good.data(), good.size(), DiskVolume::kProDosOrder);
    ASSERT_TRUE(volume.IsPascalVolume());
    Strings names;
    FindPascalFiles(volume, names);
    // A name is at most 15 characters.
    EXPECT_EQ(names, (Strings{"SYSTEM.PASCAL", "SYSTEM.MISCINFO", "A.VERY.LONG.NAM"}));

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    } refused[] = {
        {"no files", PascalImage("APPLE1", {}, 0)},
        {"an 8-character volume name", PascalImage("APPLE123", {"X"})},
        {"78 files", PascalImage("APPLE1", {"X"}, 78)},
    };
    for (Case& c : refused) {
        DiskVolume candidate(c.image.data(), c.image.size(), DiskVolume::kProDosOrder);
        EXPECT_FALSE(candidate.IsPascalVolume()) << c.what;
    }
}

TEST(CPMCatalogIteratorTest, ListsUserZeroFilesSortedAndOnce)
{
    std::vector<uint8_t> image = CPMImage({
        {0, "ZORK1", "COM", 0},
        {0, "WS", "COM", 0},
        {0, "BIG", "TXT", 0},
        {0, "BIG", "TXT", 1},
        {0, "BIG", "TXT", 2},
        {3, "OTHER", "COM", 0},
        {15, "HIDDEN", "", 0},
        {0, "README", "", 0},
    });
    DiskVolume volume(image.data(), image.size(), DiskVolume::kDOSOrder);
    Strings names;
    FindCPMFiles(volume, names);
    EXPECT_EQ(names, (Strings{"BIG.TXT", "README", "WS.COM", "ZORK1.COM"}));
}

TEST(CPMCatalogIteratorTest, AnInvalidUserZeroNameThrows)
{
    for (const char* name : {"WH?T", " LEAD", "A*", "SEMI;", "BRA[KET"}) {
        std::vector<uint8_t> image = CPMImage({{0, "GOOD", "COM"}, {0, name, "COM"}});
        DiskVolume volume(image.data(), image.size(), DiskVolume::kDOSOrder);
        Strings names;
        try {
            FindCPMFiles(volume, names);
            ADD_FAILURE() << name << " was accepted";
        } catch (const KXException& error) {
            EXPECT_STREQ(error.GetContext(), "");
            EXPECT_EQ(error.GetCode(), 0);
        }
    }
    // Other users' entries are never looked at.
    std::vector<uint8_t> image = CPMImage({{0, "GOOD", "COM"}, {1, "WH?T", "COM"}});
    DiskVolume volume(image.data(), image.size(), DiskVolume::kDOSOrder);
    Strings names;
    FindCPMFiles(volume, names);
    EXPECT_EQ(names, Strings{"GOOD.COM"});
}

TEST(CPMCatalogIteratorTest, NameRules)
{
    struct Case {
        const char* text;
        bool emptyAllowed;
        bool valid;
    } cases[] = {
        {"", true, true},      {"", false, false},   {"HELLO", false, true}, {" X", false, false},
        {"A,B", false, false}, {"A.B", false, false}, {"A:B", false, false}, {"A<B", false, false},
        {"A=B", false, false}, {"A>B", false, false}, {"A]", false, false},  {"A\x1F", false, false},
        {"$$$", true, true},   {"A-B", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPMCatalogIterator::IsValidCPMName(c.text, c.emptyAllowed), c.valid) << '"' << c.text << '"';
}

TEST(ProDosCatalogIteratorTest, FileExtensionsByType)
{
    struct Case {
        unsigned storage, type;
        const char* extension;
    } cases[] = {
        {1, 0x04, ".TXT"}, {2, 0x06, ".BIN"}, {3, 0x0F, ".DIR"}, {1, 0xF0, ".CMD"}, {1, 0xFC, ".BAS"},
        {1, 0xFD, ".VAR"}, {1, 0xFE, ".REL"}, {1, 0xFF, ".SYS"}, {1, 0xE2, ".$E2"}, {1, 0x00, ".$00"},
        {0xD, 0x0F, ""},   {0xE, 0x04, ""},   {0xF, 0xFF, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProDosCatalogIterator::GetFileExtension(c.storage, c.type), c.extension) << c.storage << " " << c.type;
}

TEST(ProDosCatalogIteratorTest, PathsFollowTheDepthAndADirectoryAtTheLimitHasNoExtension)
{
    ProDosImage image = SmallTree();
    DiskVolume volume(image.bytes.data(), image.bytes.size(), DiskVolume::kProDosOrder);
    EXPECT_EQ(ProDosPaths(volume, 0), (Strings{"VOL (dir)", "VOL/README.TXT", "VOL/SUB (dir)"}));
    EXPECT_EQ(ProDosPaths(volume, 1),
              (Strings{"VOL (dir)", "VOL/README.TXT", "VOL/SUB (dir)", "VOL/SUB/GAME.SYS", "VOL/SUB/DEEP (dir)"}));
    EXPECT_EQ(ProDosPaths(volume, ProDosCatalogIterator::kUnlimitedDepth),
              (Strings{"VOL (dir)", "VOL/README.TXT", "VOL/SUB (dir)", "VOL/SUB/GAME.SYS", "VOL/SUB/DEEP (dir)",
                       "VOL/SUB/DEEP/DATA.$E2"}));
}

TEST(ProDosCatalogIteratorTest, FindProDosFilesListsTheWholeTreeSortedAndOnce)
{
    ProDosImage image;
    // Thirteen entries in the volume directory fill its first block; the rest go on in the next.
    std::vector<ProDosEntry> entries;
    for (char c = 'A'; c <= 'P'; ++c)
        entries.push_back(File(std::string("F") + c, 0x04));
    entries.push_back(Subdirectory("SUB", 10));
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "VOL", entries);
    image.WriteDirectory({10}, 0xE, "SUB", {File("FA", 0x04), File("ONLY", 0x06)});
    DiskVolume volume(image.bytes.data(), image.bytes.size(), DiskVolume::kProDosOrder);
    Strings names;
    FindProDosFiles(volume, names);
    Strings expected = {"FA.TXT", "FB.TXT", "FC.TXT", "FD.TXT", "FE.TXT", "FF.TXT", "FG.TXT", "FH.TXT", "FI.TXT",
                        "FJ.TXT", "FK.TXT", "FL.TXT", "FM.TXT", "FN.TXT", "FO.TXT", "FP.TXT", "ONLY.BIN", "SUB", "VOL"};
    EXPECT_EQ(names, expected);
}

TEST(ProDosCatalogIteratorTest, CraftedDirectoriesEndQuickly)
{
    struct Case {
        const char* what;
        void (*craft)(ProDosImage&);
        Strings expected;
    } cases[] = {
        {"a block chain that loops",
         [](ProDosImage& image) { image.Block(3)[2] = 2; },
         {"VOL", "VOL/README.TXT", "VOL/SUB", "VOL/SUB/GAME.SYS", "VOL/SUB/DEEP", "VOL/SUB/DEEP/DATA.$E2"}},
        {"a subdirectory that is its own parent",
         [](ProDosImage& image) { image.WriteDirectory({10}, 0xE, "SUB", {File("GAME", 0xFF), Subdirectory("SUB", 10)}); },
         {"VOL", "VOL/README.TXT", "VOL/SUB", "VOL/SUB/GAME.SYS"}},
        {"a subdirectory that points at the volume directory",
         [](ProDosImage& image) { image.WriteDirectory({10}, 0xE, "SUB", {Subdirectory("UP", 2), File("GAME", 0xFF)}); },
         {"VOL", "VOL/README.TXT", "VOL/SUB", "VOL/SUB/GAME.SYS"}},
        {"a key block past the volume's end",
         [](ProDosImage& image) { image.WriteDirectory({10}, 0xE, "SUB", {Subdirectory("FAR", 280), File("GAME", 0xFF)}); },
         {"VOL", "VOL/README.TXT", "VOL/SUB", "VOL/SUB/GAME.SYS"}},
        {"a link past the volume's end",
         [](ProDosImage& image) { image.Block(2)[2] = 0xFF, image.Block(2)[3] = 0xFF; },
         {"VOL", "VOL/README.TXT", "VOL/SUB", "VOL/SUB/GAME.SYS", "VOL/SUB/DEEP", "VOL/SUB/DEEP/DATA.$E2"}},
    };
    for (const Case& c : cases) {
        ProDosImage image = SmallTree();
        c.craft(image);
        DiskVolume volume(image.bytes.data(), image.bytes.size(), DiskVolume::kProDosOrder);
        CountingBlocks blocks(volume);
        Strings paths;
        ProDosCatalogIterator catalog(blocks, ProDosCatalogIterator::kUnlimitedDepth, 2);
        std::string path;
        bool isDirectory;
        while (catalog.NextPath(path, isDirectory) && paths.size() < 100000)
            paths.push_back(path);
        EXPECT_EQ(paths, c.expected) << c.what;
        // Quickly: no block is read twice in the walk.
        for (const auto& [block, reads] : blocks.reads)
            EXPECT_EQ(reads, 1) << c.what << ": block " << block;
    }
}

TEST(ProDosCatalogIteratorTest, SubdirectoriesNestedDeeperThan64LevelsAreNotEntered)
{
    // Each subdirectory holds the next one: blocks 10, 11, 12, ...
    ProDosImage image;
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "VOL", {Subdirectory("D", 10)});
    for (unsigned level = 0; level < 100; ++level)
        image.WriteDirectory({10 + level}, 0xE, "D", {Subdirectory("D", uint16_t(11 + level))});
    DiskVolume volume(image.bytes.data(), image.bytes.size(), DiskVolume::kProDosOrder);
    ProDosCatalogIterator catalog(volume, ProDosCatalogIterator::kUnlimitedDepth, 2);
    std::string path, deepest;
    bool isDirectory;
    while (catalog.NextPath(path, isDirectory))
        deepest = path;
    // The volume, 64 entered levels, and the entry at the limit named without being entered.
    EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '/'), 65);
}

TEST(ProDosCatalogIteratorTest, AnEmptySubdirectoryAndASecondHeaderDoNotStopTheWalk)
{
    ProDosImage image;
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "VOL", {Subdirectory("EMPTY", 10), File("LAST", 0x04)});
    std::memset(image.Block(10), 0, 512);
    DiskVolume volume(image.bytes.data(), image.bytes.size(), DiskVolume::kProDosOrder);
    EXPECT_EQ(ProDosPaths(volume, ProDosCatalogIterator::kUnlimitedDepth), (Strings{"VOL (dir)", "VOL/LAST.TXT"}));

    image.WriteDirectory({10}, 0xE, "SUB", {{0xE, "AGAIN", 0, 0}, File("F", 0x04)});
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "VOL", {Subdirectory("SUB", 10), File("LAST", 0x04)});
    Strings paths = ProDosPaths(volume, ProDosCatalogIterator::kUnlimitedDepth);
    EXPECT_EQ(paths.back(), "VOL/LAST.TXT");
}

TEST(HardDiskVolumeTest, ReadsBlocksOfAnImageAndThrowsTheOpenResult)
{
    ProDosImage image(1600);
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "HARD", {File("FILE", 0x04)});
    std::filesystem::path path = WriteFile("hard.hdv", image.bytes);
    HardDiskVolume volume(path.string());
    EXPECT_EQ(volume.GetNumberOfBlocks(), 1600u);
    EXPECT_TRUE(ProDosCatalogIterator::IsProDosVolume(volume));
    Strings names;
    FindProDosFiles(volume, names);
    EXPECT_EQ(names, (Strings{"FILE.TXT", "HARD"}));

    try {
        HardDiskVolume missing((TestTempDir() / "missing.hdv").string());
        ADD_FAILURE();
    } catch (const KXException& error) {
        EXPECT_STREQ(error.GetContext(), "QNBHDImage");
        EXPECT_EQ(error.GetCode(), 4);
    }
}

TEST(UINibDataTest, RecognisesPropertyListsAndXML)
{
    struct Case {
        std::string head;
        bool ui;
    } cases[] = {
        {"bplist00", true}, {"plist", true}, {"<?xml version", true}, {"<plist", false},
        {"bplis", false},   {"", false},     {"\xD5\xAA\x96", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUINibData(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.ui) << c.head;
        EXPECT_EQ(IsUINib(WriteFile("x.nib", std::vector<uint8_t>(c.head.begin(), c.head.end())).string()), c.ui);
    }
    EXPECT_FALSE(IsUINib((TestTempDir() / "absent.nib").string()));
}

TEST(DiskFileSectorOrderingTest, OnlyPoMeansProDosOrder)
{
    for (const char* extension : {"po", "PO", "Po"})
        EXPECT_EQ(DiskFileSectorOrdering(extension), DiskVolume::kProDosOrder);
    for (const char* extension : {"dsk", "do", "woz", "", "pox"})
        EXPECT_EQ(DiskFileSectorOrdering(extension), DiskVolume::kDOSOrder);
}
