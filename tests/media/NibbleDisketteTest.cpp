#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDisketteStorage.h"
#include "media/QNBNibbleDiskette.h"
#include "platform/FileSystemCalls.h"
#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/TrackNibblizer.h"
#include "media/core/WozDiskImage.h"
#include "platform/FlushScheduler.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "platform/SystemLog.h"

#include "core/KXException.h"
#include "tests/support/DisketteTracks.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quenby::test::ReadAll;
using quenby::test::WriteFile;
using quenby::test::CodeOf;
using quenby::test::DiskFaults;
using quenby::test::FailingDisk;
using quenby::test::SystemLogLines;

// Saves the tracks it is given; a save can be held open to overlap a second flush.
class SlowStorage : public QNBDisketteStorage {
public:
    void ReadTracks(TrackCollectionType& tracks) override { tracks.assign(100, {}); }
    void WriteTracks(const TrackCollectionType& tracks, bool) override
    {
        depthDuringSave = CountingMachineLock::Depth();
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
        if (failFirst && attempts++ == 0)
            throw KXException("QNBDisketteStorage", 1);
        ++saves;
        last = tracks;
    }
    std::string GetName() override { return "folder"; }
    bool IsWriteProtected() override { return false; }
    std::string GetLocation() override { return "/somewhere"; }
    int GetLocationKind() override { return 2; }
    std::vector<UnreadSector> UnreadSectors() override { return unread; }
    bool UnreadSectorsStoppedTheWrite() override { return stopped; }

    std::vector<UnreadSector> unread;
    bool stopped = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool entered = false;
    bool failFirst = false;
    int attempts = 0;
    int saves = 0;
    int depthDuringSave = -1;
    TrackCollectionType last;
};

class NibbleDisketteTest : public ::testing::Test {
public:
    void SetUp() override { FlushSchedulers::Install(&scheduler); }
    void TearDown() override { FlushSchedulers::Install(nullptr); }

    void WriteNibbleLocked(QNBDiskette& diskette, uint32_t halfTrack, uint64_t position, uint8_t value)
    {
        MachineLockGuard guard(lock);
        diskette.WriteNibble(halfTrack, position, value);
    }

    ManualFlushScheduler scheduler;
    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
};

void RewriteTrack(NibbleDisketteTest& test, QNBDiskette& diskette, int track, const std::vector<uint8_t>& sectors)
{
    quenby::test::RewriteTrack(test.lock, diskette, track, sectors);
}

// Track 0 of a DOS-order image with every sector byte set to the fill.
void RewriteTrackZero(NibbleDisketteTest& test, QNBDiskette& diskette, uint8_t fill)
{
    RewriteTrack(test, diskette, 0, std::vector<uint8_t>(4096, fill));
}

// Four tracks, the sectors of a DOS-order image all zeros: enough for every failure to come
// part-way through the image.
constexpr size_t kFourTracks = 4 * 4096;
TrackCollectionType FourEmptyTracks()
{
    const std::vector<uint8_t> sectors(kFourTracks, 0);
    TrackCollectionType tracks(NibbleImageCodec::kImageTrackEntries);
    NibbleImageCodec::ReadSectorImage(NibbleImageCodec::kDOSOrder, sectors.data(), sectors.size(), 254, tracks);
    return tracks;
}

// An image file's contents, inflated when it is compressed (empty when that fails).
std::vector<uint8_t> ImageContents(const fs::path& path)
{
    std::vector<uint8_t> bytes = ReadAll(path);
    if (!NibbleImageCodec::IsGzipName(path.string()))
        return bytes;
    std::string name;
    return NibbleImageCodec::Gunzip(bytes.data(), bytes.size(), name).value_or(std::vector<uint8_t>());
}

// An image file's sectors in DOS order, whatever its format (a nibble image's decoded).
std::vector<uint8_t> SectorsOf(const fs::path& path)
{
    std::vector<uint8_t> bytes = ImageContents(path);
    const std::string name = path.filename().string();
    TrackCollectionType tracks(NibbleImageCodec::kImageTrackEntries);
    if (name.ends_with(".nib"))
        NibbleImageCodec::ReadNibImage(bytes.data(), bytes.size(), tracks);
    else if (name.ends_with(".po"))
        NibbleImageCodec::ReadSectorImage(NibbleImageCodec::kProDOSOrder, bytes.data(), bytes.size(), 254, tracks);
    else
        return bytes;
    std::vector<UnreadSector> unread;
    return NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks, {}, unread);
}

bool GzipTestPasses(const fs::path& path)
{
    return quenby::test::RunCommand("gzip -t '" + path.string() + "' 2>&1") == 0;
}

// The alert of a write-back the host refused, as the recording application shows it: the
// image, the host's reason, and that the changes are kept.
std::string RefusedWriteBackAlert(const fs::path& path, int error)
{
    return quenby::test::KeptInDriveAlert(quenby::test::RefusedWriteBackLine(path.string(), error));
}

}  // namespace

TEST_F(NibbleDisketteTest, FixtureImagesSaveUnchangedPlainAndCompressed)
{
    for (const char* fixture : {"disks/dos33-system-master.dsk", "disks/prodos-2.4.3.po", "disks/blank.dsk"}) {
        QUENBY_REQUIRE_FIXTURE(original, fixture);
        fs::path copy = quenby::test::CopyFixture(fixture);
        auto bytes = ReadAll(original);
        {
            auto diskette = CreateDisketteForURL(lock, document, copy.string());
            diskette->SetModifiedAndFlush(false);
            EXPECT_FALSE(diskette->IsModified());
        }
        EXPECT_EQ(ReadAll(copy), bytes) << fixture;

        // Compressed under a name that hides the format: the header's name tells it, and
        // the file written back keeps the name the user gave it.
        std::string inner = copy.filename().string();
        auto packed = NibbleImageCodec::Gzip(bytes, inner);
        fs::path gz = WriteFile("hidden.gz", *packed);
        {
            auto diskette = CreateDisketteForURL(lock, document, gz.string());
            diskette->SetModifiedAndFlush(true);
        }
        ASSERT_TRUE(fs::exists(gz)) << gz;
        EXPECT_EQ(std::system(("gzip -t '" + gz.string() + "'").c_str()), 0);
        std::string name;
        auto packedBack = ReadAll(gz);
        EXPECT_EQ(NibbleImageCodec::Gunzip(packedBack.data(), packedBack.size(), name), bytes);
        EXPECT_EQ(name, "hidden." + copy.extension().string().substr(1));
        fs::remove(gz);
    }
}

TEST_F(NibbleDisketteTest, WritesSurviveEjectionAndTheThirtySecondFlush)
{
    QUENBY_REQUIRE_FIXTURE(original, "disks/blank.dsk");
    fs::path copy = quenby::test::CopyFixture("disks/blank.dsk", "work.dsk");
    auto diskette = CreateDisketteForURL(lock, document, copy.string());
    RewriteTrackZero(*this, *diskette, 0xA5);
    EXPECT_TRUE(diskette->IsModified());
    scheduler.Advance(29s);
    EXPECT_EQ(ReadAll(copy)[0], ReadAll(original)[0]);
    scheduler.Advance(1s);
    EXPECT_FALSE(diskette->IsModified());
    EXPECT_EQ(ReadAll(copy)[0], 0xA5);
    EXPECT_EQ(document->invalidations, 1);
    WriteNibbleLocked(*diskette, 0, 0, 0xFF);  // in the gap: the image does not change
    diskette.reset();
    EXPECT_EQ(scheduler.ScheduledCount(), 0u);
}

TEST_F(NibbleDisketteTest, AFileKeepsTheNameTheUserGaveItChangedOrNot)
{
    // Opened by bare relative names, the way a command line gives them.
    fs::path folder = quenby::test::TestTempDir() / "names";
    fs::create_directory(folder);
    fs::path previous = fs::current_path();
    fs::current_path(folder);
    std::vector<uint8_t> sectors(143360, 0);
    struct Case {
        std::string name;
        std::string headerName; // compressed files only
    };
    const Case cases[] = {
        {"a.dsk", ""}, {"ADISK.DSK", ""}, {"p.po", ""}, {"g.dsk.gz", "g.dsk"},
        {"game.gz", "game.dsk"}, {"y.dsk.gz", "inner.po"},
    };
    for (bool changed : {false, true}) {
        for (const Case& c : cases) {
            std::vector<uint8_t> bytes = c.headerName.empty() ? sectors : *NibbleImageCodec::Gzip(sectors, c.headerName);
            std::ofstream(c.name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
            {
                auto diskette = CreateDisketteForURL(lock, document, c.name);
                if (changed)
                    diskette->SetModifiedAndFlush(false);
            }
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{c.name}) << c.name << (changed ? " changed" : " unchanged");
            if (!changed) {
                EXPECT_EQ(ReadAll(c.name), bytes) << c.name;
            }
            std::string header;
            auto back = ReadAll(c.name);
            if (!c.headerName.empty())
                back = NibbleImageCodec::Gunzip(back.data(), back.size(), header).value_or(std::vector<uint8_t>());
            EXPECT_EQ(back, sectors) << c.name;
            fs::remove(c.name);
        }
    }
    fs::current_path(previous);
}

TEST_F(NibbleDisketteTest, AFileWithoutWritePermissionIsNeverWrittenEvenByRoot)
{
    fs::path path = WriteFile("readonly.dsk", std::vector<uint8_t>(143360, 0));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    auto bytes = ReadAll(path);
    {
        auto diskette = CreateDisketteForURL(lock, document, path.string());
        EXPECT_TRUE(diskette->IsWriteProtected());
        WriteNibbleLocked(*diskette, 0, 200, 0x96);
        EXPECT_FALSE(diskette->IsModified());
        diskette->SetModifiedAndFlush(true);
    }
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(listxattr(path.c_str(), nullptr, 0), 0) << "no attribute either";
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0444));
}

TEST_F(NibbleDisketteTest, AnImageMovedAwayIsNeverWrittenOverWhatTookItsPlace)
{
    std::vector<uint8_t> woz = WozDiskImage().diskImage();
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool replaced; // another file at the path, or none
    };
    const Case cases[] = {
        {"moved.dsk", std::vector<uint8_t>(143360, 0), true},
        {"gone.dsk", std::vector<uint8_t>(143360, 0), false},
        {"moved.woz", woz, true},
        {"gone.woz", woz, false},
    };
    for (const Case& c : cases) {
        fs::path path = WriteFile(c.name, c.bytes);
        fs::path away = path.string() + ".away";
        auto diskette = CreateDisketteForURL(lock, document, path.string());
        fs::rename(path, away);
        if (c.replaced)
            WriteFile(c.name, {'o', 't', 'h', 'e', 'r'});
        SystemLogLines log;
        EXPECT_EQ(CodeOf([&] { diskette->SetModifiedAndFlush(false); }), 12) << c.name;
        EXPECT_TRUE(diskette->IsModified()) << "the changes stay in the drive";
        EXPECT_EQ(CodeOf([&] { diskette->Flush(true); }), 12) << c.name;
        // A write-back that could not be made says which image and why, as a failed write
        // does, once; the diskette gone, its changes are given up.
        const std::string moved = LocalizedTextForException(
            KXException("QNBDiskette", QNBDiskette::kImageMoved, path.c_str()));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{moved}) << c.name;
        diskette.reset();
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{moved, Format(LocalizedFormat("DiskChangesGivenUpLine"), moved)}))
            << c.name;
        EXPECT_EQ(fs::exists(path), c.replaced) << c.name;
        if (c.replaced) {
            EXPECT_EQ(ReadAll(path).size(), 5u) << c.name;
            EXPECT_EQ(listxattr(path.c_str(), nullptr, 0), 0) << c.name;
        }
        EXPECT_EQ(ReadAll(away), c.bytes) << c.name;
        fs::remove(path);
    }

    // Put back, the image takes its changes again.
    fs::path path = WriteFile("back.dsk", std::vector<uint8_t>(143360, 0));
    auto diskette = CreateDisketteForURL(lock, document, path.string());
    fs::rename(path, path.string() + ".away");
    RewriteTrackZero(*this, *diskette, 0xA5);
    EXPECT_EQ(CodeOf([&] { diskette->Flush(false); }), 12);
    fs::rename(path.string() + ".away", path);
    EXPECT_TRUE(diskette->Flush(false));
    EXPECT_EQ(ReadAll(path)[0], 0xA5);
}

TEST_F(NibbleDisketteTest, SecondDisketteCannotOpenTheSameImage)
{
    fs::path path = WriteFile("held.dsk", std::vector<uint8_t>(143360));
    auto first = CreateDisketteForURL(lock, document, path.string());
    EXPECT_EQ(CodeOf([&] { CreateDisketteForURL(lock, document, path.string()); }), 5);
    EXPECT_EQ(CodeOf([&] { CreateDisketteForURL(lock, document, (path.string() + "x")); }),
              QNBDiskette::kImageFileMissing);
}

TEST_F(NibbleDisketteTest, BadFilesGiveTheirCodes)
{
    std::vector<uint8_t> garbage(1000, 0x33);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int code;
    } cases[] = {
        {"big.dsk", std::vector<uint8_t>(819201), 1},
        {"bad.dsk.gz", garbage, 1},
        {"unknown.img", garbage, 1},
        {"untagged.qnt", garbage, 1},
        {"tracks.nib", std::vector<uint8_t>(42 * 6656), 9},
        {"cut.dsk", std::vector<uint8_t>(100000), 10},
        {"dsk-sized.nib", std::vector<uint8_t>(143360), 10},
        {"cut.dsk.gz", *NibbleImageCodec::Gzip(std::vector<uint8_t>(143000), "cut.dsk"), 10},
        {"hard.po", std::vector<uint8_t>(819200), 11},
    };
    for (const Case& c : cases) {
        fs::path path = WriteFile(c.name, c.data);
        EXPECT_EQ(CodeOf([&] { CreateDisketteForURL(lock, document, path.string()); }), c.code) << c.name;
        // A refused image is left unlocked.
        int error = 0;
        int fd = PlatformFiles::OpenLocked(path.string(), false, error);
        EXPECT_GE(fd, 0) << c.name;
        PlatformFiles::CloseLocked(fd);
    }
}

TEST_F(NibbleDisketteTest, AnImageIsWrittenBackAtTheSizeItWasRead)
{
    for (size_t tracks : {1, 35, 40}) {
        fs::path path = WriteFile("size.dsk", std::vector<uint8_t>(tracks * 4096, 0));
        {
            auto diskette = CreateDisketteForURL(lock, document, path.string());
            RewriteTrackZero(*this, *diskette, 0x11);
        }
        auto bytes = ReadAll(path);
        EXPECT_EQ(bytes.size(), tracks * 4096);
        EXPECT_EQ(bytes[0], 0x11);
        fs::remove(path);
    }
}

TEST_F(NibbleDisketteTest, VolumeAttributeReachesTheAddressFields)
{
    fs::path path = WriteFile("volume.dsk", std::vector<uint8_t>(143360));
    for (auto [text, volume] : {std::pair<const char*, int>{"17", 17}, {"300", 254}}) {
        PlatformFiles::SetAttribute(path.string(), "com.quenby.volno", text);
        QNBNibbleDiskette diskette(lock, document, path.string());
        EXPECT_EQ(diskette.GetVolume(), volume) << text;
        const NibbleTrack* track = diskette.GetTrackDataNoCopy(0);
        EXPECT_EQ((*track)[99 + 4], volume | 0xAA) << text;
        EXPECT_EQ(ReadDOSVolumeNumber(path.string()), volume);
    }
    WriteDOSVolumeNumber(path.string(), 99);
    EXPECT_EQ(ReadDOSVolumeNumber(path.string()), 99);
    EXPECT_EQ(ReadDOSVolumeNumber(WriteFile("v.nib", {1}).string()), -1);
}

TEST_F(NibbleDisketteTest, NibblesReadAndWriteAsTheHardwareWould)
{
    fs::path path = WriteFile("nibbles.dsk", std::vector<uint8_t>(8192));
    QNBNibbleDiskette diskette(lock, document, path.string());
    MachineLockGuard guard(lock);
    uint64_t position = 6304 + 99;
    EXPECT_EQ(diskette.ReadNibble(0, position), 0xD5);
    EXPECT_EQ(position, 99u);
    position = 99;
    EXPECT_EQ(diskette.ReadNibble(1, position), 0xD5);  // empty half track: the next track
    EXPECT_EQ(diskette.ReadNibble(200, position), 0xFF);
    position = 0;
    diskette.WriteNibble(0, position, 0x80);
    position = 0;
    EXPECT_EQ(diskette.ReadNibble(0, position), 0xFF);
    position = 5;
    diskette.WriteNibble(3, position, 0xD5);
    EXPECT_EQ(diskette.GetTrackDataNoCopy(3)->size(), 6304u);
    position = 5;
    EXPECT_EQ(diskette.ReadNibble(3, position), 0xD5);
}

// A blank diskette is unformatted, as a real one out of its box, and its file is that
// diskette from the moment it is made: empty, as a program killed before the first
// write-back leaves it, then, ejected, the whole image of its format. Each goes back into a
// drive as the blank diskette, no track of it formatted, or with the track DOS formatted.
TEST_F(NibbleDisketteTest, ABlankDiskettesFileGoesBackIntoADriveWrittenOrNot)
{
    const struct {
        const char* name;
        QNBDiskette::DiskImageFormatType format;
    } blanks[] = {
        {"blank.dsk", QNBDiskette::kFormatDSK},    {"blank.do", QNBDiskette::kFormatDSK},
        {"blank.po", QNBDiskette::kFormatPO},      {"blank.nib", QNBDiskette::kFormatNIB},
        {"blank.qnt", QNBDiskette::kFormatQNT},    {"blank.woz", QNBDiskette::kFormatWOZ},
        {"blank.dsk.gz", QNBDiskette::kFormatDSK}, {"blank.po.gz", QNBDiskette::kFormatPO},
        {"blank.nib.gz", QNBDiskette::kFormatNIB}, {"blank.qnt.gz", QNBDiskette::kFormatQNT},
    };
    const fs::path killed = quenby::test::TestTempDir() / "killed";
    fs::create_directories(killed);
    for (const auto& blank : blanks) {
        const bool woz = blank.format == QNBDiskette::kFormatWOZ;
        for (const bool written : {false, true}) {
            const std::string label = std::string(blank.name) + (written ? ", written" : ", not written");
            const fs::path path = quenby::test::TestTempDir() / blank.name;
            fs::remove(path);
            {
                std::unique_ptr<QNBDiskette> diskette =
                    CreateBlankDiskette(lock, document, path.string(), blank.format);
                fs::copy_file(path, killed / blank.name, fs::copy_options::overwrite_existing);
                if (written && woz) {
                    diskette->StartRotation(4);
                    MachineLockGuard guard(lock);
                    diskette->WriteBits(0, 4, 4, 0xD5);
                } else if (written) {
                    RewriteTrackZero(*this, *diskette, 0x5A);
                }
            }
            for (const fs::path& file : {killed / blank.name, path}) {
                const bool holdsTheWrite = written && file == path;
                std::unique_ptr<QNBDiskette> back;
                ASSERT_NO_THROW(back = CreateDisketteForURL(lock, document, file.string())) << label << ", " << file;
                EXPECT_EQ(back->IsBitStream(), woz) << label;
                EXPECT_FALSE(back->IsWriteProtected()) << label;
                if (woz) {
                    back.reset();
                    const std::vector<uint8_t> bytes = ReadAll(file);
                    if (file == path) {
                        ASSERT_FALSE(bytes.empty()) << label << ": a whole image once ejected";
                    }
                    const WozDiskImage image = bytes.empty() ? WozDiskImage() : WozDiskImage(bytes);
                    EXPECT_EQ(image.hasTrack(0.0f), holdsTheWrite) << label << ", " << file;
                    if (holdsTheWrite) {
                        EXPECT_EQ(BitStreamDisketteTrack(image, 0.0f).read(0, 8), 0xD5u) << label;
                    }
                    continue;
                }
                for (uint32_t halfTrack = 0; halfTrack < NibbleImageCodec::kImageTrackEntries; ++halfTrack) {
                    const NibbleTrack* track = back->GetTrackDataNoCopy(halfTrack);
                    ASSERT_NE(track, nullptr) << label;
                    if (halfTrack != 0 || !holdsTheWrite) {
                        EXPECT_TRUE(track->empty()) << label << ", " << file << ", half-track " << halfTrack;
                        continue;
                    }
                    const DecodedTrack decoded = DecodeTrack(*track, 0);
                    EXPECT_TRUE(decoded.Whole()) << label;
                    EXPECT_EQ(decoded.sectors[7][99], 0x5A) << label;
                }
            }
        }
    }
}

TEST_F(NibbleDisketteTest, BlankDiskettesSaveAndTakeTheirFormatsExtension)
{
    fs::path dsk = quenby::test::TestTempDir() / "blank.dsk";
    {
        auto diskette = CreateBlankDiskette(lock, document, dsk.string(), QNBDiskette::kFormatDSK);
    }
    EXPECT_EQ(fs::file_size(dsk), 0u);

    // A nib blank named .dsk: written tracks are padded to 6656 and it moves to .nib,
    // beside an existing file of that name.
    fs::path misnamed = quenby::test::TestTempDir() / "game.dsk";
    WriteFile("game.nib", {1, 2, 3});
    {
        auto diskette = CreateBlankDiskette(lock, document, misnamed.string(), QNBDiskette::kFormatNIB);
        WriteNibbleLocked(*diskette, 0, 0, 0xD5);
        EXPECT_TRUE(diskette->Flush(false));
    }
    fs::path moved = quenby::test::TestTempDir() / "game-1.nib";
    ASSERT_TRUE(fs::exists(moved));
    EXPECT_EQ(fs::file_size(moved), 6656u);
    EXPECT_EQ(ReadAll(quenby::test::TestTempDir() / "game.nib").size(), 3u);
    uint32_t type = 0, creator = 0;
    ASSERT_TRUE(PlatformFiles::GetHFSCodes(moved.string(), type, creator));
    EXPECT_EQ(type, FourCharCode("NIBL"));
    EXPECT_EQ(creator, FourCharCode("Qnby"));

    fs::path upper = WriteFile("KEEP.DSK", std::vector<uint8_t>(4096));
    {
        QNBNibbleDiskette diskette(lock, document, upper.string());
    }
    EXPECT_TRUE(fs::exists(upper));
    ASSERT_TRUE(PlatformFiles::GetHFSCodes(upper.string(), type, creator));
    EXPECT_EQ(type, FourCharCode("    "));
}

// A sector that does not read back from its nibbles (written part-way, or in a program's own
// format) never holds back the rest of the diskette's changes: every other sector is
// written, that one keeps the image's bytes, and the log names the image, the track and
// the sector at each save. The user hears it once it stays so with the drive at rest,
// once, and not while a question about a disk is open; a later save that reads it back
// writes it and the diskette is whole again.
TEST_F(NibbleDisketteTest, ASectorThatDoesNotReadBackKeepsItsBytesTheRestIsSavedAndTheUserIsToldOnce)
{
    RecordingApplication application;
    ApplicationServices::Install(&application);
    const std::vector<uint8_t> zeros(kFourTracks, 0);
    const TrackCollectionType tracks = FourEmptyTracks();
    struct Kind {
        std::string name;
        std::vector<uint8_t> image;
        // What the save cannot take: a broken data field, or a half track on a nib.
        std::function<void(NibbleDisketteTest&, QNBDiskette&)> spoil;
        std::string named;
    };
    const auto breakSector = [](NibbleDisketteTest& test, QNBDiskette& diskette) {
        // Track 1, physical sector 6: one nibble of its data field changed.
        test.WriteNibbleLocked(diskette, 2, 99 + 389 * 6 + 21 + 50, 0x97);
    };
    const std::string sector = Format(LocalizedFormat("DisketteSectorDataDamaged"), 1, 6);
    const Kind kinds[] = {
        {"spoilt.dsk", zeros, breakSector, sector},
        {"spoilt.po", zeros, breakSector, sector},
        {"spoilt.dsk.gz", *NibbleImageCodec::Gzip(zeros, "spoilt.dsk"), breakSector, sector},
        {"spoilt.nib", NibbleImageCodec::WriteNibImage(tracks),
         [](NibbleDisketteTest& test, QNBDiskette& diskette) { test.WriteNibbleLocked(diskette, 3, 0, 0x96); },
         Format(LocalizedFormat("DisketteHalfTrackUnread"), 1)},
    };
    for (const Kind& kind : kinds) {
        application.ClearEvents();
        const fs::path path = WriteFile(kind.name, kind.image);
        auto diskette = CreateDisketteForURL(lock, document, path.string());
        diskette->StartRotation(0);
        RewriteTrackZero(*this, *diskette, 0xA5);
        kind.spoil(*this, *diskette);
        const std::string told = Format(LocalizedFormat("DisketteUnreadSectors"), path.string(), kind.named);
        // The last access wrote: the sector may be on its way.
        const std::string whileWriting = told + " " + LocalizedText("DisketteUnreadWhileWriting");
        SystemLogLines log;
        // The drive turns: written but for that sector, and told no one.
        scheduler.Advance(30s);
        EXPECT_FALSE(diskette->IsModified()) << kind.name;
        EXPECT_EQ(SectorsOf(path)[0], 0xA5) << kind.name << ": the rest is written";
        EXPECT_EQ(SectorsOf(path)[4096 + 256 * kDOSSectorOrder[6]], 0) << kind.name;
        EXPECT_EQ(diskette->UnsavedChangesText(), whileWriting) << kind.name;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{whileWriting}) << kind.name;
        EXPECT_TRUE(application.Events().empty()) << kind.name;
        // At rest, but a question is open: still nothing.
        diskette->StopRotation(0);
        {
            QNBDiskette::QuestionOpen asking;
            scheduler.Advance(30s);
        }
        EXPECT_TRUE(application.Events().empty()) << kind.name;
        // Then once.
        scheduler.Advance(30s);
        scheduler.Advance(30s);
        EXPECT_EQ(application.Events(),
                  std::vector<std::string>{"alert " + KXException("QNBDiskette", 17, told.c_str()).Describe()})
            << kind.name;
        // Written again so that it reads back: whole, and nothing left to tell. (A half
        // track stays.)
        if (kind.name.ends_with(".nib")) {
            diskette.reset();
            continue;
        }
        RewriteTrack(*this, *diskette, 1, std::vector<uint8_t>(4096, 0x5A));
        scheduler.Advance(30s);
        EXPECT_EQ(diskette->UnsavedChangesText(), std::nullopt) << kind.name;
        EXPECT_EQ(SectorsOf(path)[4096 + 256 * kDOSSectorOrder[6]], 0x5A) << kind.name;
        diskette.reset();
        fs::remove(path);
    }
    ApplicationServices::Install(nullptr);
}

// The host refuses a diskette's write-back (the image made immutable, then a disk without
// room, then the image's folder deleted): the user hears of it at the first tick that meets
// it, with the image and the reason, and again only when the reason changes. The log, in
// words, holds a line as the failure begins, one as its reason changes and one as it ends
// (written at last, or given up as the diskette goes), not one a try or a question.
TEST_F(NibbleDisketteTest, ARefusedWriteBackIsToldAtItsFirstTickAndAgainOnlyWhenTheReasonChanges)
{
    RecordingApplication application;
    ApplicationServices::Install(&application);
    for (const std::string name : {"refused.dsk", "refused.woz"}) {
        SCOPED_TRACE(name);
        const fs::path folder = quenby::test::TestTempDir() / ("refused-" + name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path path = folder / name;
        std::unique_ptr<QNBDiskette> diskette;
        uint8_t fill = 1;
        const auto change = [&] {
            if (name.ends_with(".dsk")) {
                RewriteTrackZero(*this, *diskette, fill++);
                return;
            }
            MachineLockGuard guard(lock);
            for (uint64_t cycle = 1000; cycle < 1000 + 32 * 64; cycle += 32)
                diskette->WriteBits(0, cycle, cycle + 32, fill);
            ++fill;
        };
        if (name.ends_with(".dsk")) {
            quenby::test::WriteAll(path, std::vector<uint8_t>(143360, 0));
            diskette = CreateDisketteForURL(lock, document, path.string());
        } else {
            diskette = CreateBlankDiskette(lock, document, path.string(), QNBDiskette::kFormatWOZ);
            ASSERT_TRUE(diskette->Flush(false));
        }
        const auto alerts = [&] {
            std::vector<std::string> shown;
            for (const std::string& event : application.Events())
                if (event.starts_with("alert "))
                    shown.push_back(event);
            return shown;
        };
        const auto toldRefusal = [&](int error) { return RefusedWriteBackAlert(path, error); };
        const auto logged = [&](int error) { return quenby::test::RefusedWriteBackLine(path.string(), error); };
        const auto tick = [&] { scheduler.Advance(30s); };
        application.ClearEvents();
        SystemLogLines log;

        // Immutable: no new file takes the image's place.
        change();
        {
            FailingDisk disk({.renameError = EPERM});
            tick();
            EXPECT_EQ(alerts(), std::vector<std::string>{toldRefusal(EPERM)}) << "at the first tick";
            tick();
            tick();
        }
        EXPECT_EQ(alerts(), std::vector<std::string>{toldRefusal(EPERM)}) << "once";
        EXPECT_EQ(log.Lines(), std::vector<std::string>{logged(EPERM)}) << "a line as it begins, not one a try";
        // Another reason is told.
        {
            FailingDisk disk({.createError = ENOSPC});
            tick();
            tick();
        }
        EXPECT_EQ(alerts(), (std::vector<std::string>{toldRefusal(EPERM), toldRefusal(ENOSPC)}));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{logged(EPERM), logged(ENOSPC)}));
        // Written at last; the same refusal later is news again.
        tick();
        EXPECT_FALSE(diskette->IsModified());
        const std::string savedAtLast = Format(LocalizedFormat("DiskChangesSavedAtLastLine"), path.string());
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{logged(EPERM), logged(ENOSPC), savedAtLast}));
        change();
        {
            FailingDisk disk({.renameError = EPERM});
            tick();
            // A question's write-back and the choice's after it (an eject asked and
            // cancelled, a close's) meet the same refusal.
            const QNBDiskette::QuestionOpen asking;
            EXPECT_FALSE(diskette->Flush(false));
            EXPECT_FALSE(diskette->Flush(true));
        }
        EXPECT_EQ(alerts().size(), 3u);
        EXPECT_EQ(alerts().back(), toldRefusal(EPERM));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{logged(EPERM), logged(ENOSPC), savedAtLast, logged(EPERM)}));

        // The image's folder deleted: nothing is where the diskette came from.
        fs::remove_all(folder);
        log.Clear();
        tick();
        tick();
        const KXException moved("QNBDiskette", QNBDiskette::kImageMoved, path.c_str());
        EXPECT_EQ(alerts().size(), 4u);
        EXPECT_EQ(alerts().back(),
                  quenby::test::KeptInDriveAlert(LocalizedTextForException(moved), "DisketteMovedChangesKept"));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{LocalizedTextForException(moved)});
        // The diskette goes with its changes: they are given up.
        diskette.reset();
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{LocalizedTextForException(moved),
                                                         Format(LocalizedFormat("DiskChangesGivenUpLine"),
                                                                LocalizedTextForException(moved))}));
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find("QNB"), std::string::npos) << line;
    }
    ApplicationServices::Install(nullptr);
}

namespace {

// The machine writing on while the write-back writes the image: each new file the
// write-back makes comes after the machine wrote track 0 again, so many times.
class MachineWritesMeanwhile final : public IFileSystemCalls {
public:
    MachineWritesMeanwhile(std::function<void()> write, int times) : mWrite(std::move(write)), mTimes(times)
    {
        FileSystemCalls::Install(this);
    }
    ~MachineWritesMeanwhile() override { FileSystemCalls::Install(nullptr); }
    int CreateUnique(char* pathTemplate, int flags) override
    {
        if (mTimes > 0) {
            --mTimes;
            mWrite();
        }
        return IFileSystemCalls::CreateUnique(pathTemplate, flags);
    }

private:
    std::function<void()> mWrite;
    int mTimes;
};

} // namespace

// A write-back that takes many saves to catch up with a machine writing meanwhile (a COPYA),
// each leaving a sector it cannot take, leaves one line: its last save's.
TEST_F(NibbleDisketteTest, AWriteBackThatCatchesUpWithTheMachineLeavesOneLine)
{
    const fs::path path = WriteFile("catching-up.dsk", std::vector<uint8_t>(143360, 0));
    auto diskette = CreateDisketteForURL(lock, document, path.string());
    // Track 1, physical sector 6: one nibble of its data field changed.
    WriteNibbleLocked(*diskette, 2, 99 + 389 * 6 + 21 + 50, 0x97);
    uint8_t fill = 1;
    SystemLogLines log;
    {
        MachineWritesMeanwhile machine([&] { RewriteTrackZero(*this, *diskette, fill++); }, 30);
        EXPECT_TRUE(diskette->Flush(false));
    }
    EXPECT_EQ(fill, 31) << "the write-back saved 31 times";
    EXPECT_EQ(ReadAll(path)[0], 30);
    ASSERT_TRUE(diskette->UnsavedChangesText());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{*diskette->UnsavedChangesText()});
}

TEST_F(NibbleDisketteTest, WriteProtectedDisketteNeverWritesAndStopsItsTimer)
{
    fs::path path = WriteFile("protected.dsk", std::vector<uint8_t>(4096, 7));
    ASSERT_TRUE(PlatformFiles::SetImmutable(path.string(), true));
    auto bytes = ReadAll(path);
    {
        QNBNibbleDiskette diskette(lock, document, path.string());
        EXPECT_TRUE(diskette.IsWriteProtected());
        WriteNibbleLocked(diskette, 0, 200, 0x96);
        EXPECT_FALSE(diskette.IsModified());
        diskette.SetModifiedAndFlush(false);
        EXPECT_FALSE(diskette.IsModified());
        scheduler.Advance(30s);
        EXPECT_EQ(scheduler.ScheduledCount(), 0u);
    }
    EXPECT_EQ(ReadAll(path), bytes);
    PlatformFiles::SetImmutable(path.string(), false);
}

TEST_F(NibbleDisketteTest, StorageDisketteHandsItsTracksToTheStorage)
{
    auto storage = std::make_unique<SlowStorage>();
    SlowStorage* raw = storage.get();
    auto diskette = CreateDisketteForStorage(lock, document, std::move(storage));
    int kind = 0;
    EXPECT_EQ(diskette->GetLocation(kind), "/somewhere");
    EXPECT_EQ(kind, 2);
    EXPECT_TRUE(diskette->IsFolderDiskette());
    EXPECT_EQ(diskette->GetName(), "folder");
    WriteNibbleLocked(*diskette, 0, 0, 0xD5);
    EXPECT_TRUE(diskette->Flush(false));
    EXPECT_EQ(raw->saves, 1);
    EXPECT_EQ(raw->last.size(), 100u);
    EXPECT_EQ(raw->depthDuringSave, 0);
    EXPECT_EQ(diskette->UnsavedChangesText(), std::nullopt);
    // Sectors the folder could not take are named with the folder, and whether it wrote
    // the rest.
    raw->unread = {{6, 3, SectorFault::kDataDamaged}};
    const std::string list = Format(LocalizedFormat("DisketteSectorDataDamaged"), 3, 3);
    for (bool stopped : {false, true}) {
        raw->stopped = stopped;
        diskette->StopRotation(0);
        diskette->SetModifiedAndFlush(false);
        EXPECT_EQ(diskette->UnsavedChangesText(),
                  Format(LocalizedFormat(stopped ? "DisketteFolderNotWritten" : "DisketteFolderUnreadSectors"),
                         "/somewhere", list));
    }
}

class NibbleDisketteThreads : public NibbleDisketteTest {};

TEST_F(NibbleDisketteThreads, AFlushWaitsForTheOneOnItsWayAndThenDecides)
{
    // The second flush comes from an ejection: it may report a failure only when one
    // happened, and takes over when the save it waited for failed.
    for (bool firstFails : {false, true}) {
        auto storage = std::make_unique<SlowStorage>();
        SlowStorage* raw = storage.get();
        raw->failFirst = firstFails;
        // Held here too: the storage outlives the ejected diskette for the checks below.
        auto wrapper = QNBDisketteStorageWrapper::wrapperWithDisketteStorage(std::move(storage));
        auto diskette = CreateDisketteForStorageWrapper(lock, document, wrapper);
        QNBDiskette* flushed = diskette.get();
        QNBDiskDrive drive(lock, document, 1);
        drive.InsertDiskette(diskette, true);
        WriteNibbleLocked(*flushed, 0, 0, 0xD5);
        raw->hold = true;
        std::thread first([&] {
            try {
                flushed->Flush(false);
            } catch (const KXException&) {
            }
        });
        {
            std::unique_lock wait(raw->mutex);
            raw->changed.wait(wait, [&] { return raw->entered; });
        }
        // A write while the first save runs, then the ejection.
        WriteNibbleLocked(*flushed, 0, 1, 0x96);
        std::atomic<bool> ejected{false};
        std::thread eject([&] {
            EXPECT_NO_THROW(drive.EjectDiskette(true));
            ejected = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(ejected) << "the ejection waits for the save on its way";
        {
            std::lock_guard release(raw->mutex);
            raw->hold = false;
        }
        raw->changed.notify_all();
        first.join();
        eject.join();
        EXPECT_FALSE(drive.HasDiskette());
        // Saved: by the first flush twice (the write came during its save), then by the
        // ejection's final save; or, when the first failed, by the ejection alone.
        EXPECT_EQ(raw->saves, firstFails ? 1 : 3);
        EXPECT_EQ(raw->last[0][0], 0xD5);
        EXPECT_EQ(raw->last[0][1], 0x96);
    }
}

TEST_F(NibbleDisketteTest, ExtensionsAndTypesOfTheFormats)
{
    EXPECT_TRUE(QNBDiskette::ExtensionMatchesImageFormat("DO", 1));
    EXPECT_FALSE(QNBDiskette::ExtensionMatchesImageFormat("do", 4));
    EXPECT_FALSE(QNBDiskette::ExtensionMatchesImageFormat("woz", 0));
    uint32_t type = 7;
    EXPECT_EQ(QNBDiskette::ExtensionAndHFSTypeForImageFormat(4, type), "po");
    EXPECT_EQ(type, FourCharCode("DISK"));
    type = 7;
    EXPECT_EQ(QNBDiskette::ExtensionAndHFSTypeForImageFormat(6, type), "");
    EXPECT_EQ(type, 7u);
    EXPECT_TRUE(IsWozURL("a/b.WOZ"));
    EXPECT_FALSE(IsWozURL("a/b.woz.gz"));
}

TEST_F(NibbleDisketteTest, AWriteBackThatFailsLeavesTheImageWholeTellsTheLogAndTriesAgain)
{
    const std::vector<uint8_t> sectors(kFourTracks, 0);
    const TrackCollectionType tracks = FourEmptyTracks();
    struct Kind {
        std::string name;
        std::vector<uint8_t> image;
        int tracksWritten;   // past the image's end the image grows
    };
    const Kind kinds[] = {
        {"disk.dsk", sectors, 1},
        {"disk.do", sectors, 1},
        {"disk.po", sectors, 1},
        {"disk.nib", NibbleImageCodec::WriteNibImage(tracks), 1},
        {"disk.qnt", NibbleImageCodec::WriteQntImage(tracks), 1},
        {"short.dsk", std::vector<uint8_t>(4096, 0), 2},
    };
    struct Fault {
        const char* what;
        DiskFaults faults;
        // The folder takes no new file: a plain image that keeps its length is rewritten in place.
        bool refused;
        // The host's reason in the log line: the new file's, and the rewrite in place's
        // where a plain image that keeps its length is rewritten so (0: never).
        int reason;
        int inPlaceReason;
    };
    const Fault faults[] = {
        {"no room for a new file", {.createError = ENOSPC}, false, ENOSPC, 0},
        {"ENOSPC part-way through the new file", {.spaceLeft = 1024}, false, ENOSPC, 0},
        {"EIO part-way", {.failingFrom = 1024}, false, EIO, 0},
        {"a failed rename", {.renameError = EIO}, false, EIO, 0},
        {"a failed fsync", {.syncError = EIO}, false, EIO, 0},
        {"a folder that refuses new files (EACCES)", {.createError = EACCES}, true, EACCES, 0},
        {"a folder that refuses new files (EPERM)", {.createError = EPERM}, true, EPERM, 0},
        {"a folder that refuses new files (EROFS)", {.createError = EROFS}, true, EROFS, 0},
        {"a folder that refuses new files, EIO part-way", {.createError = EACCES, .failingFrom = 1024}, false, EACCES,
         EIO},
    };
    const auto change = [&](QNBDiskette& diskette, const Kind& kind) {
        // Random sector contents: a compressed image grows.
        for (int track = 0; track < kind.tracksWritten; ++track)
            RewriteTrack(*this, diskette, track, quenby::test::RandomBytes(4096, unsigned(track + 1)));
    };
    RecordingApplication application;
    ApplicationServices::Install(&application);
    int folders = 0;
    for (const Kind& kind : kinds) {
        for (bool compressed : {false, true}) {
            const std::string name = compressed ? kind.name + ".gz" : kind.name;
            const std::vector<uint8_t> file = compressed ? *NibbleImageCodec::Gzip(kind.image, kind.name) : kind.image;
            // What the change makes of the image on a disk that works.
            const fs::path healthy = quenby::test::TestTempDir() / "healthy";
            fs::create_directories(healthy);
            quenby::test::WriteAll(healthy / name, file);
            {
                auto diskette = CreateDisketteForURL(lock, document, (healthy / name).string());
                change(*diskette, kind);
                ASSERT_TRUE(diskette->Flush(false)) << name;
            }
            const std::vector<uint8_t> changed = ImageContents(healthy / name);
            ASSERT_FALSE(changed.empty()) << name;
            ASSERT_NE(changed, kind.image) << name;
            fs::remove_all(healthy);

            for (const Fault& fault : faults) {
                const std::string label = name + ", " + fault.what;
                const fs::path folder = quenby::test::TestTempDir() / ("faults-" + std::to_string(++folders));
                fs::create_directories(folder);
                const fs::path path = folder / name;
                quenby::test::WriteAll(path, file);
                auto diskette = CreateDisketteForURL(lock, document, path.string());
                change(*diskette, kind);
                application.ClearEvents();
                quenby::test::SystemLogLines log;
                {
                    FailingDisk disk(fault.faults);
                    scheduler.Advance(30s);
                    scheduler.Advance(30s);
                }
                const bool written = fault.refused && !compressed && kind.tracksWritten == 1;
                if (written) {
                    EXPECT_EQ(ImageContents(path), changed) << label;
                    EXPECT_FALSE(diskette->IsModified()) << label;
                    EXPECT_TRUE(log.Lines().empty()) << label;
                    EXPECT_TRUE(application.Events().empty()) << label;
                } else {
                    EXPECT_EQ(ReadAll(path), file) << label << ": the image is the old one byte for byte";
                    EXPECT_TRUE(diskette->IsModified()) << label << ": the changes stay in the drive";
                    const bool inPlace = fault.inPlaceReason != 0 && !compressed && kind.tracksWritten == 1;
                    const int reason = inPlace ? fault.inPlaceReason : fault.reason;
                    EXPECT_EQ(log.Lines(),
                              std::vector<std::string>{quenby::test::RefusedWriteBackLine(path.string(), reason)})
                        << label << ": as the failure begins, not at each attempt";
                    // Told at the first tick, over the machine's window, and not again.
                    EXPECT_EQ(application.Events(), std::vector<std::string>{RefusedWriteBackAlert(path, reason)})
                        << label;
                    EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()}) << label;
                }
                if (compressed) {
                    EXPECT_TRUE(GzipTestPasses(path)) << label;
                }
                EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0) << label;

                // The failure over, the next write-back writes the whole new image, and the
                // log says the failure ended.
                log.Clear();
                scheduler.Advance(30s);
                EXPECT_FALSE(diskette->IsModified()) << label;
                EXPECT_EQ(ImageContents(path), changed) << label;
                if (!written) {
                    EXPECT_EQ(log.Lines(), std::vector<std::string>{Format(
                                               LocalizedFormat("DiskChangesSavedAtLastLine"), path.string())})
                        << label;
                }
                if (compressed) {
                    EXPECT_TRUE(GzipTestPasses(path)) << label;
                }
                diskette.reset();
                fs::remove_all(folder);
            }
        }
    }
    ApplicationServices::Install(nullptr);
}

TEST_F(NibbleDisketteTest, ARewriteInPlaceCutShortWithoutItsOldBytesIsToldAtOnceAndWrittenWholeLater)
{
    const TrackCollectionType tracks = FourEmptyTracks();
    // Each format as its write-back makes it of the tracks.
    const auto imageOf = [](const std::string& name, const TrackCollectionType& from) {
        if (name.ends_with(".nib"))
            return NibbleImageCodec::WriteNibImage(from);
        if (name.ends_with(".qnt"))
            return NibbleImageCodec::WriteQntImage(from);
        return NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, from);
    };
    const struct {
        std::string name;
    } kinds[] = {{"disk.dsk"}, {"disk.nib"}, {"disk.qnt"}};
    // Every fault comes in a folder that takes no new file: the image is rewritten in place.
    const struct {
        const char* what;
        DiskFaults faults;
        bool damaged;         // the old bytes could not all be put back
        size_t newBytesKept;  // of the new image, at the file's start
    } faults[] = {
        {"EIO part-way, the old bytes put back", {.createError = EACCES, .failingFrom = 1024}, false, 0},
        {"a disk that dies part-way", {.createError = EACCES, .dyingAfter = 1024}, true, 1024},
        {"a disk that dies at once", {.createError = EACCES, .dyingAfter = 0}, false, 0},
        {"every fsync failing", {.createError = EACCES, .syncError = EIO}, true, 0},
    };
    RecordingApplication application;
    ApplicationServices::Install(&application);
    int folders = 0;
    for (const auto& kind : kinds) {
        for (const auto& fault : faults) {
            const std::string label = kind.name + ", " + fault.what;
            const fs::path folder = quenby::test::TestTempDir() / ("damage-" + std::to_string(++folders));
            fs::create_directories(folder);
            const fs::path path = folder / kind.name;
            const std::vector<uint8_t> image = imageOf(kind.name, tracks);
            quenby::test::WriteAll(path, image);
            auto diskette = CreateDisketteForURL(lock, document, path.string());
            RewriteTrack(*this, *diskette, 0, quenby::test::RandomBytes(4096, 1));
            // What the change makes of the image, from the diskette's own tracks.
            TrackCollectionType changedTracks(NibbleImageCodec::kImageTrackEntries);
            for (uint32_t entry = 0; entry < changedTracks.size(); ++entry)
                changedTracks[entry] = diskette->GetTrackDataNoCopy(entry) && entry % 2 == 0
                                           ? *diskette->GetTrackDataNoCopy(entry)
                                           : NibbleTrack();
            const std::vector<uint8_t> changed = imageOf(kind.name, changedTracks);
            ASSERT_EQ(changed.size(), image.size()) << label;
            ASSERT_NE(changed, image) << label;
            application.ClearEvents();
            SystemLogLines log;
            {
                FailingDisk disk(fault.faults);
                scheduler.Advance(30s);
                scheduler.Advance(30s);
                // The image and the host's reason: every write the failing disk refuses is an EIO.
                const std::string line =
                    fault.damaged ? Format(LocalizedFormat("DiskFileDamaged"), path.string(), LocalizedFileErrorText(EIO))
                                  : quenby::test::RefusedWriteBackLine(path.string(), EIO);
                EXPECT_EQ(log.Lines(), std::vector<std::string>{line}) << label;
                // Told at once, and once.
                if (fault.damaged) {
                    const std::string alert = quenby::test::KeptInDriveAlert(
                        LocalizedTextForException(KXException("QNBDiskette", QNBDiskette::kImageDamaged, path.c_str())),
                        "DamagedFileKept");
                    EXPECT_EQ(application.Events(), std::vector<std::string>{alert}) << label;
                    // An ejection or a close hears of it too.
                    EXPECT_EQ(CodeOf([&] { diskette->Flush(true); }), QNBDiskette::kImageDamaged) << label;
                } else {
                    EXPECT_EQ(application.Events(), std::vector<std::string>{RefusedWriteBackAlert(path, EIO)})
                        << label;
                }
            }
            EXPECT_TRUE(diskette->IsModified()) << label;
            std::vector<uint8_t> expected = image;
            std::copy_n(changed.begin(), fault.newBytesKept, expected.begin());
            if (fault.faults.syncError == 0) {
                EXPECT_EQ(ReadAll(path), expected) << label;
            }

            // The disk well again, the next tick writes the whole new image.
            scheduler.Advance(30s);
            EXPECT_FALSE(diskette->IsModified()) << label;
            EXPECT_EQ(ReadAll(path), changed) << label;
            EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0) << label;
            // Damaged again after that, the user hears of it again.
            if (fault.damaged) {
                application.ClearEvents();
                RewriteTrack(*this, *diskette, 0, quenby::test::RandomBytes(4096, 2));
                {
                    FailingDisk disk(fault.faults);
                    scheduler.Advance(30s);
                }
                EXPECT_EQ(application.Events().size(), 1u) << label;
                scheduler.Advance(30s);
                EXPECT_FALSE(diskette->IsModified()) << label;
            }
            diskette.reset();
            fs::remove_all(folder);
        }
    }
    ApplicationServices::Install(nullptr);
}

TEST_F(NibbleDisketteTest, ACompressedImageOnAFullFileSystemStaysWholeUntilThereIsRoom)
{
    const fs::path top = quenby::test::TestTempDir() / "small-volume";
    fs::create_directories(top);
    const std::vector<uint8_t> sectors(143360, 0);
    const std::vector<uint8_t> packed = *NibbleImageCodec::Gzip(sectors, "disk.dsk");
    const auto newTrack = [](int track) { return quenby::test::RandomBytes(4096, unsigned(track + 1)); };
    // What the child finds, as its exit status.
    const auto run = [&]() -> int {
        const fs::path path = top / "disk.dsk.gz";
        quenby::test::WriteAll(path, packed);
        // Filled up, then one page given back: room for a little, not for the new image.
        const fs::path filler = top / "filler";
        {
            std::ofstream out(filler, std::ios::binary);
            const std::vector<char> block(4096, 'f');
            while (out.write(block.data(), long(block.size())) && out.flush()) {
            }
        }
        fs::resize_file(filler, fs::file_size(filler) / 4096 * 4096 - 4096);
        auto diskette = CreateDisketteForURL(lock, document, path.string());
        for (int track = 0; track < 3; ++track)
            RewriteTrack(*this, *diskette, track, newTrack(track));
        scheduler.Advance(30s);
        if (ReadAll(path) != packed)
            return 1;
        if (!GzipTestPasses(path))
            return 2;
        if (!diskette->IsModified())
            return 3;
        fs::remove(filler);
        scheduler.Advance(30s);
        if (diskette->IsModified() || !GzipTestPasses(path))
            return 4;
        const std::vector<uint8_t> image = ImageContents(path);
        if (image.size() != sectors.size())
            return 5;
        for (int track = 0; track < 3; ++track)
            if (!std::equal(image.begin() + track * 4096, image.begin() + (track + 1) * 4096, newTrack(track).begin()))
                return 5;
        return 0;
    };
    // In a child with a mount namespace of its own: the test mounts a small file system
    // without touching the machine's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("quenby-test", top.c_str(), "tmpfs", 0, "size=300k,mode=0755") != 0)
            _exit(200);
        try {
            _exit(run());
        } catch (...) {
            _exit(6);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200)
        GTEST_SKIP() << "this machine lets the test mount no file system of its own (no CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the image changed on a full disk, 2: it is no whole gzip stream, "
                                         "3: the changes were dropped, 4-5: the write-back once there was room, "
                                         "6: an exception";
}
