#include "media/QNBBitStreamDiskette.h"

#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/WozDiskImage.h"
#include "platform/FlushScheduler.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quenby::test::ReadAll;
using quenby::test::WriteFile;
using quenby::test::CodeOf;

// A pattern that tells every bit position apart well enough: bit i is set when i % 3 == 0
// or i % 7 == 0.
bool PatternBit(int64_t i) { return i % 3 == 0 || i % 7 == 0; }

std::vector<uint8_t> PatternBytes(int64_t bits)
{
    BitArray array;
    for (int64_t i = 0; i < bits; ++i)
        array.append(PatternBit(i));
    return array.bytes();
}

// The expected result of reading n bits from position p of a pattern track of length L.
uint32_t PatternRead(int64_t p, int64_t n, int64_t length)
{
    uint32_t result = 0;
    for (int64_t k = 0; k < n; ++k)
        result = (result << 1) | (PatternBit((p + k) % length) ? 1u : 0u);
    return result;
}

// An image whose logical tracks get the given lengths of pattern bits; each track is
// mapped on its quarter-track neighbours too, as the drive adds them.
std::vector<uint8_t> PatternImage(const std::vector<std::pair<float, int64_t>>& tracks, bool writeProtected = false)
{
    WozDiskImage image;
    for (auto [logical, length] : tracks) {
        image.addTrack(logical, length);
        image.replaceTrackBits(logical, PatternBytes(length), length);
    }
    image.info->writeProtected = writeProtected;
    return image.diskImage();
}

class BitStreamDisketteTest : public ::testing::Test {
protected:
    void SetUp() override { FlushSchedulers::Install(&scheduler); }
    void TearDown() override { FlushSchedulers::Install(nullptr); }

    std::unique_ptr<QNBBitStreamDiskette> Open(const fs::path& path)
    {
        return std::make_unique<QNBBitStreamDiskette>(lock, document, path.string(), true);
    }
    uint32_t Read(QNBDiskette& diskette, uint32_t halfTrack, uint64_t from, uint64_t to, int32_t maximum,
                  int32_t& count, bool& overflow)
    {
        MachineLockGuard guard(lock);
        return diskette.ReadBits(halfTrack, from, to, maximum, count, overflow);
    }
    void Write(QNBDiskette& diskette, uint32_t halfTrack, uint64_t from, uint64_t to, uint8_t value)
    {
        MachineLockGuard guard(lock);
        diskette.WriteBits(halfTrack, from, to, value);
    }

    ManualFlushScheduler scheduler;
    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
};

}  // namespace

TEST_F(BitStreamDisketteTest, ReadsTheBitsThatPassedOnePerFourCycles)
{
    const int64_t length = 51200;
    auto diskette = Open(WriteFile("pattern.woz", PatternImage({{0.0f, length}})));
    EXPECT_TRUE(diskette->IsBitStream());
    const uint64_t start = 1000;
    diskette->StartRotation(start);
    int32_t count = -1;
    bool overflow = true;

    // Selecting the track at `start` puts the head at position 0 (no track before).
    uint32_t bits = Read(*diskette, 0, start, start + 100, 32, count, overflow);
    EXPECT_EQ(count, 25);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(bits, PatternRead(0, 25, length));

    // 50 bit periods: only the latest 32 bits.
    bits = Read(*diskette, 0, start + 100, start + 300, 32, count, overflow);
    EXPECT_EQ(count, 32);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(bits, PatternRead(75 - 32, 32, length));

    // A span of less than one bit period, and one that runs backwards, read nothing.
    bits = Read(*diskette, 0, start + 300, start + 303, 32, count, overflow);
    EXPECT_EQ(count, 0);
    bits = Read(*diskette, 0, start + 400, start + 300, 32, count, overflow);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bits, 0u);

    // Around the end of the track the read wraps to its start.
    const uint64_t lap = start + uint64_t(length - 8) * 4;
    bits = Read(*diskette, 0, lap, lap + 64, 32, count, overflow);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(bits, PatternRead(length - 8, 16, length));
}

TEST_F(BitStreamDisketteTest, FirstBitCellsAfterTheMotorStartsAreRead)
{
    // The card asks from cycle 0 after the motor starts; the position of cycle 0 is 0. With
    // the head a few bits past position 0, fewer bits than the maximum have passed.
    auto diskette = Open(WriteFile("start.woz", PatternImage({{0.0f, 51200}})));
    {
        MachineLockGuard guard(lock);
        int32_t count = 0;
        bool overflow = false;
        diskette->StartRotation(5000);
        diskette->ReadBits(0, 5000, 5000, 32, count, overflow); // selects the track at 5000
    }
    int32_t count = -1;
    bool overflow = true;
    uint32_t bits = Read(*diskette, 0, 0, 5040, 32, count, overflow);
    EXPECT_EQ(count, 10);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(bits, PatternRead(0, 10, 51200));
    // Cycles before the reference cycle give positions before it, below 0 here.
    EXPECT_EQ(diskette->BitPosition(4000), -250);
    bits = Read(*diskette, 0, 4000, 4040, 32, count, overflow);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(bits, PatternRead(51200 - 250, 10, 51200));
}

TEST_F(BitStreamDisketteTest, RotationStandsStillWhileTheMotorIsOff)
{
    auto diskette = Open(WriteFile("rotation.woz", PatternImage({{0.0f, 51200}})));
    int32_t count = 0;
    bool overflow = false;
    diskette->StartRotation(100);
    Read(*diskette, 0, 100, 100, 32, count, overflow);
    diskette->StopRotation(100 + 4 * 777);
    diskette->StartRotation(9'000'000'000ull);
    EXPECT_EQ(diskette->BitPosition(9'000'000'040ull), 777 + 10);
    uint32_t bits = Read(*diskette, 0, 9'000'000'000ull, 9'000'000'040ull, 32, count, overflow);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(bits, PatternRead(777, 10, 51200));
}

TEST_F(BitStreamDisketteTest, HeadKeepsItsAngleAndSharesMappedNeighbours)
{
    // Track 0 (51200 bits) maps logical 0 and 0.25; logical 0.5 is unmapped; track 1 (50000
    // bits) maps 0.75, 1 and 1.25.
    auto diskette = Open(WriteFile("angle.woz", PatternImage({{0.0f, 51200}, {1.0f, 50000}})));
    int32_t count = 0;
    bool overflow = false;
    diskette->StartRotation(4);
    Read(*diskette, 0, 4, 4, 8, count, overflow);
    // From the middle of track 0 to track 1: half way round it, bit 25000.
    uint64_t middle = 4 + 4 * 25600;
    Read(*diskette, 2, middle, middle, 8, count, overflow);
    EXPECT_EQ(diskette->CurrentHalfTrack(), 2);
    EXPECT_EQ(diskette->BitPosition(middle), 25000);
    uint32_t bits = Read(*diskette, 2, middle, middle + 64, 32, count, overflow);
    EXPECT_EQ(bits, PatternRead(25000, 16, 50000));

    // An unmapped half-track reads a blank track of zero bits.
    Read(*diskette, 1, middle + 64, middle + 64, 8, count, overflow);
    EXPECT_EQ(diskette->CurrentHalfTrack(), 1);
    bits = Read(*diskette, 1, middle + 64, middle + 192, 32, count, overflow);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(bits, 0u);

    // Half-tracks beyond 39 keep the track in use.
    Read(*diskette, 80, middle + 192, middle + 192, 8, count, overflow);
    EXPECT_EQ(diskette->CurrentHalfTrack(), 1);
}

TEST_F(BitStreamDisketteTest, QuarterTracksOfOneEntryShareUnsavedWrites)
{
    // Logical tracks 0 and 0.5 map to one track: writes on half-track 0 read back on 1.
    WozDiskImage image;
    image.addTrack(0.0f, 51200);
    image.trackMap->set(0.5f, 0);
    auto diskette = Open(WriteFile("shared.woz", image.diskImage()));
    diskette->StartRotation(400);
    Write(*diskette, 0, 400, 400, 0xD5);
    int32_t count = 0;
    bool overflow = false;
    uint32_t bits = Read(*diskette, 1, 400, 432, 32, count, overflow);
    EXPECT_EQ(diskette->CurrentHalfTrack(), 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(bits, 0xD5u);
}

TEST_F(BitStreamDisketteTest, WritesClearTheSpanBeforeTheByte)
{
    // A track of all one bits, so cleared bits show.
    WozDiskImage image;
    image.addTrack(0.0f, 1000);
    image.replaceTrackBits(0.0f, std::vector<uint8_t>(125, 0xFF), 1000);
    fs::path path = WriteFile("write.woz", image.diskImage());
    {
        auto diskette = Open(path);
        diskette->StartRotation(4);
        Write(*diskette, 0, 4, 4 + 40, 0x96);  // 10 bit cells: 10 zero bits, then the byte
        EXPECT_TRUE(diskette->IsModified());
        int32_t count = 0;
        bool overflow = false;
        uint32_t bits = Read(*diskette, 0, 4, 4 + 4 * 20, 32, count, overflow);
        EXPECT_EQ(count, 20);
        EXPECT_EQ(bits, 0x96u << 2 | 0b11);
        Write(*diskette, 0, 4 + 200, 4 + 208, 0xFF);  // 8 cycles: two zero bits, bits 50, 51
        bits = Read(*diskette, 0, 4 + 4 * 48, 4 + 4 * 60, 32, count, overflow);
        EXPECT_EQ(bits, 0b110011111111u);
        {
            MachineLockGuard guard(lock);
            diskette->WriteZeroBits(0, 4 + 4 * 60, 4 + 4 * 63);
        }
        bits = Read(*diskette, 0, 4 + 4 * 58, 4 + 4 * 65, 32, count, overflow);
        EXPECT_EQ(bits, 0b1100011u);
        EXPECT_TRUE(diskette->Flush(false));
        EXPECT_EQ(document->invalidations, 1);
    }
    WozDiskImage back(ReadAll(path));
    BitStreamDisketteTrack track(back, 0.0f);
    EXPECT_EQ(track.length(), 1000);
    EXPECT_EQ(track.read(0, 20), 0x96u << 2 | 0b11);
    EXPECT_EQ(track.read(60, 5), 0b00011u);
}

TEST_F(BitStreamDisketteTest, WriteProtectedImagesIgnoreWritesAndAreNeverRewritten)
{
    fs::path path = WriteFile("protected.woz", PatternImage({{0.0f, 51200}}, true));
    auto bytes = ReadAll(path);
    {
        auto diskette = Open(path);
        EXPECT_TRUE(diskette->IsWriteProtected());
        diskette->StartRotation(4);
        Write(*diskette, 0, 4, 44, 0x00);
        {
            MachineLockGuard guard(lock);
            diskette->WriteZeroBits(0, 4, 4000);
        }
        EXPECT_FALSE(diskette->IsModified());
        diskette->SetModifiedAndFlush(true);
        scheduler.Advance(30s);
        EXPECT_EQ(scheduler.ScheduledCount(), 0u);
    }
    EXPECT_EQ(ReadAll(path), bytes);

    // A file the user may not write is write-protected whatever the image says.
    fs::path readOnly = WriteFile("readonly.woz", PatternImage({{0.0f, 51200}}));
    ASSERT_TRUE(PlatformFiles::SetImmutable(readOnly.string(), true));
    EXPECT_TRUE(Open(readOnly)->IsWriteProtected());
    PlatformFiles::SetImmutable(readOnly.string(), false);
}

TEST_F(BitStreamDisketteTest, BlankDisketteTakesTheWozExtension)
{
    fs::path unused = quenby::test::TestTempDir() / "unused.woz";
    {
        auto diskette = CreateBlankDiskette(lock, document, unused.string(), QNBDiskette::kFormatWOZ);
        EXPECT_TRUE(diskette->IsBitStream());
        EXPECT_EQ(diskette->GetName(), "unused");
    }
    EXPECT_FALSE(WozDiskImage(ReadAll(unused)).hasTrack(0.0f));

    // Under a name without ".woz": saved there, then moved beside it when released.
    fs::path named = quenby::test::TestTempDir() / "game";
    {
        auto diskette = CreateBlankDiskette(lock, document, named.string(), QNBDiskette::kFormatWOZ);
        EXPECT_EQ(fs::status(named).permissions() & fs::perms::owner_read, fs::perms::owner_read);
        // Its file is locked while the diskette holds it.
        EXPECT_EQ(CodeOf([&] { Open(named); }), 5);
        diskette->StartRotation(4);
        Write(*diskette, 6, 4, 4, 0xD5);  // track 3 is added to the image
        EXPECT_TRUE(diskette->Flush(false));
        EXPECT_EQ(CodeOf([&] { Open(named); }), 5);
    }
    EXPECT_FALSE(fs::exists(named));
    fs::path moved = quenby::test::TestTempDir() / "game.woz";
    ASSERT_TRUE(fs::exists(moved));
    WozDiskImage image(ReadAll(moved));
    EXPECT_EQ(image.trackMap->physicalTrackNo(3.0f), 0);
    EXPECT_EQ(image.trackMap->physicalTrackNo(2.75f), 0);
    EXPECT_EQ(image.trackMap->physicalTrackNo(3.25f), 0);
    EXPECT_EQ(BitStreamDisketteTrack(image, 3.0f).read(0, 8), 0xD5u);

    // The release rename never replaces a file that has the ".woz" name already.
    fs::path other = quenby::test::TestTempDir() / "other";
    WriteFile("other.woz", {1, 2, 3});
    {
        auto diskette = CreateBlankDiskette(lock, document, other.string(), QNBDiskette::kFormatWOZ);
        diskette->StartRotation(4);
        Write(*diskette, 0, 4, 4, 0xAA);
    }
    EXPECT_EQ(ReadAll(quenby::test::TestTempDir() / "other.woz").size(), 3u);
    EXPECT_NO_THROW(WozDiskImage{ReadAll(other)});
}

TEST_F(BitStreamDisketteTest, SaveReplacesTheImageAndKeepsItLocked)
{
    fs::path path = WriteFile("locked.woz", PatternImage({{0.0f, 51200}}));
    auto diskette = Open(path);
    diskette->StartRotation(4);
    Write(*diskette, 0, 4, 4, 0x00);
    EXPECT_TRUE(diskette->Flush(false));
    // Another program that tries to lock the new file is refused.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_EQ(CodeOf([&] { Open(path); }), 5);
    // And the lock still holds after a second save.
    Write(*diskette, 0, 4, 4, 0xFF);
    EXPECT_TRUE(diskette->Flush(false));
    EXPECT_EQ(CodeOf([&] { Open(path); }), 5);
    EXPECT_EQ(BitStreamDisketteTrack(WozDiskImage(ReadAll(path)), 0.0f).read(0, 8), 0xFFu);
    // No temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".quenby-replace"), std::string::npos) << entry.path();
}

TEST_F(BitStreamDisketteTest, AWriteBackThatFailsLeavesTheImageOrTheBlankFileAndAnErrorInTheLog)
{
    using quenby::test::FailingDisk;
    const std::vector<uint8_t> old = PatternImage({{0.0f, 51200}});
    RecordingApplication application;
    ApplicationServices::Install(&application);
    int folders = 0;
    for (bool blank : {false, true}) {
        for (const quenby::test::DiskFaultCase& fault : quenby::test::WholeFileFaultCases(4096)) {
            const std::string label = std::string(blank ? "a blank diskette, " : "an image, ") + fault.name;
            const fs::path folder = quenby::test::TestTempDir() / ("woz-" + std::to_string(++folders));
            fs::create_directories(folder);
            const fs::path path = folder / "disk.woz";
            std::unique_ptr<QNBDiskette> diskette;
            if (blank) {
                diskette = CreateBlankDiskette(lock, document, path.string(), QNBDiskette::kFormatWOZ);
            } else {
                quenby::test::WriteAll(path, old);
                diskette = Open(path);
            }
            diskette->StartRotation(4);
            Write(*diskette, 0, 4, 4, 0xD5);
            application.ClearEvents();
            quenby::test::SystemLogLines log;
            {
                FailingDisk disk(fault.faults);
                scheduler.Advance(30s);
                scheduler.Advance(30s);
            }
            EXPECT_TRUE(diskette->IsModified()) << label;
            // The image and the host's reason, one line as the failure begins.
            const std::string line = quenby::test::RefusedWriteBackLine(path.string(), fault.error);
            EXPECT_EQ(log.Lines(), std::vector<std::string>{line}) << label;
            // Told at the first tick, over the machine's window, and not again.
            const std::string told = line + " " + LocalizedText("UnsavedChangesKept");
            EXPECT_EQ(application.Events(),
                      std::vector<std::string>{
                          "alert " + KXException("QNBDiskette", QNBDiskette::kUnsavedChanges, told.c_str()).Describe()})
                << label;
            EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()}) << label;
            EXPECT_EQ(ReadAll(path), blank ? std::vector<uint8_t>() : old) << label;
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
                << label << ": nothing half-made beside it";

            // The failure over, the next write-back writes the image, and one line says so.
            scheduler.Advance(30s);
            EXPECT_FALSE(diskette->IsModified()) << label;
            EXPECT_EQ(BitStreamDisketteTrack(WozDiskImage(ReadAll(path)), 0.0f).read(0, 8), 0xD5u) << label;
            EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                       line, Format(LocalizedFormat("DiskChangesSavedAtLastLine"), path.string())}))
                << label;
            diskette.reset();
            fs::remove_all(folder);
        }
    }
    ApplicationServices::Install(nullptr);
}

TEST_F(BitStreamDisketteTest, FilesThatAreNoImagesGiveTheirCodes)
{
    std::vector<uint8_t> good = PatternImage({{0.0f, 51200}});
    std::vector<uint8_t> woz2 = good;
    woz2[3] = '2';
    std::vector<uint8_t> version2 = good;
    version2[12 + 8] = 2;  // INFO version
    for (size_t i : {8, 9, 10, 11})
        version2[i] = 0;  // no CRC, so the version is what fails
    // A WOZ 1 file whose INFO chunk is empty: damaged, not of a later version.
    std::vector<uint8_t> emptyInfo(good.begin(), good.begin() + 8);
    emptyInfo.insert(emptyInfo.end(), {0, 0, 0, 0, 'I', 'N', 'F', 'O', 0, 0, 0, 0});
    std::vector<uint8_t> badCrc = good;
    badCrc[100] ^= 1;
    std::vector<uint8_t> truncated(good.begin(), good.end() - 100);
    for (size_t i : {8, 9, 10, 11})
        truncated[i] = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    };
    std::vector<uint8_t> huge = good;
    huge.resize(WozDiskImage::kMaximumFileSize + 1);
    const Case cases[] = {
        {"a.woz", good, 0},
        {"b.WOZ", good, 0},
        {"empty.woz", {}, 0},
        {"woz2.woz", woz2, QNBBitStreamDiskette::kUnsupportedVersion},
        {"v2.woz", version2, QNBBitStreamDiskette::kUnsupportedVersion},
        {"empty-info.woz", emptyInfo, 8},
        {"crc.woz", badCrc, QNBBitStreamDiskette::kChecksumMismatch},
        {"cut.woz", truncated, 8},
        {"huge.woz", huge, 1},
    };
    for (const Case& c : cases) {
        fs::path path = WriteFile(c.name, c.bytes);
        int code = CodeOf([&] {
            auto diskette = CreateDisketteForURL(lock, document, path.string());
            EXPECT_TRUE(diskette->IsBitStream());
        });
        EXPECT_EQ(code, c.code) << c.name;
    }
    // A diskette that is not there is missing, not "no file".
    EXPECT_EQ(CodeOf([&] { CreateDisketteForURL(lock, document, (quenby::test::TestTempDir() / "none.woz").string()); }),
              QNBDiskette::kImageFileMissing);
    // Compressed, it is no bit-stream diskette: the nibble diskette finds no format inside.
    fs::path packed = WriteFile("packed.woz.gz", *NibbleImageCodec::Gzip(good, "packed.woz"));
    EXPECT_EQ(CodeOf([&] { CreateDisketteForURL(lock, document, packed.string()); }), 1);
    fs::create_directory(quenby::test::TestTempDir() / "folder.woz");
    EXPECT_EQ(CodeOf([&] { CreateDisketteForURL(lock, document, (quenby::test::TestTempDir() / "folder.woz").string()); }),
              3);
    // The format's own error for a WOZ2 file is the header check at byte 12.
    try {
        WozDiskImage image(woz2);
        ADD_FAILURE() << "a WOZ2 file was read";
    } catch (const WozDiskImageError& error) {
        EXPECT_EQ(error.code(), WozDiskImageError::badFormat);
        EXPECT_EQ(error.byteOffset(), 12);
    }
}

TEST_F(BitStreamDisketteTest, NameLocationAndFixtureImageUnchangedBySaving)
{
    QUENBY_REQUIRE_FIXTURE(original, "disks/dos33-system-master.woz");
    fs::path copy = quenby::test::CopyFixture("disks/dos33-system-master.woz", "master.woz");
    auto bytes = ReadAll(original);
    {
        auto diskette = CreateDisketteForURL(lock, document, copy.string());
        int kind = 0;
        EXPECT_EQ(diskette->GetLocation(kind), copy.string());
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(diskette->GetPath(), copy.string());
        EXPECT_FALSE(diskette->IsFolderDiskette());
        EXPECT_EQ(diskette->GetStorageWrapper(), nullptr);
        ASSERT_NE(diskette->GetTrackDataNoCopy(0), nullptr);
        EXPECT_TRUE(diskette->GetTrackDataNoCopy(0)->empty());
        // The fixture's META title names it.
        EXPECT_EQ(diskette->GetName(), WozDiskImage(bytes).meta->title());
        diskette->SetModifiedAndFlush(false);
    }
    // The reader keeps a track's whole entry; the image written back decodes the same.
    WozDiskImage back(ReadAll(copy));
    EXPECT_EQ(back.dosDecoded(), WozDiskImage(bytes).dosDecoded());

    WozDiskImage titled;
    titled.meta = std::make_shared<WozImageMetaChunk>();
    titled.meta->setTitle("Lode Runner");
    fs::path path = WriteFile("titled.woz", titled.diskImage());
    EXPECT_EQ(Open(path)->GetName(), "Lode Runner");
}

TEST_F(BitStreamDisketteTest, AWriteWhereTheImageHasNoRoomForATrackKeepsTheImageReadable)
{
    // 80 tracks, the most a WOZ 1 file holds, all mapped at the first quarter tracks:
    // track 5 (entry 20) has none of its own.
    WozDiskImage full;
    for (size_t i = 0; i < TracksChunk::kMaxTracks; ++i)
        full.addTrack(0.0f, 51200);
    ASSERT_FALSE(full.canAddTrack());
    ASSERT_EQ(full.trackMap->physicalTrackNo(5.0f), -1);
    fs::path path = WriteFile("full.woz", full.diskImage());
    {
        auto diskette = Open(path);
        diskette->StartRotation(4);
        Write(*diskette, 10, 4, 4, 0xD5);
        EXPECT_FALSE(diskette->IsModified()) << "refused as on a protected diskette";
        Write(*diskette, 0, 4, 4, 0xD5);
        EXPECT_TRUE(diskette->IsModified()) << "a mapped track takes the write";
        EXPECT_TRUE(diskette->Flush(false));
        Write(*diskette, 10, 4, 4, 0xD5);
    }
    WozDiskImage back(ReadAll(path));
    EXPECT_EQ(back.tracksChunk()->tracks.size(), TracksChunk::kMaxTracks);
    EXPECT_EQ(back.trackMap->physicalTrackNo(5.0f), -1);
    EXPECT_EQ(BitStreamDisketteTrack(back, 0.0f).read(0, 8), 0xD5u);

    // With room left, the same write adds the track, and the file reads back.
    WozDiskImage roomy;
    roomy.addTrack(0.0f, 51200);
    fs::path other = WriteFile("roomy.woz", roomy.diskImage());
    {
        auto diskette = Open(other);
        diskette->StartRotation(4);
        Write(*diskette, 10, 4, 4, 0xD5);
        EXPECT_TRUE(diskette->IsModified());
    }
    WozDiskImage grown(ReadAll(other));
    EXPECT_EQ(grown.tracksChunk()->tracks.size(), 2u);
    EXPECT_EQ(BitStreamDisketteTrack(grown, 5.0f).read(0, 8), 0xD5u);
}

class BitStreamDisketteThreads : public BitStreamDisketteTest {};

TEST_F(BitStreamDisketteThreads, SavingWhileTheDriveWritesLosesNoBits)
{
    fs::path path = WriteFile("busy.woz", PatternImage({{0.0f, 51200}, {1.0f, 51200}}));
    auto diskette = Open(path);
    diskette->StartRotation(4);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lastCycle{0};
    std::thread drive([&] {
        // The processor thread: writes bytes along track 1, stepping off and back on it.
        uint64_t cycle = 4;
        for (int i = 0; !stop.load() && i < 1200; ++i) {
            Write(*diskette, (i % 50 == 49) ? 0 : 2, cycle, cycle, 0xA5);
            cycle += 32;
            lastCycle = cycle;
        }
    });
    for (int i = 0; i < 5; ++i)
        diskette->Flush(false);
    drive.join();
    EXPECT_TRUE(diskette->Flush(false));
    EXPECT_FALSE(diskette->IsModified());
    diskette.reset();
    WozDiskImage image(ReadAll(path));
    BitStreamDisketteTrack track(image, 1.0f);
    // Every byte written on half-track 2 is there, at its bit position.
    int found = 0;
    for (int i = 0; i < 1200; ++i)
        found += i % 50 != 49 && track.read(static_cast<uint64_t>(i) * 8, 8) == 0xA5u;
    EXPECT_EQ(found, 1200 - 24);
}
