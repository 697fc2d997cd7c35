/*
 * Checks how a host folder is laid out as a ProDOS volume by decoding raw blocks, much as an
 * emulated machine would. Most tests fill a fresh folder, open a QNBProDosSharedDisk on it, walk
 * the directory chain from block 2 with Entries() and pick out files with Find(). The host files
 * are put in place before Open(), because the checks look at the layout that it produces. The
 * expected numbers rest on a fixed order: boot blocks 0 and 1, volume directory 2 to 5, bitmap 6
 * to 21, then the folder's contents from block 22. Name numbering and the boot loader bytes are
 * checked without a volume.
 */
#include "media/QNBVirtualProDosCatalog.h"

#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBProDosBootLoader.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace {

// Removes what an earlier run left, since a stray file would add an entry and shift the block
// numbers that the tests expect.
fs::path NewCatalogFolder(const std::string& name)
{
    fs::path path = quenby::test::TestTempDir() / name;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

void WriteFilledFile(const fs::path& path, size_t size, char fill = 'a')
{
    // The temporary stream closes at the end of this statement, so the file has its full size on
    // disk when the function returns. Size 0 still creates the file.
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

std::array<uint8_t, 512> Read(QNBProDosSharedDisk& volume, unsigned block)
{
    std::array<uint8_t, 512> data{};
    // EXPECT rather than ASSERT, because ASSERT needs a void function. After a failed read the
    // test carries on with whatever is in data, which starts as zeros.
    EXPECT_EQ(volume.ReadBlock(block, data.data()), 0) << block;
    return data;
}

// The entries of a directory chain as the emulated machine reads them.
struct Entry {
    // The low four bits of an entry's first byte give the name's length, so a name has at most 15
    // characters.
    std::string name;
    // 1 is a file of one data block, 2 one with an index block, 3 one with a master index block
    // above its index blocks.
    int storage;
    uint8_t type;
    // The block to start from: the data block, index block or master index block of a file,
    // depending on storage, or the first directory block of a subfolder.
    uint16_t key;
    // Includes index blocks, not just data blocks.
    uint16_t blocksUsed;
    uint32_t eof;
    uint16_t aux;
    uint8_t access;
};

std::vector<Entry> Entries(QNBProDosSharedDisk& volume, unsigned key)
{
    std::vector<Entry> entries;
    // Follows the chain until a next link of 0. Slot 0 of the first block holds the directory
    // header, so reading starts at slot 1 there and at slot 0 in later blocks.
    for (unsigned block = key, first = 1; block; first = 0) {
        auto b = Read(volume, block);
        for (unsigned i = first; i < 13; ++i) {
            // Four bytes of links come first, then 13 slots of 39 bytes, which end at byte 511 of
            // the block.
            const uint8_t* e = b.data() + 4 + 39 * i;
            // A zero first byte marks an empty slot. It is skipped rather than taken as the end,
            // as used slots may follow it.
            if (!e[0])
                continue;
            // The first byte packs two values: 0x16 is storage type 1 with a name of 6 characters,
            // as for README. Numbers of several bytes are stored low byte first.
            entries.push_back({std::string(reinterpret_cast<const char*>(e + 1), e[0] & 15), e[0] >> 4, e[16],
                               uint16_t(e[17] | e[18] << 8), uint16_t(e[19] | e[20] << 8),
                               uint32_t(e[21] | e[22] << 8 | e[23] << 16), uint16_t(e[31] | e[32] << 8), e[30]});
        }
        // Bytes 0 and 1 link to the previous block, bytes 2 and 3 to the next.
        block = b[2] | b[3] << 8;
    }
    return entries;
}

// The result points into the given vector, so the vector must outlive it. Null means that the name
// is absent, which some tests expect.
const Entry* Find(const std::vector<Entry>& entries, const std::string& name)
{
    for (const Entry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

} // namespace

TEST(QNBVirtualProDosCatalog, HostNamesGiveProDosNamesAndTypes)
{
    fs::path folder = NewCatalogFolder("names");
    struct Case {
        const char* host;
        const char* name;
        uint8_t type;
        uint16_t aux;
    };
    // A known extension sets the type and is dropped from the name; an unknown one stays, as in
    // PHOTO.JPEG. An extension of $ and two hex digits gives the type directly. A leading digit
    // becomes X, other characters that ProDOS does not allow become dots, and the name is cut at
    // 15 characters.
    const Case cases[] = {
        {"readme.txt", "README", 0x04, 0},      {"Game.BAS", "GAME", 0xFC, 0x0801},
        {"photo.jpeg", "PHOTO.JPEG", 0x00, 0},  {"tool.$2A", "TOOL", 0x2A, 0},
        {"1st file", "XST.FILE", 0x00, 0},      {"code.bin", "CODE", 0x06, 0x1000},
        {"a-very-long-host-file-name", "A.VERY.LONG.HOS", 0x00, 0},
    };
    for (const Case& c : cases)
        WriteFilledFile(folder / c.host, 10);
    WriteFilledFile(folder / "prog.bin", 10);
    uint8_t six = 0x06;
    ASSERT_EQ(setxattr((folder / "prog.bin").c_str(), "user.prodos.FileType", &six, 1, 0), 0);
    // Low byte first, so these two bytes are read back as 0x1234 and not as 0x3412.
    uint8_t aux[2] = {0x34, 0x12};
    ASSERT_EQ(setxattr((folder / "prog.bin").c_str(), "user.prodos.AuxType", aux, 2, 0), 0);

    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    auto entries = Entries(volume, 2);
    for (const Case& c : cases) {
        const Entry* e = Find(entries, c.name);
        ASSERT_TRUE(e) << c.host;
        EXPECT_EQ(e->type, c.type) << c.host;
        EXPECT_EQ(e->aux, c.aux) << c.host;
    }
    const Entry* prog = Find(entries, "PROG.BIN");
    ASSERT_TRUE(prog) << "an attribute type keeps the whole name";
    EXPECT_EQ(prog->type, 0x06);
    EXPECT_EQ(prog->aux, 0x1234);
}

TEST(QNBVirtualProDosCatalog, TakenNamesGetANumber)
{
    // A hand-built node stands in for a scanned folder, so the clashes depend just on the two
    // children added here.
    QNBProDosDirCatNode folder("F", "f", {2}, {}, nullptr);
    folder.AppendChild(std::make_unique<QNBProDosDirCatNode>("A", "a", std::vector<uint16_t>{30}, QNBFileAttributes{}, nullptr));
    folder.AppendChild(std::make_unique<QNBProDosDirCatNode>("ABCDEFGHIJKLMNO", "x", std::vector<uint16_t>{31},
                                                             QNBFileAttributes{}, nullptr));
    EXPECT_EQ(QNBVirtualProDosCatalog::MapProDosName("a.txt", &folder), "A.TXT");
    EXPECT_EQ(QNBVirtualProDosCatalog::MapProDosName("a", &folder), "A1");
    // The name already fills 15 characters, so the number replaces the last one instead of being
    // appended: the final O gives way to 1.
    EXPECT_EQ(QNBVirtualProDosCatalog::MapProDosName("abcdefghijklmno", &folder), "ABCDEFGHIJKLMN1");
    EXPECT_EQ(QNBVirtualProDosCatalog::MapProDosName("a", nullptr), "A") << "the volume name is never numbered";
}

TEST(QNBVirtualProDosCatalog, FileSizesGiveStorageTypesAndBlockCounts)
{
    fs::path folder = NewCatalogFolder("sizes");
    struct Case {
        const char* name;
        size_t size;
        int storage;
        uint16_t blocks;
    };
    // One index block points to 256 data blocks, or 131072 bytes. 513 bytes take 2 data blocks and
    // an index block, 3 in all. 131073 bytes take 257 data blocks, 2 index blocks and a master
    // index block, 260 in all. An empty file still owns one block.
    const Case cases[] = {{"EMPTY", 0, 1, 1},          {"B512", 512, 1, 1},          {"B513", 513, 2, 3},
                          {"B131072", 131072, 2, 257}, {"B131073", 131073, 3, 260}};
    for (const Case& c : cases)
        WriteFilledFile(folder / c.name, c.size);
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    auto entries = Entries(volume, 2);
    for (const Case& c : cases) {
        const Entry* e = Find(entries, c.name);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->storage, c.storage) << c.name;
        EXPECT_EQ(e->blocksUsed, c.blocks) << c.name;
        EXPECT_EQ(e->eof, c.size) << c.name;
    }
    // The tree's last byte, through its master index and index blocks.
    const Entry* tree = Find(entries, "B131073");
    auto master = Read(volume, tree->key);
    // Index blocks keep the low bytes of their pointers in the first half and the high bytes in
    // the second, so pointer 1 is at bytes 1 and 257. File offset 131072 is data block 256, the
    // first one under the second index block.
    unsigned index = master[1] | master[257] << 8;
    auto indexBlock = Read(volume, index);
    unsigned data = indexBlock[0] | indexBlock[256] << 8;
    auto last = Read(volume, data);
    EXPECT_EQ(last[0], 'a');
    // The file ends after one byte of this block, and the rest is padded with zeros.
    EXPECT_EQ(last[1], 0);
}

TEST(QNBVirtualProDosCatalog, AFileTooLargeForProDosIsLeftOutWithOneLogLine)
{
    fs::path folder = NewCatalogFolder("large");
    WriteFilledFile(folder / "small", 10);
    // Sparse files: the catalog reads only their sizes.
    std::ofstream(folder / "largest").close();
    fs::resize_file(folder / "largest", QNBProDosFileCatNode::kMaxSize);
    std::ofstream(folder / "toolarge").close();
    // One byte over the limit, next to a file exactly at the limit, so an error of one in either
    // direction shows.
    fs::resize_file(folder / "toolarge", QNBProDosFileCatNode::kMaxSize + 1);
    fs::path logPath = quenby::test::TestTempDir() / "catalog.log";
    KXLogFile log;
    ASSERT_TRUE(log.Open(logPath.c_str()));

    QNBProDosSharedDisk volume(folder.string());
    ASSERT_NO_THROW(volume.Open());
    auto entries = Entries(volume, 2);
    EXPECT_TRUE(Find(entries, "SMALL"));
    ASSERT_TRUE(Find(entries, "LARGEST"));
    EXPECT_EQ(Find(entries, "LARGEST")->eof, QNBProDosFileCatNode::kMaxSize);
    EXPECT_FALSE(Find(entries, "TOOLARGE"));
    // Closed before the file is read back, so that no line is still held in a buffer.
    log.Close();
    std::ifstream in(logPath);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
        lines += line.find("toolarge") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST(QNBVirtualProDosCatalogTiming, SixteenMegabytesAreLaidOutInLinearTime)
{
    // Every block taken by a scan from the first free block made this 22 seconds.
    fs::path folder = NewCatalogFolder("sixteen");
    std::ofstream(folder / "big").close();
    fs::resize_file(folder / "big", 16000000);
    auto start = std::chrono::steady_clock::now();
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    // The clock stops before the directory is read, so just construction and Open() count towards
    // the limit.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0) << "even under the sanitizers";
    auto entries = Entries(volume, 2);
    ASSERT_TRUE(Find(entries, "BIG"));
    // 31250 data blocks, 123 index blocks and the master index block.
    EXPECT_EQ(Find(entries, "BIG")->blocksUsed, 31250 + 123 + 1);
}

TEST(QNBVirtualProDosCatalog, TextFilesReadWithCRLineEnds)
{
    fs::path folder = NewCatalogFolder("text");
    // 60 lines of 10 bytes make 600 bytes: one full block of 512 and a second block with 88. The
    // second block is the one checked, so the conversion must also reach past the first.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "123456789\n";
    std::ofstream(folder / "notes.txt") << text;
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    auto entries = Entries(volume, 2);
    const Entry* e = Find(entries, "NOTES");
    ASSERT_TRUE(e);
    auto index = Read(volume, e->key);
    auto last = Read(volume, index[1] | index[257] << 8);
    for (int i = 0; i < 88; ++i)
        EXPECT_EQ(last[i], text[512 + i] == '\n' ? 0x0D : uint8_t(text[512 + i])) << i;
    // ASSERT stops at the first wrong byte instead of reporting hundreds of them.
    for (int i = 88; i < 512; ++i)
        ASSERT_EQ(last[i], 0) << i;
}

TEST(QNBVirtualProDosCatalog, SubfoldersGetABlockPerThirteenItems)
{
    fs::path folder = NewCatalogFolder("sub");
    fs::create_directory(folder / "twelve");
    fs::create_directory(folder / "thirteen");
    for (int i = 0; i < 12; ++i)
        WriteFilledFile(folder / "twelve" / ("f" + std::to_string(i)), 1);
    for (int i = 0; i < 12; ++i)
        WriteFilledFile(folder / "thirteen" / ("f" + std::to_string(i)), 1);
    // A directory block has 13 slots and the header takes one. Twelve files fit in one block; this
    // thirteenth item makes 14 slots and so calls for a second block.
    WriteFilledFile(folder / "thirteen" / ".hidden", 1);
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    auto root = Entries(volume, 2);
    const Entry* twelve = Find(root, "TWELVE");
    const Entry* thirteen = Find(root, "THIRTEEN");
    ASSERT_TRUE(twelve && thirteen);
    EXPECT_EQ(twelve->blocksUsed, 1);
    EXPECT_EQ(thirteen->blocksUsed, 2);
    EXPECT_EQ(thirteen->type, 0x0F);
    EXPECT_EQ(Entries(volume, thirteen->key).size(), 12u) << "hidden items are counted, not listed";
    // The subdirectory header points back at its entry in the volume directory.
    auto header = Read(volume, twelve->key);
    // 0xE in the high bits marks a subdirectory header. Offsets 35 and 36 hold the block with the
    // parent's entry, here the first volume directory block, and offset 38 the parent's entry
    // length, 39 bytes.
    EXPECT_EQ(header[4] >> 4, 0xE);
    EXPECT_EQ(header[4 + 35] | header[4 + 36] << 8, 2);
    EXPECT_EQ(header[4 + 38], 0x27);
}

TEST(QNBVirtualProDosCatalog, TheRootHoldsFiftyOneItems)
{
    fs::path folder = NewCatalogFolder("full");
    // The volume directory has 4 blocks of 13 slots, 52 in all, and its header takes one of them.
    for (int i = 0; i < 51; ++i)
        WriteFilledFile(folder / ("f" + std::to_string(i)), 1);
    {
        // The braces end the first volume before the folder gains a file and is opened again, as a
        // folder still held by another volume can be refused.
        QNBProDosSharedDisk volume(folder.string());
        EXPECT_NO_THROW(volume.Open());
        EXPECT_EQ(Entries(volume, 2).size(), 51u);
    }
    WriteFilledFile(folder / "f51", 1);
    QNBProDosSharedDisk volume(folder.string());
    try {
        volume.Open();
        FAIL() << "52 items mounted";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "QNBProDosDirCatNode");
        EXPECT_EQ(e.GetCode(), 1);
        // The exception's text carries the limit, not the number of items found.
        EXPECT_STREQ(e.GetText(), "51");
    }
}

TEST(QNBVirtualProDosCatalog, AFreshBitmapMarksExactlyTheUsedBlocks)
{
    fs::path folder = NewCatalogFolder("bitmap");
    WriteFilledFile(folder / "a", 600); // key + 2 data blocks
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    auto free = [&](unsigned block) {
        // A bitmap block covers 4096 blocks, highest bit first, and a set bit means free. Block 25
        // is in bitmap block 6, byte 3, shifted by 6; block 4096 is the first bit of bitmap block
        // 7.
        auto b = Read(volume, 6 + block / 4096);
        return (b[(block / 8) % 512] >> (7 - block % 8)) & 1;
    };
    // 2 boot blocks, 4 directory blocks, 16 bitmap blocks and 3 blocks for the file make 25,
    // numbered 0 to 24.
    for (unsigned block = 0; block < 25; ++block)
        EXPECT_EQ(free(block), 0) << block;
    for (unsigned block : {25u, 26u, 4096u, 30000u, 65534u})
        EXPECT_EQ(free(block), 1) << block;
    // The volume has 65535 blocks, so 65534 is the last. The bitmap's final bit stands for a block
    // that does not exist and must not be offered as free.
    EXPECT_EQ(free(65535), 0);
    auto header = Read(volume, 2);
    EXPECT_EQ(header[4] >> 4, 0xF);
    // The volume header holds the bitmap's first block at offsets 35 and 36 and the total number
    // of blocks at 37 and 38.
    EXPECT_EQ(header[4 + 35] | header[4 + 36] << 8, 6);
    EXPECT_EQ(header[4 + 37] | header[4 + 38] << 8, 65535);
}

TEST(QNBVirtualProDosCatalog, BootBlocksAreOurLoaderUntilTheMachineWritesThem)
{
    fs::path folder = NewCatalogFolder("boot");
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    auto loader = QNBProDosBootLoader();
    auto block0 = Read(volume, 0), block1 = Read(volume, 1);
    EXPECT_TRUE(std::equal(block0.begin(), block0.end(), loader.begin()));
    EXPECT_TRUE(std::equal(block1.begin(), block1.end(), loader.begin() + 512));
    EXPECT_EQ(block0[0], 0x01);
    EXPECT_NE(block0[1], 0x00);

    std::array<uint8_t, 512> written;
    written.fill(0x5A);
    // Writing one boot block creates a _BOOT file for both. From then on block 1 comes from that
    // file too, as zeros and no longer as the second half of the loader.
    ASSERT_EQ(volume.WriteBlock(0, written.data()), 0);
    EXPECT_EQ(fs::file_size(folder / "_BOOT"), 1024u);
    EXPECT_EQ(Read(volume, 0), written);
    std::array<uint8_t, 512> zeros{};
    EXPECT_EQ(Read(volume, 1), zeros);
}

TEST(QNBProDosBootLoader, CommittedBytesAreTheAssembly)
{
    const std::string assembled = QUENBY_ASSEMBLED_PRODOS_BOOT;
    // An empty path means that there is no assembled file to compare with. MissingFixturesFail()
    // decides whether that fails the test or skips it.
    if (assembled.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the ProDOS boot loader cannot be checked";
        GTEST_SKIP() << "ca65 is not installed";
    }
    std::ifstream in(assembled, std::ios::binary);
    const std::vector<uint8_t> built((std::istreambuf_iterator<char>(in)), {});
    const auto committed = QNBProDosBootLoader();
    ASSERT_EQ(built.size(), 1024u);
    // With both end iterators given, std::equal also compares the lengths.
    EXPECT_TRUE(std::equal(built.begin(), built.end(), committed.begin(), committed.end()))
        << "media/QNBProDosBootLoader.cpp is out of date with " << assembled;
}
