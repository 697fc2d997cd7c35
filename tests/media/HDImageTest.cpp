/*
 * Tests hard disk image files by laying out their bytes in a temporary folder, opening or creating
 * them through QNBHDImage, and comparing the returned codes and the bytes left on disk. TwoImg
 * supplies 2IMG files whose header can be made to disagree with the data, while raw images are
 * plain runs of 512-byte blocks. Host faults come from a FailingDisk that acts while it is in
 * scope, so its place among the other locals decides which calls it hits. An open image must be
 * closed before another object can open the same file.
 */
#include "media/QNBHDImage.h"

#include "media/core/Header2IMG.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using quenby::test::ReadAll;

fs::path Temp(const std::string& name)
{
    return quenby::test::TestTempDir() / name;
}

// A 2IMG file of `blocks` blocks (block n filled with n & 0xFF) after a header built from
// the public layout.
std::vector<uint8_t> TwoImg(uint32_t blocks, uint32_t format = 1, uint32_t flags = 0, uint32_t offset = 64,
                            uint32_t headerBlocks = UINT32_MAX)
{
    std::vector<uint8_t> file(offset + size_t(blocks) * 512, 0);
    auto le32 = [&](size_t at, uint32_t v) {
        // Lowest byte first: the flags value 0x80000000 is stored as 00 00 00 80.
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(file.data(), "2IMGTest", 8);
    file[8] = 64;
    file[10] = 1;
    le32(12, format);
    le32(16, flags);
    // UINT32_MAX means "the same as blocks". Another value makes the header lie: TwoImg(4, 1, 0,
    // 64, 5) promises five blocks over data for four, while the length at byte 28 still says 4 *
    // 512 = 2048.
    le32(20, headerBlocks == UINT32_MAX ? blocks : headerBlocks);
    le32(24, offset);
    // This last field ends at byte 31, so even a data offset of 32 leaves the header whole, and
    // such a file is refused for its offset, not for overwritten fields.
    le32(28, blocks * 512);
    for (uint32_t b = 0; b < blocks; ++b)
        std::fill_n(file.begin() + offset + b * 512, 512, uint8_t(b));
    return file;
}

} // namespace

TEST(QNBHDImage, SizeTestTellsHardDisksFromDiskettes)
{
    struct Case {
        uint64_t size;
        bool hardDisk;
    };
    // In blocks these are 1600 (the least accepted), 280, 1600 and a stray byte, 65535 (the most
    // accepted), 65536, and 1599. Both limits are thus tested from either side, and a size that is
    // no multiple of 512 fails even within them.
    for (Case c : {Case{819200, true}, Case{143360, false}, Case{819201, false}, Case{33553920, true},
                   Case{33554432, false}, Case{819200 - 512, false}})
        EXPECT_EQ(QNBHDImage::DataSizeIndicatesHDVFormat(c.size), c.hardDisk) << c.size;
}

TEST(QNBHDImage, KindComesFromTheExtensionAndAPoFilesSize)
{
    fs::path bigPo = Temp("big.PO"), smallPo = Temp("small.po");
    // The comma expression creates the file through a temporary stream, then yields the path for
    // resize_file. The stream closes only after the resize, but having written nothing it leaves
    // the new size alone.
    fs::resize_file((std::ofstream(bigPo), bigPo), 819200);
    fs::resize_file((std::ofstream(smallPo), smallPo), 143360);
    // This test makes no file under the .HDV, .2mg and .2IMG names, since there the extension
    // decides alone, in either case of letters. Only a .po needs a real file, because its size
    // settles the kind.
    EXPECT_EQ(QNBHDImage(Temp("a.HDV").string()).GetImageType(), QNBHDImage::kRawBlocks);
    EXPECT_EQ(QNBHDImage(Temp("a.2mg").string()).GetImageType(), QNBHDImage::k2IMG);
    EXPECT_EQ(QNBHDImage(Temp("a.2IMG").string()).GetImageType(), QNBHDImage::k2IMG);
    EXPECT_EQ(QNBHDImage(bigPo.string()).GetImageType(), QNBHDImage::kRawBlocks);
    EXPECT_EQ(QNBHDImage(smallPo.string()).GetImageType(), QNBHDImage::kNotHardDisk);
}

TEST(QNBHDImage, ADisketteImageIsToldApartFromOtherFilesThatAreNoHardDisk)
{
    // Neither name nor size is enough for the plain formats: notes.txt has the 143360 bytes of a
    // diskette but the wrong extension, and odd.po has the extension but one block too many. Both
    // get the general refusal, 1. The .woz and .gz names count as diskettes at sizes that match no
    // diskette.
    const struct {
        const char* name;
        uint64_t size;
        int expected;
    } cases[] = {
        {"prodos.po", 143360, QNBHDImage::kDisketteImage},
        {"dos.DSK", 143360, QNBHDImage::kDisketteImage},
        {"game.nib", 232960, QNBHDImage::kDisketteImage},
        {"game.woz", 1000, QNBHDImage::kDisketteImage},
        {"game.dsk.gz", 500, QNBHDImage::kDisketteImage},
        {"notes.txt", 143360, 1},
        {"odd.po", 143360 + 512, 1},
    };
    for (const auto& c : cases) {
        const fs::path path = Temp(c.name);
        fs::resize_file((std::ofstream(path), path), c.size);
        EXPECT_EQ(QNBHDImage(path.string()).Open(), c.expected) << c.name;
    }
}

TEST(QNBHDImage, CreateWritesTheLargest2IMGAndRefusesMore)
{
    fs::path path = Temp("big.2mg");
    {
        // The inner scope ends the image's life before the file is measured and read back through
        // a separate stream.
        QNBHDImage image(path.string());
        ASSERT_EQ(image.Create(65535), 0);
        unsigned count = 0;
        EXPECT_EQ(image.Status(count), 0);
        EXPECT_EQ(count, 65535u);
    }
    EXPECT_EQ(fs::file_size(path), 64u + 65535u * 512u);
    std::ifstream in(path, std::ios::binary);
    uint8_t header[64];
    in.read(reinterpret_cast<char*>(header), 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 8), "2IMGQnby");
    auto le = [&](int at, int n) {
        // Builds the value from the highest byte down. For le(8, 2) the bytes are 64 and 0: v is 0
        // after byte 9, then (0 << 8) | 64 = 64.
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | header[at + i];
        return v;
    };
    EXPECT_EQ(le(8, 2), 64u);
    EXPECT_EQ(le(10, 2), 1u);
    EXPECT_EQ(le(12, 4), 1u);
    EXPECT_EQ(le(16, 4), 0u);
    EXPECT_EQ(le(20, 4), 65535u);
    EXPECT_EQ(le(24, 4), 64u);
    EXPECT_EQ(le(28, 4), 33553920u);

    fs::path existing = Temp("keep.2mg");
    quenby::test::WriteAll(existing, {1, 2, 3});
    // One block over the limit must be refused before the path is touched; a Create that truncated
    // first would lose these three bytes.
    EXPECT_EQ(QNBHDImage(existing.string()).Create(65536), 10);
    EXPECT_EQ(ReadAll(existing), (std::vector<uint8_t>{1, 2, 3}));
}

// A blank image the host refuses says why (the errno its alert gives), leaves nothing
// made, and an old file at the path as it was.
TEST(QNBHDImage, ABlankImageTheDiskCannotHoldLeavesNoFileAndAnOldOneAsItWas)
{
    using quenby::test::FailingDisk;
    constexpr unsigned kBlocks = 1600;
    int folders = 0;
    for (const char* name : {"blank.2mg", "blank.hdv"}) {
        for (const quenby::test::DiskFaultOverFile& fault : quenby::test::WholeFileFaultsOverNewAndExisting(40)) {
            const std::string label = std::string(name) + ", " + fault.name;
            // A new folder for each case, so that counting its entries later shows a leftover
            // temporary file under whatever name it has.
            const fs::path folder = Temp("blank-" + std::to_string(++folders));
            fs::create_directories(folder);
            const fs::path path = folder / name;
            const std::vector<uint8_t> old = {'o', 'l', 'd'};
            if (fault.existing)
                quenby::test::WriteAll(path, old);
            {
                // Declared before the image, so it is destroyed after it: whatever the image does
                // in its destructor still meets the failing disk. Both are gone before the files
                // are checked.
                FailingDisk disk(fault.faults);
                QNBHDImage image(path.string());
                int hostError = -1;
                EXPECT_EQ(image.Create(kBlocks, &hostError), 8) << label;
                EXPECT_EQ(hostError, fault.error) << label;
                unsigned count = 0;
                EXPECT_EQ(image.Status(count), 11) << label << ": nothing is open";
            }
            EXPECT_EQ(fs::exists(path), fault.existing) << label;
            if (fault.existing) {
                EXPECT_EQ(ReadAll(path), old) << label;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), fault.existing ? 1 : 0)
                << label << ": nothing half-made beside it";

            // On a disk that works, the same call makes the whole image, and no refusal.
            QNBHDImage image(path.string());
            // Starting at -1 shows that Create sets the value itself, to 0 on success, and does
            // not just leave it alone.
            int hostError = -1;
            ASSERT_EQ(image.Create(kBlocks, &hostError), 0) << label;
            EXPECT_EQ(hostError, 0) << label;
            // 1600 blocks are 819200 bytes, so the .2mg comes to 819264 with its header and the
            // .hdv to 819200.
            const uint64_t header = fs::path(name).extension() == ".2mg" ? 64 : 0;
            EXPECT_EQ(fs::file_size(path), header + kBlocks * 512) << label;
            fs::remove_all(folder);
        }
    }
    // Refusals of ours are no host's.
    int hostError = -1;
    EXPECT_EQ(QNBHDImage(Temp("many.2mg").string()).Create(65536, &hostError), 10);
    EXPECT_EQ(hostError, 0);
}

// Each line names the image and the host's reason, as the folder volume's lines do.
TEST(QNBHDImage, AWriteOrSyncTheHostRefusesIsAnErrorInTheSystemLog)
{
    using quenby::test::DiskFaults;
    using quenby::test::FailingDisk;
    const fs::path path = Temp("failing.hdv");
    quenby::test::WriteAll(path, std::vector<uint8_t>(1600 * 512, 0));
    const std::string eio = quenby::test::RefusedWriteBackLine(path.string(), EIO);
    const std::string enospc = quenby::test::RefusedWriteBackLine(path.string(), ENOSPC);
    // Block 3 covers bytes 1536 to 2047, and the second fault starts at 1636, so a block that
    // fails partway must count as failed. A sync fault does not show in WriteBlock's result, 0,
    // but only in the log, with two lines over the flush and the close. A failed write logs one
    // line, and the flush and close after it add none.
    const struct {
        const char* what;
        DiskFaults faults;
        int written;  // what WriteBlock returns
        std::vector<std::string> logged;
    } cases[] = {
        {"EIO", {.failingFrom = 0}, QNBHDImage::kWriteFailed, {eio}},
        {"EIO inside the block", {.failingFrom = 3 * 512 + 100}, QNBHDImage::kWriteFailed, {eio}},
        {"a failed fsync", {.syncError = EIO}, 0, {eio, eio}},
        {"an fsync without room", {.syncError = ENOSPC}, 0, {enospc, enospc}},
    };
    for (const auto& c : cases) {
        quenby::test::SystemLogLines log;
        QNBHDImage image(path.string());
        ASSERT_EQ(image.Open(), 0) << c.what;
        // Installed after Open, which therefore sees a working disk, and destroyed before the
        // image. The explicit CloseDiskImage below is what brings the closing sync under the
        // fault.
        FailingDisk disk(c.faults);
        uint8_t block[512] = {0x42};
        EXPECT_EQ(image.WriteBlock(3, block), c.written) << c.what;
        image.FlushVolume();
        image.CloseDiskImage();
        EXPECT_EQ(log.Lines(), c.logged) << c.what;
    }
}

TEST(QNBHDImage, OpenRefusesBadHeadersAndBlocksOutsideTheFile)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int expected;
    };
    std::vector<uint8_t> shortFile(40, 0);
    std::memcpy(shortFile.data(), "2IMG", 4);
    std::vector<uint8_t> badMagic = TwoImg(4);
    badMagic[0] = 'X';
    // 65536 blocks must give 10 although the file holds only four, so the count is judged before
    // it is compared with the file; the other way round it would give 1. A file too short for a
    // header has its own code, 6, even with the right magic.
    const Case cases[] = {
        {"valid", TwoImg(4), 0},
        {"shorter than a header", shortFile, 6},
        {"wrong magic", badMagic, 1},
        {"DOS order", TwoImg(4, 0), 1},
        {"65536 blocks", TwoImg(4, 1, 0, 64, 65536), 10},
        {"no blocks", TwoImg(4, 1, 0, 64, 0), 1},
        {"more blocks than the file holds", TwoImg(4, 1, 0, 64, 5), 1},
        {"data offset inside the header", TwoImg(4, 1, 0, 32), 1},
    };
    for (const Case& c : cases) {
        fs::path path = Temp("case.2mg");
        quenby::test::WriteAll(path, c.file);
        QNBHDImage image(path.string());
        EXPECT_EQ(image.Open(), c.expected) << c.what;
    }
    fs::path tiny = Temp("tiny.hdv");
    quenby::test::WriteAll(tiny, std::vector<uint8_t>(511, 0));
    EXPECT_EQ(QNBHDImage(tiny.string()).Open(), 1) << "a raw image smaller than one block";
}

TEST(QNBHDImage, OnlyRegularFilesAreOpenedAndNothingWaitsForAFifo)
{
    // A plain open of a FIFO for reading blocks until a writer appears, and none ever does here,
    // so a wrong open would hang the test instead of failing it. The link to /dev/null checks that
    // the target's type counts, not the link's.
    ASSERT_EQ(mkfifo(Temp("fifo.hdv").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(Temp("fifo.2mg").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", Temp("null.hdv"));
    fs::create_directory(Temp("folder.hdv"));
    for (const char* name : {"fifo.hdv", "fifo.2mg", "null.hdv", "folder.hdv"}) {
        QNBHDImage image(Temp(name).string());
        EXPECT_EQ(image.Open(), QNBHDImage::kNotAFile) << name;
    }
}

TEST(QNBHDImage, AnImageWithoutWritePermissionIsNeverWrittenEvenByRoot)
{
    for (const char* name : {"readonly.2mg", "readonly.hdv"}) {
        fs::path path = Temp(name);
        quenby::test::WriteAll(path, fs::path(name).extension() == ".2mg" ? TwoImg(1600) : std::vector<uint8_t>(1600 * 512, 7));
        // Root can open a 0444 file for writing, so a successful open proves nothing; the image
        // has to heed the mode bits to stay protected under any user.
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        std::vector<uint8_t> bytes = ReadAll(path);
        {
            QNBHDImage image(path.string());
            ASSERT_EQ(image.Open(), 0) << name;
            EXPECT_TRUE(image.IsWriteProtected()) << name;
            uint8_t block[512] = {0x42};
            EXPECT_EQ(image.WriteBlock(3, block), QNBBlockVolume::kWriteProtected) << name;
        }
        EXPECT_EQ(ReadAll(path), bytes) << name;
        // With a null buffer and size 0, listxattr returns the room the attribute names need, so 0
        // means there are none.
        EXPECT_EQ(listxattr(path.c_str(), nullptr, 0), 0) << name << ": no HFS codes either";
    }
}

TEST(QNBHDImage, BlocksLieAtTheDataOffsetAndStopAtTheLastBlock)
{
    fs::path path = Temp("offset.2mg");
    // Data starts at 128, past the 64-byte header, to catch code that assumes it follows directly.
    // Block 2 lies at 128 + 1024 = 1152 and holds 2s; reading from 64 + 1024 = 1088 would find
    // block 1's bytes.
    quenby::test::WriteAll(path, TwoImg(3, 1, 0, 128));
    QNBHDImage image(path.string());
    ASSERT_EQ(image.Open(), 0);
    uint8_t block[512];
    ASSERT_EQ(image.ReadBlock(2, block), 0);
    EXPECT_EQ(block[0], 2);
    // Block 3 is the first one past the end. Reading and writing there have different codes, and
    // the file size below shows that the refused write did not extend the file.
    EXPECT_EQ(image.ReadBlock(3, block), 6);
    EXPECT_EQ(image.WriteBlock(3, block), 7);
    std::fill_n(block, 512, 0xAB);
    ASSERT_EQ(image.WriteBlock(0, block), 0);
    image.CloseDiskImage();
    EXPECT_EQ(ReadAll(path)[128], 0xAB);
    EXPECT_EQ(fs::file_size(path), 128u + 3 * 512);
}

TEST(QNBHDImage, LockedFlagMakesTheImageWriteProtected)
{
    fs::path path = Temp("locked.2mg");
    // The top bit of the flags locks the image. It opens normally and just refuses writes, though
    // the file's own permissions were not changed.
    quenby::test::WriteAll(path, TwoImg(2, 1, 0x80000000));
    QNBHDImage image(path.string());
    ASSERT_EQ(image.Open(), 0);
    EXPECT_TRUE(image.IsWriteProtected());
    uint8_t block[512] = {};
    EXPECT_EQ(image.WriteBlock(0, block), QNBBlockVolume::kWriteProtected);
}

TEST(QNBHDImage, ASecondOpenIsRefusedWhileTheImageIsOpen)
{
    fs::path path = Temp("twice.hdv");
    quenby::test::WriteAll(path, std::vector<uint8_t>(4 * 512, 0));
    QNBHDImage first(path.string());
    ASSERT_EQ(first.Open(), 0);
    EXPECT_EQ(first.Open(), 5);
    // The refusal goes with the file and not the object: another QNBHDImage on the same path also
    // gets 5. Being refused does not spoil that object, which opens once the first has closed.
    QNBHDImage second(path.string());
    EXPECT_EQ(second.Open(), 5);
    first.CloseDiskImage();
    EXPECT_EQ(second.Open(), 0);
}

TEST(Header2IMG, WrittenHeaderReadsBack)
{
    Header2IMG header;
    header.blockCount = 300;
    header.dataLength = 300 * 512;
    auto bytes = header.ToBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "2IMGQnby");
    Header2IMG read;
    EXPECT_EQ(read.ReadFromBytes(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(read.blockCount, 300u);
    EXPECT_EQ(read.magic, Header2IMG::kMagic);
    // 64 + 153600 = 153664 bytes is exactly enough; one byte fewer cuts into the last block and is
    // refused.
    EXPECT_EQ(read.CheckAgainstFileSize(64 + 300 * 512), 0);
    EXPECT_EQ(read.CheckAgainstFileSize(64 + 300 * 512 - 1), 1);
}
