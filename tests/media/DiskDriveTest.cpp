#include "media/QNBDiskDrive.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBBitStreamDiskette.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBFolderDisketteStorage.h"
#include "media/QNBDiskette.h"
#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/QNBDOSVolume.h"
#include "media/core/TrackNibblizer.h"
#include "media/core/WozDiskImage.h"
#include "platform/EmergencyEnd.h"
#include "platform/LocalizedStrings.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/DisketteTracks.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

namespace fs = std::filesystem;

// Counts allocations of this test binary while a test asks for it.
static std::atomic<bool> gCountAllocations{false};
static std::atomic<long> gAllocations{0};

void* operator new(size_t size)
{
    if (gCountAllocations.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// std::stable_sort and others take their buffers through the nothrow form.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

fs::path WriteImage(const std::string& name, size_t size, uint8_t fill = 0)
{
    fs::path path = quenby::test::TestTempDir() / name;
    std::vector<char> data(size, char(fill));
    std::ofstream(path, std::ios::binary).write(data.data(), long(data.size()));
    return path;
}

class DiskDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlushSchedulers::Install(&scheduler);
        MainThreadExecutors::Install(&executor);
        ApplicationServices::Install(&application);
        observer = NotificationCenter::Default().AddObserver("QNB_DD_DiskNotification", nullptr, [this](const Notification& n) {
            disk.push_back(n.userInfo);
        });
        motorObserver = NotificationCenter::Default().AddObserver("QNB_DD_MotorNotification", nullptr,
                                                                  [this](const Notification& n) { motor.push_back(n.userInfo); });
    }
    void TearDown() override
    {
        NotificationCenter::Default().RemoveObserver(observer);
        NotificationCenter::Default().RemoveObserver(motorObserver);
        ApplicationServices::Install(nullptr);
        MainThreadExecutors::Install(nullptr);
        FlushSchedulers::Install(nullptr);
    }
    void Insert(QNBDiskDrive& drive, const fs::path& path)
    {
        auto diskette = CreateDisketteForURL(lock, document, path.string());
        drive.InsertDiskette(diskette, false);
        ASSERT_FALSE(diskette);
    }

    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    RecordingApplication application;
    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    uint64_t observer = 0, motorObserver = 0;
    std::vector<QVariantMap> disk, motor;
};

// A host folder holding a program HELLO, emptied first, mounted as a DOS 3.3 diskette.
std::unique_ptr<QNBDiskette> FolderDiskette(IMachineLock& lock, const std::shared_ptr<RecordingDocument>& document,
                                            const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "HELLO", std::ios::binary) << "10 PRINT 1";
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    std::unique_ptr<QNBDiskette> diskette =
        CreateDisketteForStorage(lock, document, std::make_unique<QNBFolderDisketteStorage>(*mapping));
    EXPECT_TRUE(QNBDOSFolderRegistry::Default().registerMountedDOSFolder(folder.string()));
    return diskette;
}

// DOS saves a text file NEW on the diskette in the drive: every track of the volume as it
// then stands, a folder's volume as its diskette holds it, or an image formatted anew.
void SaveANewFile(IMachineLock& lock, QNBDiskDrive& drive)
{
    const bool folderDiskette = drive.GetDiskette()->IsFolderDiskette();
    const uint32_t trackCount = folderDiskette ? QNBFolderDisketteStorage::kTracks : 35;
    std::vector<uint8_t> volumeImage;
    if (folderDiskette) {
        TrackCollectionType tracks;
        for (uint32_t halfTrack = 0; halfTrack < 100; ++halfTrack)
            tracks.push_back(drive.GetDiskette()->GetTrackData(halfTrack).value_or(NibbleTrack()));
        ASSERT_TRUE(DenibblizeTracks(tracks, volumeImage, 1, true));
        volumeImage.resize(size_t(trackCount) * 4096);
    } else {
        QNBDOSVolume formatted(35, 16);
        volumeImage.assign(formatted.GetImage().begin(), formatted.GetImage().end());
    }
    QNBDOSVolume volume(volumeImage, false, trackCount, 16);
    ASSERT_EQ(volume.AddFile("NEW", {0xC8, 0xC9, 0x8D}, 'T', false), 0);
    for (uint32_t track = 0; track < trackCount; ++track)
        quenby::test::RewriteTrack(lock, *drive.GetDiskette(), int(track), volume.GetTrackData(track));
}

}  // namespace

TEST_F(DiskDriveTest, HeadStepsAndHeadStopSounds)
{
    QNBDiskDrive drive(lock, document, 1);
    Insert(drive, WriteImage("head.dsk", 143360));
    uint64_t cycle = 100000;
    for (int i = 0; i < 12; ++i)
        drive.StepDown(cycle += 1000);
    EXPECT_EQ(drive.GetHead(), 0u);
    executor.RunPending();
    application.ClearEvents();
    // Within 18000 cycles of the previous step: an I/O error's recalibration.
    drive.StepDown(cycle += 18000);
    executor.RunPending();
    EXPECT_EQ(application.Events(), (std::vector<std::string>{"stop Move arm.aiff", "repeat I-O Error.raw"}));
    drive.StepDown(cycle += 100);  // while it plays: one more bump only
    executor.RunPending();
    EXPECT_EQ(application.Events().size(), 2u);
    // The head sound repeats once per unit of bumps, then ends.
    ISoundRepeaterOwner* owner = &drive;
    ISoundRepeater* head = application.repeaters[0];
    EXPECT_TRUE(owner->ShouldRepeatSound(head));   // 9 -> 1
    EXPECT_TRUE(owner->ShouldRepeatSound(head));   // 1 -> -7
    EXPECT_FALSE(owner->ShouldRepeatSound(head));
    application.ClearEvents();
    drive.StepDown(cycle += 18001);
    executor.RunPending();
    EXPECT_EQ(application.Events(), (std::vector<std::string>{"repeat Boot.raw"}));

    for (int i = 0; i < 120; ++i)
        drive.StepUp(cycle += 100);
    EXPECT_EQ(drive.GetHead(), 99u);
}

TEST_F(DiskDriveTest, RotationFollowsTheCycles)
{
    QNBDiskDrive drive(lock, document, 1);
    uint64_t before = drive.GetPosition();
    drive.ReadNibble(10);
    EXPECT_EQ(drive.GetPosition(), before);  // empty drive: random bytes, no motion
    Insert(drive, WriteImage("spin.dsk", 143360));
    drive.ReadNibble(1000);
    uint64_t start = drive.GetPosition();
    drive.AdvanceTo(1000 + 320);
    EXPECT_EQ(drive.GetPosition(), start + 10);
    drive.AdvanceTo(1000 + 320 + 31);
    EXPECT_EQ(drive.GetPosition(), start + 10);
    drive.AdvanceTo(1000 + 320 + 31 + 31);
    EXPECT_EQ(drive.GetPosition(), start + 10);
    drive.AdvanceTo(5);  // before the last access: nothing
    EXPECT_EQ(drive.GetPosition(), start + 10);
}

TEST_F(DiskDriveTest, ReadsTheNibblizedTrackWithoutAllocating)
{
    QNBDiskDrive drive(lock, document, 1);
    Insert(drive, WriteImage("read.dsk", 143360, 0x55));
    for (int i = 0; i < 12; ++i)
        drive.StepDown(i * 100000);
    drive.AdvanceTo(10000000);
    // Find an address prologue within one track turn.
    uint64_t cycle = 10000000;
    // The first access after the seek stops the arm sound (one posted task); after that
    // the path must not allocate.
    drive.ReadNibble(cycle += 20000);
    gAllocations = 0;
    gCountAllocations = true;
    int prologues = 0;
    uint8_t previous[2] = {};
    for (int i = 0; i < 2 * 6304; ++i) {
        uint8_t value = drive.ReadNibble(cycle += 32);
        if (previous[0] == 0xD5 && previous[1] == 0xAA && value == 0x96)
            ++prologues;
        previous[0] = previous[1];
        previous[1] = value;
        drive.AdvanceTo(cycle);
    }
    gCountAllocations = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(prologues, 32);
}

TEST_F(DiskDriveTest, InsertEjectAndMotorNotify)
{
    {
        QNBDiskDrive drive(lock, document, 2);
        drive.EjectDiskette(false);
        EXPECT_TRUE(disk.empty());
        Insert(drive, WriteImage("notify.dsk", 143360));
        auto second = CreateDisketteForURL(lock, document, WriteImage("second.dsk", 4096).string());
        drive.InsertDiskette(second, true);
        EXPECT_TRUE(second);  // the caller keeps it
        ASSERT_EQ(disk.size(), 1u);
        EXPECT_EQ(disk[0].value("Reason").toInt(), 1);
        EXPECT_EQ(disk[0].value("DriveNo").toInt(), 2);
        EXPECT_EQ(disk[0].value("DiskType").toInt(), 2);
        EXPECT_TRUE(disk[0].value("LidClosed").toBool());
        drive.MotorOn(10);
        EXPECT_TRUE(drive.IsMotorOn());
        drive.MotorOff(20);
        ASSERT_EQ(motor.size(), 2u);
        EXPECT_TRUE(motor[0].value("LightOn").toBool());
        EXPECT_EQ(motor[1].value("Reason").toInt(), 2);
        EXPECT_FALSE(motor[1].contains("LightOn"));
        drive.EjectDiskette(false);
        EXPECT_FALSE(drive.HasDiskette());
        ASSERT_EQ(disk.size(), 2u);
        EXPECT_EQ(disk[1].value("Reason").toInt(), 2);
        executor.RunPending();
        auto events = application.Events();
        EXPECT_NE(std::find(events.begin(), events.end(), "play Disk Insertion.aiff"), events.end());
        EXPECT_NE(std::find(events.begin(), events.end(), "play Disk Removal.aiff"), events.end());
    }
}

TEST_F(DiskDriveTest, EjectWithUnsavableChangesIsRefusedAndKeepsThem)
{
    QNBDiskDrive drive(lock, document, 1);
    fs::path path = WriteImage("unsavable.dsk", 4096, 3);
    Insert(drive, path);
    // Track 0 overwritten with a format of a program's own: none of its sectors reads back.
    drive.AdvanceTo(0);
    for (int i = 0; i < 12; ++i)
        drive.StepDown(i);
    {
        MachineLockGuard guard(lock);
        for (int i = 0; i < 6304; ++i)
            drive.WriteNibble(0x96, 1000 + i);
    }
    // Refused, and the one question says which image, which track, and why.
    const std::string unsaved =
        Format(LocalizedFormat("DisketteUnreadSectors"), path.string(), Format(LocalizedFormat("DisketteTrackUnread"), 0)) +
        " " + LocalizedText("DisketteUnreadWhileWriting");
    try {
        drive.EjectDiskette(false);
        ADD_FAILURE() << "ejected";
    } catch (const KXException& error) {
        EXPECT_EQ(error.GetCode(), QNBDiskette::kUnsavedChanges);
        EXPECT_EQ(LocalizedTextForException(error), unsaved);
    }
    EXPECT_TRUE(drive.HasDiskette());
    // The restore of a state naming another image is refused too.
    QNBDiskDrive other(lock, document, 2);
    fs::path elsewhere = WriteImage("elsewhere.dsk", 4096);
    Insert(other, elsewhere);
    AIIStream state;
    other.Serialize(state);
    other.EjectDiskette(true);
    auto restoreBytes = state.GetContents();
    AIIStream restore(restoreBytes.data(), int(restoreBytes.size()));
    EXPECT_THROW(drive.Deserialize(restore), KXException);
    EXPECT_TRUE(drive.HasDiskette());
    int kind = 0;
    EXPECT_EQ(drive.GetDisketteLocation(kind), path.string());
}

// A machine state carries what the image file cannot hold, and brings the diskette back as
// it stood: a sector image's tracks nibble for nibble (a sector half-written included, so
// that the write goes on where it stopped), a WOZ diskette's rotation to the bit.
TEST_F(DiskDriveTest, MachineStateBringsTheDisketteBackAsItStood)
{
    // Physical sector 3 of track 0: its data field half-written with other bytes.
    const auto halfWrite = [this](QNBDiskDrive& drive, uint64_t& cycle) {
        std::vector<uint8_t> field(5, 0xFF);
        const std::vector<uint8_t> sector(256, 0x42);
        AppendDataField(field, sector.data());
        drive.AdvanceTo(cycle += 32 * (99 + 389 * 3 + 14 + 3));
        MachineLockGuard guard(lock);
        for (size_t i = 0; i < 5 + 175; ++i)
            drive.WriteNibble(field[i], cycle += 32);
    };
    for (const char* name : {"state.dsk", "state.woz"}) {
        const bool woz = std::string(name).ends_with(".woz");
        const fs::path path = quenby::test::TestTempDir() / name;
        std::vector<uint8_t> state;
        TrackCollectionType tracks;
        uint64_t cycle = 100000;
        uint32_t bits = 0;
        {
            QNBDiskDrive drive(lock, document, 1);
            std::unique_ptr<QNBDiskette> diskette =
                woz ? CreateBlankDiskette(lock, document, path.string(), QNBDiskette::kFormatWOZ)
                    : CreateDisketteForURL(lock, document, WriteImage(name, 143360).string());
            drive.InsertDiskette(diskette, true);
            for (int i = 0; i < 12; ++i)
                drive.StepDown(cycle += 1000);
            drive.MotorOn(cycle += 1000);
            if (woz) {
                for (int i = 0; i < 64; ++i, cycle += 32)
                    drive.WriteBits(cycle, cycle + 32, uint8_t(0x96 + i));
            } else {
                drive.AdvanceTo(cycle);
                halfWrite(drive, cycle);
            }
            AIIStream stream;
            {
                MachineLockGuard guard(lock);
                drive.Serialize(stream);
            }
            state = stream.GetContents();
            for (uint32_t halfTrack = 0; halfTrack < 82; ++halfTrack)
                tracks.push_back(drive.GetDiskette()->GetTrackData(halfTrack).value_or(NibbleTrack()));
            // What the head meets next on a WOZ diskette: the bits written 48 bytes ago.
            int32_t count = 0;
            bool overflow = false;
            bits = drive.ReadBits(cycle - 32 * 48, cycle - 32 * 47, 32, count, overflow);
            drive.EjectDisketteDiscardingChanges(true);
        }
        QNBDiskDrive restored(lock, document, 1);
        AIIStream stream(state.data(), int(state.size()));
        restored.Deserialize(stream);
        ASSERT_TRUE(restored.HasDiskette()) << name;
        EXPECT_EQ(restored.GetHead(), 0u) << name;
        if (woz) {
            int32_t count = 0;
            bool overflow = false;
            EXPECT_EQ(restored.ReadBits(cycle - 32 * 48, cycle - 32 * 47, 32, count, overflow), bits) << name;
            EXPECT_EQ(count, 8) << name;
            continue;
        }
        for (uint32_t halfTrack = 0; halfTrack < 82; ++halfTrack)
            EXPECT_EQ(restored.GetDiskette()->GetTrackData(halfTrack).value_or(NibbleTrack()), tracks[halfTrack])
                << name << ", half-track " << halfTrack;
        EXPECT_TRUE(restored.GetDiskette()->IsModified()) << name << ": the image does not hold them yet";
    }
}

TEST_F(DiskDriveTest, MachineStateRestoresTheImageAndKeepsTheDiskWhenNoneWasSaved)
{
    fs::path path = WriteImage("state.dsk", 143360);
    AIIStream withDisk, withoutDisk;
    {
        QNBDiskDrive drive(lock, document, 1);
        drive.Serialize(withoutDisk);
        Insert(drive, path);
        drive.StepUp(100);
        drive.Serialize(withDisk);
    }
    QNBDiskDrive drive(lock, document, 1);
    auto aBytes = withDisk.GetContents();
    AIIStream a(aBytes.data(), int(aBytes.size()));
    drive.Deserialize(a);
    EXPECT_EQ(drive.GetHead(), 13u);
    EXPECT_EQ(drive.GetDisketteName(), "state");
    auto bBytes = withoutDisk.GetContents();
    AIIStream b(bBytes.data(), int(bBytes.size()));
    drive.Deserialize(b);
    EXPECT_TRUE(drive.HasDiskette());
    EXPECT_EQ(drive.GetHead(), 12u);

    // A state of an earlier version: a flag for an image, its path and the tracks it carries.
    AIIStream second;
    second.WriteInt32(2);
    second.WriteInt32(20);
    second.WriteBool(false);
    second.WriteInt64(0);
    second.WriteInt64(0);
    second.WriteBool(true);
    second.WriteString(WriteImage("second.dsk", 143360).string());
    second.WriteInt32(0);
    auto cBytes = second.GetContents();
    AIIStream c(cBytes.data(), int(cBytes.size()));
    drive.Deserialize(c);
    EXPECT_EQ(c.GetRemaining(), 0);
    EXPECT_EQ(drive.GetHead(), 20u);
    EXPECT_EQ(drive.GetDisketteName(), "second");
}

// A host folder mounted as a DOS 3.3 diskette comes back into its drive with the tracks
// the state carries, not with a diskette built again from the folder (whose files would
// stand elsewhere than DOS left them); one that refuses writes now comes back
// write-protected. A folder that cannot come back leaves the drive empty, and the user is
// told which folder and why.
TEST_F(DiskDriveTest, MachineStateBringsAFolderDisketteBackOrSaysWhyNot)
{
    const fs::path folder = quenby::test::TestTempDir() / "statefolder";
    const fs::path away = quenby::test::TestTempDir() / "statefolder-moved";
    const auto makeFolder = [&] {
        if (fs::is_directory(folder))
            PlatformFiles::SetImmutable(folder.string(), false);
        fs::remove_all(folder);
        fs::remove_all(away);
        fs::create_directories(folder);
        std::ofstream(folder / "HELLO", std::ios::binary) << "10 PRINT 1";
    };
    // The diskette as DOS leaves it: track 0, which no file uses, written anew, so that it
    // differs from the diskette the folder's files would make.
    const auto savedState = [&](TrackCollectionType& tracks) {
        QNBDiskDrive drive(lock, document, 2);
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        std::unique_ptr<QNBDiskette> diskette =
            CreateDisketteForStorage(lock, document, std::make_unique<QNBFolderDisketteStorage>(*mapping));
        EXPECT_TRUE(QNBDOSFolderRegistry::Default().registerMountedDOSFolder(folder.string()));
        drive.InsertDiskette(diskette, true);
        uint64_t cycle = 100000;
        for (int i = 0; i < 12; ++i)
            drive.StepDown(cycle += 1000);
        drive.MotorOn(cycle += 1000);
        quenby::test::RewriteTrack(lock, *drive.GetDiskette(), 0, std::vector<uint8_t>(4096, 0x5A));
        AIIStream stream;
        {
            MachineLockGuard guard(lock);
            drive.Serialize(stream);
        }
        tracks.clear();
        for (uint32_t halfTrack = 0; halfTrack < 100; ++halfTrack)
            tracks.push_back(drive.GetDiskette()->GetTrackData(halfTrack).value_or(NibbleTrack()));
        return stream.GetContents();
    };
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        // Empty when the folder comes back, else what the user is told besides its path.
        std::string why;
        bool writeProtected = false;
    } cases[] = {
        {"the folder as it was", [] {}, ""},
        {"the folder made immutable", [&] { ASSERT_TRUE(PlatformFiles::SetImmutable(folder.string(), true)); }, "",
         true},
        {"the folder moved away", [&] { fs::rename(folder, away); }, LocalizedFileErrorText(ENOENT)},
        {"a file in its place",
         [&] {
             fs::remove_all(folder);
             std::ofstream(folder) << "x";
         },
         LocalizedFileErrorText(ENOTDIR)},
        {"the folder in another machine's drive",
         [&] { QNBDOSFolderRegistry::Default().registerMountedDOSFolder(folder.string()); },
         LocalizedText("FolderInUseAsDiskette")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeFolder();
        TrackCollectionType tracks;
        const std::vector<uint8_t> state = savedState(tracks);
        ASSERT_FALSE(QNBDOSFolderRegistry::Default().isDOSFolderRegistered(folder.string()))
            << "the drive let go of the folder";
        c.meanwhile();
        executor.RunPending();
        application.ClearEvents();

        QNBDiskDrive restored(lock, document, 2);
        AIIStream stream(state.data(), int(state.size()));
        restored.Deserialize(stream);
        EXPECT_EQ(stream.GetRemaining(), 0) << "the state is read to its end";
        EXPECT_EQ(restored.GetHead(), 0u);
        EXPECT_TRUE(restored.IsMotorOn());
        executor.RunPending();
        std::vector<std::string> alerts;
        for (const std::string& event : application.Events())
            if (event.starts_with("alert "))
                alerts.push_back(event);
        if (c.why.empty()) {
            ASSERT_TRUE(restored.HasDiskette());
            EXPECT_TRUE(restored.IsFolderDiskette());
            int kind = 0;
            EXPECT_EQ(restored.GetDisketteLocation(kind), folder.string());
            EXPECT_EQ(kind, 2);
            EXPECT_EQ(restored.IsWriteProtected(), c.writeProtected);
            for (uint32_t halfTrack = 0; halfTrack < 100; ++halfTrack)
                EXPECT_EQ(restored.GetDiskette()->GetTrackData(halfTrack).value_or(NibbleTrack()), tracks[halfTrack])
                    << "half-track " << halfTrack;
            EXPECT_TRUE(QNBDOSFolderRegistry::Default().isDOSFolderRegistered(folder.string()));
            // The folder took this diskette when the state was saved: nothing waits to be
            // written, and a machine state saved with it still matches it.
            EXPECT_FALSE(restored.GetDiskette()->IsModified());
            EXPECT_TRUE(alerts.empty());
            // DOS's file is still the folder's.
            restored.EjectDiskette(true);
            PlatformFiles::SetImmutable(folder.string(), false);
            EXPECT_TRUE(fs::exists(folder / "HELLO"));
            EXPECT_FALSE(QNBDOSFolderRegistry::Default().isDOSFolderRegistered(folder.string()));
            continue;
        }
        EXPECT_FALSE(restored.HasDiskette());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find(folder.string()), std::string::npos) << alerts[0];
        EXPECT_NE(alerts[0].find(c.why), std::string::npos) << alerts[0];
        EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()})
            << "over the window of the machine whose drive it was";
        QNBDOSFolderRegistry::Default().deregisterMountedDOSFolder(folder.string());
    }
    PlatformFiles::SetImmutable(folder.string(), false);
    fs::remove_all(folder);
}

// A machine state saved while the host refuses a diskette's write-back keeps the changes:
// the image's tracks the file does not hold, a WOZ image whole, or a folder's whole
// diskette with the volume the folder holds instead (its mapping file made a directory).
// So it does for a new blank diskette whose first write-back is refused: its empty file is
// the blank diskette the state's changes go onto. The diskette that comes back from the
// state writes them once the host takes them, and a folder's file that DOS left alone
// keeps the user's own bytes. An image moved away cannot be named by a state: its drive's
// state is refused.
TEST_F(DiskDriveTest, AMachineStateKeepsChangesTheHostRefusedUntilItTakesThem)
{
    const fs::path folder = quenby::test::TestTempDir() / "refusedfolder";
    const fs::path mappingFile = folder / QNBDOSMappingData::kMappingFileName;
    // SectorImageLocked, WozImageLocked: the image also locked by the user before the state
    // comes back, so that the diskette opens write-protected; the host takes the changes
    // once the user unlocks it.
    // SectorImageFull, SectorImageUnsynced: the disk fills up part-way through the new
    // image, or will not sync it.
    // WozImage, WozImageLocked, BlankSectorImage: a new blank diskette, its file empty.
    enum class Refusal {
        SectorImage,
        SectorImageLocked,
        SectorImageFull,
        SectorImageUnsynced,
        BlankSectorImage,
        WozImage,
        WozImageLocked,
        FolderMappingADirectory,
        FolderMappingADirectoryFolderLocked,
        ImageMovedAway
    };
    for (const Refusal refusal :
         {Refusal::SectorImage, Refusal::SectorImageLocked, Refusal::SectorImageFull, Refusal::SectorImageUnsynced,
          Refusal::BlankSectorImage, Refusal::WozImage, Refusal::WozImageLocked, Refusal::FolderMappingADirectory,
          Refusal::FolderMappingADirectoryFolderLocked, Refusal::ImageMovedAway}) {
        SCOPED_TRACE(int(refusal));
        const bool folderDiskette =
            refusal == Refusal::FolderMappingADirectory || refusal == Refusal::FolderMappingADirectoryFolderLocked;
        const bool locked = refusal == Refusal::SectorImageLocked || refusal == Refusal::WozImageLocked ||
                            refusal == Refusal::FolderMappingADirectoryFolderLocked;
        const bool wozImage = refusal == Refusal::WozImage || refusal == Refusal::WozImageLocked;
        const bool blankSectorImage = refusal == Refusal::BlankSectorImage;
        const fs::path image = quenby::test::TestTempDir() / (wozImage ? "refused.woz" : "refused.dsk");
        // What the user locks before the state comes back.
        const fs::path lockedPath = folderDiskette ? folder : image;
        std::unique_ptr<quenby::test::FailingDisk> refusing;
        // What the file or folder holds of the change.
        std::function<bool()> holdsTheChange;
        std::vector<uint8_t> state;
        {
            QNBDiskDrive drive(lock, document, 1);
            std::unique_ptr<QNBDiskette> diskette;
            if (folderDiskette) {
                diskette = FolderDiskette(lock, document, folder);
            } else if (wozImage || blankSectorImage) {
                diskette = CreateBlankDiskette(lock, document, image.string(),
                                               wozImage ? QNBDiskette::kFormatWOZ : QNBDiskette::kFormatDSK);
            } else {
                diskette = CreateDisketteForURL(lock, document, WriteImage(image.filename().string(), 143360).string());
            }
            drive.InsertDiskette(diskette, true);
            if (wozImage) {
                // A byte written where the head stands (track 6), as the card hands it over.
                drive.MotorOn(4);
                MachineLockGuard guard(lock);
                drive.WriteBits(4, 4, 0xD5);
                holdsTheChange = [&] {
                    const std::vector<uint8_t> bytes = quenby::test::ReadAll(image);
                    return !bytes.empty() && BitStreamDisketteTrack(WozDiskImage(bytes), 6.0f).read(0, 8) == 0xD5u;
                };
            } else {
                SaveANewFile(lock, drive);
                holdsTheChange = [&] {
                    if (folderDiskette) {
                        if (!fs::exists(folder / "NEW") || !fs::is_regular_file(mappingFile))
                            return false;
                        const std::vector<uint8_t> mapping = quenby::test::ReadAll(mappingFile);
                        return std::string(mapping.begin(), mapping.end()).find("<string>NEW</string>") !=
                               std::string::npos;
                    }
                    const std::vector<uint8_t> bytes = quenby::test::ReadAll(image);
                    const std::vector<uint8_t> name = {0xCE, 0xC5, 0xD7};
                    return std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) != bytes.end();
                };
            }
            if (folderDiskette)
                fs::create_directory(mappingFile);
            else if (refusal == Refusal::ImageMovedAway)
                fs::rename(image, image.string() + ".away");
            else if (refusal == Refusal::SectorImageFull)
                refusing = std::make_unique<quenby::test::FailingDisk>(quenby::test::DiskFaults{.spaceLeft = 50000});
            else if (refusal == Refusal::SectorImageUnsynced)
                refusing = std::make_unique<quenby::test::FailingDisk>(quenby::test::DiskFaults{.syncError = EIO});
            else
                refusing = std::make_unique<quenby::test::FailingDisk>(
                    quenby::test::DiskFaults{.renameError = EPERM, .renameOnto = image});
            AIIStream stream;
            MachineLockGuard guard(lock);
            if (refusal == Refusal::ImageMovedAway) {
                EXPECT_THROW(drive.Serialize(stream), KXException);
                EXPECT_FALSE(drive.GetDiskette()->StateCarriesUnsavedChanges());
                drive.EjectDisketteDiscardingChanges(true);
                fs::remove(image.string() + ".away");
                continue;
            }
            drive.Serialize(stream);
            EXPECT_TRUE(drive.GetDiskette()->IsModified()) << "not written";
            state = stream.GetContents();
            drive.EjectDisketteDiscardingChanges(true);
        }
        EXPECT_FALSE(holdsTheChange());
        if (locked) {
            refusing.reset();
            ASSERT_TRUE(PlatformFiles::SetImmutable(lockedPath.string(), true));
        }

        // Back from the state, the host still refusing: it waits in the drive.
        QNBDiskDrive restored(lock, document, 1);
        AIIStream stream(state.data(), int(state.size()));
        restored.Deserialize(stream);
        EXPECT_EQ(stream.GetRemaining(), 0) << "the state is read to its end";
        ASSERT_TRUE(restored.HasDiskette());
        EXPECT_EQ(restored.IsWriteProtected(), locked);
        EXPECT_TRUE(restored.GetDiskette()->IsModified());
        // The 30-second write-back keeps trying.
        scheduler.Advance(std::chrono::seconds(30));
        EXPECT_TRUE(restored.GetDiskette()->IsModified());
        // Refused again: an image's save says so, a folder's throws.
        try {
            EXPECT_FALSE(restored.GetDiskette()->Flush(false));
        } catch (const KXException&) {
            EXPECT_TRUE(folderDiskette);
        }
        EXPECT_TRUE(restored.GetDiskette()->IsModified());
        EXPECT_FALSE(holdsTheChange());
        if (!folderDiskette) {
            // The image as it was, whole, and no new one left half-made beside it.
            if (!wozImage) {
                EXPECT_EQ(fs::file_size(image), uintmax_t(blankSectorImage ? 0 : 143360));
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(image.parent_path())) {
                EXPECT_EQ(entry.path().filename().string().rfind(".quenby-replace-", 0), std::string::npos)
                    << entry.path();
            }
        }
        // The host takes it now.
        refusing.reset();
        if (locked) {
            ASSERT_TRUE(PlatformFiles::SetImmutable(lockedPath.string(), false));
        }
        if (folderDiskette)
            fs::remove(mappingFile);
        EXPECT_TRUE(restored.GetDiskette()->Flush(false));
        EXPECT_FALSE(restored.GetDiskette()->IsModified());
        EXPECT_TRUE(holdsTheChange());
        if (folderDiskette) {
            EXPECT_EQ(quenby::test::ReadAll(folder / "HELLO"),
                      std::vector<uint8_t>({'1', '0', ' ', 'P', 'R', 'I', 'N', 'T', ' ', '1'}))
                << "DOS left it alone";
        }
        restored.EjectDiskette(true);
    }
}

// A diskette's file gone, cut short, changed or replaced since a machine state was saved
// does not come back with it: the drive reads its state to the end and stays empty, and
// the user is told once, over the machine, which file and why. Where the state held
// changes the file lacked (the host had refused them), the alert and the system log say
// that they are lost.
TEST_F(DiskDriveTest, AStateWhoseDisketteFileChangedSinceLeavesTheDriveEmptyAndSaysWhy)
{
    struct Case {
        const char* what;
        const char* name;
        // The state saved while the host refused the drive's write: it holds changes.
        bool refused;
        std::function<void(const fs::path&)> meanwhile;
        int code; // of the ("QNBDiskette", code) the user hears of
    };
    const auto cutShort = [](const fs::path& path) { fs::resize_file(path, 1000); };
    const auto oneByteOther = [](const fs::path& path) {
        std::vector<uint8_t> bytes = quenby::test::ReadAll(path);
        bytes[bytes.size() / 2] ^= 0xFF;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    };
    // Another WOZ image, whole and valid, to put in a saved one's place.
    const fs::path otherWoz = quenby::test::TestTempDir() / "another.woz";
    {
        fs::remove(otherWoz);
        QNBDiskDrive drive(lock, document, 2);
        std::unique_ptr<QNBDiskette> diskette =
            CreateBlankDiskette(lock, document, otherWoz.string(), QNBDiskette::kFormatWOZ);
        drive.InsertDiskette(diskette, true);
        drive.MotorOn(4);
        {
            MachineLockGuard guard(lock);
            drive.WriteBits(4, 4, 0x96);
        }
        drive.EjectDiskette(true);
        ASSERT_TRUE(fs::exists(otherWoz));
    }
    const auto replacedByAnother = [&](const fs::path& path) {
        fs::copy_file(otherWoz, path, fs::copy_options::overwrite_existing);
    };
    const Case cases[] = {
        {"deleted", "gone.dsk", false, [](const fs::path& path) { fs::remove(path); }, QNBDiskette::kImageFileMissing},
        {"cut short", "short.dsk", false, cutShort, 10},
        {"one byte changed", "other.dsk", false, oneByteOther, QNBDiskette::kChangedSinceState},
        {"a folder in its place", "folder.dsk", false,
         [](const fs::path& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         3},
        {"a WOZ image replaced", "other.woz", false, replacedByAnother, QNBDiskette::kChangedSinceState},
        {"a WOZ image damaged", "damaged.woz", false, oneByteOther, QNBBitStreamDiskette::kChecksumMismatch},
        {"refused, then deleted", "refused-gone.dsk", true, [](const fs::path& path) { fs::remove(path); },
         QNBDiskette::kImageFileMissing},
        {"refused, then cut short", "refused-short.dsk", true, cutShort, 10},
        {"a WOZ image refused, then replaced", "refused-other.woz", true, replacedByAnother,
         QNBDiskette::kChangedSinceState},
    };
    constexpr int32_t kNextPart = 0x4E455854;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = quenby::test::TestTempDir() / c.name;
        fs::remove_all(image);
        const bool woz = IsWozURL(image.string());
        std::vector<uint8_t> state;
        {
            QNBDiskDrive drive(lock, document, 1);
            std::unique_ptr<QNBDiskette> diskette;
            if (woz) {
                diskette = CreateBlankDiskette(lock, document, image.string(), QNBDiskette::kFormatWOZ);
                drive.InsertDiskette(diskette, true);
                drive.MotorOn(4);
                MachineLockGuard guard(lock);
                drive.WriteBits(4, 4, 0xD5);
                drive.GetDiskette()->FlushHoldingMachineLock(false);
                drive.WriteBits(40, 40, 0xAA);
            } else {
                Insert(drive, WriteImage(c.name, 143360));
                quenby::test::RewriteTrack(lock, *drive.GetDiskette(), 17, std::vector<uint8_t>(4096, 0x5A));
            }
            std::optional<quenby::test::FailingDisk> refusing;
            if (c.refused)
                refusing.emplace(quenby::test::DiskFaults{.renameError = EPERM, .renameOnto = image});
            AIIStream stream;
            {
                MachineLockGuard guard(lock);
                drive.Serialize(stream);
            }
            stream.WriteInt32(kNextPart);
            state = stream.GetContents();
            EXPECT_EQ(drive.GetDiskette()->IsModified(), c.refused);
            drive.EjectDisketteDiscardingChanges(true);
        }
        c.meanwhile(image);
        executor.RunPending();
        application.ClearEvents();

        quenby::test::SystemLogLines log;
        QNBDiskDrive restored(lock, document, 1);
        AIIStream stream(state.data(), int(state.size()));
        restored.Deserialize(stream);
        EXPECT_EQ(stream.ReadInt32(), kNextPart) << "the state is read past the drive's part";
        EXPECT_FALSE(restored.HasDiskette());
        executor.RunPending();
        std::vector<std::string> alerts;
        for (const std::string& event : application.Events())
            if (event.starts_with("alert "))
                alerts.push_back(event);
        std::string told = Format(LocalizedFormat("DisketteNotBackFromState"),
                                  LocalizedTextForException(KXException("QNBDiskette", c.code, image.c_str())));
        if (c.refused)
            told += " " + LocalizedText("ChangesKeptByStateLost");
        EXPECT_EQ(alerts, std::vector<std::string>{
                              "alert " + KXException("QNBDiskette", QNBDiskette::kNotBackFromState, told.c_str()).Describe()});
        EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()})
            << "over the window of the machine whose drive it was";
        EXPECT_EQ(log.Lines(), c.refused ? std::vector<std::string>{told} : std::vector<std::string>{});
        fs::remove_all(image);
    }
}

TEST_F(DiskDriveTest, SoundWorkPostedBeforeTheDriveWentPlaysNothingAfterIt)
{
    {
        QNBDiskDrive drive(lock, document, 1);
        Insert(drive, WriteImage("sounds.dsk", 143360));
        drive.MotorOn(10);
        uint64_t cycle = 100000;
        for (int i = 0; i < 13; ++i)
            drive.StepDown(cycle += 1000);
        drive.MotorOff(cycle += 1000);
    }
    // The main thread runs the work only now: the repeaters went with the drive.
    application.ClearEvents();
    executor.RunPending();
    for (const std::string& event : application.Events())
        EXPECT_EQ(event.rfind("repeat", 0), std::string::npos) << event;
}

TEST_F(DiskDriveTest, AnEmergencyEndWritesTheDisketteBackAndLeavesADriveThatWentAlone)
{
    fs::path path = WriteImage("emergency.dsk", 143360);
    {
        QNBDiskDrive gone(lock, document, 2);
        Insert(gone, WriteImage("gone.dsk", 143360));
    }
    QNBDiskDrive drive(lock, document, 1);
    Insert(drive, path);
    // Track 0 rewritten with sectors of $A5: changed in memory only.
    std::vector<uint8_t> sectors(4096, 0xA5);
    NibbleTrack nibbles;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, 0, nibbles);
    {
        MachineLockGuard guard(lock);
        for (size_t i = 0; i < nibbles.size(); ++i) {
            uint64_t position = i;
            drive.GetDiskette()->WriteNibble(0, position, nibbles[i]);
        }
    }
    std::ifstream before(path, std::ios::binary);
    EXPECT_EQ(before.get(), 0);
    const size_t timers = scheduler.ScheduledCount();
    const size_t notifications = disk.size();
    executor.RunPending();

    // As the termination watch runs it when the main thread is stuck.
    EmergencyEnd::RunAll();
    EXPECT_FALSE(drive.HasDiskette());
    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(after.get(), 0xA5);
    // The image is let go: another may lock it.
    int error = 0;
    const int fd = PlatformFiles::OpenLocked(path.string(), true, error);
    EXPECT_GE(fd, 0);
    PlatformFiles::CloseLocked(fd);
    // Nothing of the main thread was touched: the diskette's flush timer is still there,
    // no notification went to the windows, no work was queued for that thread.
    EXPECT_EQ(scheduler.ScheduledCount(), timers);
    EXPECT_EQ(disk.size(), notifications);
    EXPECT_EQ(executor.RunPending(), 0);
    // Its tick still finds the diskette, should the main thread come back.
    scheduler.Advance(std::chrono::seconds(61));

    // An image moved away meanwhile is not written over: the log says so in words, and
    // that the changes are lost.
    fs::path moved = WriteImage("emergency-moved.dsk", 143360);
    QNBDiskDrive movedDrive(lock, document, 2);
    Insert(movedDrive, moved);
    quenby::test::RewriteTrack(lock, *movedDrive.GetDiskette(), 0, sectors);
    fs::rename(moved, moved.string() + ".away");
    const std::string why = LocalizedTextForException(
        KXException("QNBDiskette", QNBDiskette::kImageMoved, moved.c_str()));
    quenby::test::SystemLogLines log;
    EmergencyEnd::RunAll();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{why, Format(LocalizedFormat("DiskChangesGivenUpLine"), why)}));
}

// Changes that a diskette's file cannot take (a track of a program's own format, which no
// sector reads back from; a write-back the host refuses, to an image or to a host folder)
// are kept by a machine state saved with the diskette as it stands. As the drive goes
// after the machine closed with that state, its log line says they are kept there; it says
// they are lost when no state holds them, or the machine wrote after the state.
TEST_F(DiskDriveTest, ADriveThatGoesLogsWhetherTheMachineStateKeepsWhatItsFileCouldNotTake)
{
    enum class Change { OwnFormatTrack, RefusedImage, RefusedFolder };
    const struct {
        const char* what;
        bool stateSaved;
        bool writtenAfterTheState;
        bool endedWithState;
        bool kept;
    } cases[] = {
        {"closed with the state that holds them", true, false, true, true},
        {"closed without a state", false, false, false, false},
        {"a state saved, but closed without it", true, false, false, false},
        {"written to after the state was saved", true, true, true, false},
    };
    const fs::path folder = quenby::test::TestTempDir() / "logged-folder";
    const std::string lost = Format(LocalizedFormat("DiskChangesGivenUpLine"), "");
    for (const Change change : {Change::OwnFormatTrack, Change::RefusedImage, Change::RefusedFolder}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(int(change)) + ", " + c.what);
            const fs::path path = WriteImage("logged.dsk", 143360);
            std::unique_ptr<quenby::test::FailingDisk> refusing;
            quenby::test::SystemLogLines log;
            std::string unsaved;
            {
                QNBDiskDrive drive(lock, document, 1);
                std::unique_ptr<QNBDiskette> diskette = change == Change::RefusedFolder
                                                            ? FolderDiskette(lock, document, folder)
                                                            : CreateDisketteForURL(lock, document, path.string());
                drive.InsertDiskette(diskette, true);
                if (change == Change::OwnFormatTrack) {
                    MachineLockGuard guard(lock);
                    for (uint64_t position = 0; position < 6304; ++position) {
                        uint64_t at = position;
                        drive.GetDiskette()->WriteNibble(2, at, 0x96);
                    }
                    drive.GetDiskette()->StopRotation(0);
                } else {
                    SaveANewFile(lock, drive);
                }
                if (change == Change::RefusedImage)
                    refusing = std::make_unique<quenby::test::FailingDisk>(
                        quenby::test::DiskFaults{.renameError = EPERM, .renameOnto = path});
                else if (change == Change::RefusedFolder)
                    fs::create_directory(folder / QNBDOSMappingData::kMappingFileName);
                if (c.stateSaved) {
                    AIIStream state;
                    MachineLockGuard guard(lock);
                    drive.Serialize(state);
                }
                if (c.writtenAfterTheState) {
                    // Track 0 written over as it stands.
                    const NibbleTrack track = drive.GetDiskette()->GetTrackData(0).value_or(NibbleTrack());
                    MachineLockGuard guard(lock);
                    for (uint64_t position = 0; position < track.size(); ++position) {
                        uint64_t at = position;
                        drive.GetDiskette()->WriteNibble(0, at, track[position]);
                    }
                }
                try {
                    drive.GetDiskette()->Flush(false);
                    unsaved = drive.GetDiskette()->UnsavedChangesText().value_or("");
                } catch (const KXException& error) {
                    unsaved = LocalizedTextForException(error);
                }
                ASSERT_FALSE(unsaved.empty());
                document->endedWithSavedState = c.endedWithState;
                log.Clear();
            }
            document->endedWithSavedState = false;
            refusing.reset();
            const std::vector<std::string> lines = log.Lines();
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines[0].starts_with(lost), !c.kept) << lines[0];
            EXPECT_NE(lines[0].find(unsaved), std::string::npos) << lines[0];
        }
    }
    fs::remove_all(folder);
}
