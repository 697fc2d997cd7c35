/*
 * Tests the emulated hard disk drive as the card and the machine's document see it: block calls,
 * lamp notifications, ejection, and saving and restoring of state. The fixture's drive posts to
 * observers that append to a shared event list, and a RecordingDocument counts invalidations.
 * Volumes are opened first and then handed to InsertVolume by reference, so a drive that takes one
 * empties the caller's pointer. State tests serialize one drive, close its volume, and read the
 * bytes into another drive, which must find the volume again by itself.
 */
#include "media/QNBHardDisk.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBHDImage.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBStreamFactory.h"
#include "platform/EmergencyEnd.h"
#include "platform/FileSystemCalls.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

fs::path RawImage(const std::string& name, unsigned blocks)
{
    fs::path path = quenby::test::TestTempDir() / name;
    // The temporary stream creates the file, or empties an old one, and closes at the end of this
    // statement. resize_file then extends it with zeros, so a reused name starts blank.
    std::ofstream(path, std::ios::binary);
    fs::resize_file(path, blocks * 512);
    return path;
}

std::unique_ptr<QNBBlockVolume> OpenImage(const fs::path& path)
{
    // Returned as the base type because InsertVolume takes a std::unique_ptr<QNBBlockVolume> by
    // reference, and a pointer to the derived class would not bind to it.
    auto image = std::make_unique<QNBHDImage>(path.string());
    EXPECT_EQ(image->Open(), 0);
    return image;
}

struct Recorded {
    std::string name;
    int reason;
};

// The host's file calls, each noted with the file it reached, while it exists.
class NotedFileCalls final : public IFileSystemCalls {
public:
    // The installed pointer is this object itself, hence no copies. The destructor installs null,
    // so that later calls do not reach a dead object.
    NotedFileCalls() { FileSystemCalls::Install(this); }
    ~NotedFileCalls() override { FileSystemCalls::Install(nullptr); }
    NotedFileCalls(const NotedFileCalls&) = delete;
    NotedFileCalls& operator=(const NotedFileCalls&) = delete;

    ssize_t WriteAt(int fd, const void* data, size_t length, off_t offset) override
    {
        Note("write", fd);
        return IFileSystemCalls::WriteAt(fd, data, length, offset);
    }
    int Sync(int fd) override
    {
        Note("sync", fd);
        return IFileSystemCalls::Sync(fd);
    }
    // The calls that reached the file at path.
    std::vector<std::string> CallsOn(const fs::path& path)
    {
        struct stat info;
        // Calls arrive with a descriptor and no path, so the two are matched by inode number. The
        // file must still exist when this is asked; otherwise the list is empty.
        if (stat(path.c_str(), &info) != 0)
            return {};
        std::lock_guard lock(mMutex);
        std::vector<std::string> calls;
        for (const auto& [call, inode] : mCalls)
            if (inode == info.st_ino)
                calls.push_back(call);
        return calls;
    }

private:
    void Note(const char* call, int fd)
    {
        struct stat info;
        std::lock_guard lock(mMutex);
        // Noted before the call is passed on, so a write or sync that fails is listed too. A
        // descriptor that fstat cannot read is filed under 0.
        mCalls.emplace_back(call, fstat(fd, &info) == 0 ? info.st_ino : 0);
    }
    std::mutex mMutex;
    std::vector<std::pair<std::string, ino_t>> mCalls;
};

class HardDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"QNB_DD_DiskNotification", "QNB_DD_AccessNotification"})
            tokens.push_back(NotificationCenter::Default().AddObserver(name, drive.Notifier(),
                [this](const Notification& n) { events.push_back({n.name, n.userInfo.value("Reason").toInt()}); }));
    }
    void TearDown() override
    {
        // This has to happen before the members are destroyed: events is declared after drive and
        // dies first, so a notification posted while the drive is destroyed would otherwise append
        // to a dead vector.
        for (uint64_t token : tokens)
            NotificationCenter::Default().RemoveObserver(token);
    }

    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    // Built from lock and document, so it must stay declared after them; it is then also destroyed
    // before them.
    QNBHardDisk drive{lock, document, 1};
    std::vector<uint64_t> tokens;
    std::vector<Recorded> events;
};

} // namespace

TEST_F(HardDiskTest, AnEmptyDriveIsOfflineAndFailsEveryBlockCall)
{
    unsigned count = 0;
    uint8_t block[512] = {};
    EXPECT_EQ(drive.GetBlockCount(count), 1);
    EXPECT_EQ(drive.ReadBlock(0, block), 1);
    EXPECT_EQ(drive.WriteBlock(0, block), 1);
    EXPECT_FALSE(drive.IsOnline());
    // The -1 shows that the call sets kind to 0 even when there is no location to give.
    int kind = -1;
    EXPECT_EQ(drive.GetVolumeLocation(kind), "");
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(HardDiskTest, EveryBlockCallLightsTheLampOnceAndWritesInvalidateTheState)
{
    auto volume = OpenImage(RawImage("lamp.hdv", 8));
    drive.InsertVolume(volume);
    ASSERT_TRUE(drive.HasVolume());
    // Drops what the insertion posted, so that the count below covers block calls alone.
    events.clear();
    unsigned count = 0;
    uint8_t block[512] = {7};
    EXPECT_EQ(drive.GetBlockCount(count), 0);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(drive.WriteBlock(3, block), 0);
    EXPECT_EQ(drive.ReadBlock(3, block), 0);
    EXPECT_EQ(drive.ReadBlock(8, block), 1) << "a block beyond the end is an I/O error for the card";
    // Four calls with two events apiece, reason 1 and then reason 2. The read of block 8 fails and
    // still posts its pair, so an error path that returned early would leave the lamp lit.
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "QNB_DD_AccessNotification");
        EXPECT_EQ(events[i].reason, i % 2 == 0 ? 1 : 2);
    }
    // Three reads or counts and one write give a single invalidation.
    EXPECT_EQ(document->invalidations, 1);
    int kind = 0;
    EXPECT_EQ(drive.GetVolumeLocation(kind), (quenby::test::TestTempDir() / "lamp.hdv").string());
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(drive.GetVolumeName(), "lamp");
}

TEST_F(HardDiskTest, AWriteProtectedImageIsReportedToTheCard)
{
    fs::path path = RawImage("protected.hdv", 4);
    auto image = std::make_unique<QNBHDImage>(path.string());
    // Opened here and not through OpenImage, which would open it for writing. The move into a base
    // pointer below is for InsertVolume's parameter.
    ASSERT_EQ(image->OpenReadOnly(), 0);
    std::unique_ptr<QNBBlockVolume> volume = std::move(image);
    drive.InsertVolume(volume);
    uint8_t block[512] = {};
    EXPECT_EQ(drive.WriteBlock(0, block), IAIIBlockDevice::kWriteProtected);
    EXPECT_TRUE(drive.IsWriteProtected());
    // The refused write leaves the same count, 1, as the successful one in the lamp test.
    EXPECT_EQ(document->invalidations, 1);
}

TEST_F(HardDiskTest, InsertAndEjectPostTheirReasons)
{
    auto volume = OpenImage(RawImage("post.hdv", 4));
    drive.InsertVolume(volume);
    auto another = OpenImage(RawImage("other.hdv", 4));
    drive.InsertVolume(another);
    EXPECT_TRUE(another) << "a full drive leaves the volume with the caller";
    drive.EjectVolume();
    drive.EjectVolume();
    // Four calls, two events: neither inserting into a full drive nor ejecting from an empty one
    // posts anything.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].reason, 1);
    EXPECT_EQ(events[1].reason, 2);
}

TEST_F(HardDiskTest, WhatTheAppleIIWroteIsSyncedWhenTheImageLeavesTheDrive)
{
    // The endings take the owning pointer by reference so that one of them can destroy the drive.
    // The last leaves the pointer alone, so the volume can only be reached through what the drive
    // registered with EmergencyEnd.
    const struct {
        const char* when;
        std::function<void(std::unique_ptr<QNBHardDisk>&)> end;
    } endings[] = {
        {"an ejection", [](std::unique_ptr<QNBHardDisk>& drive) { drive->EjectVolume(); }},
        {"the machine's end (a close, a quit)", [](std::unique_ptr<QNBHardDisk>& drive) { drive.reset(); }},
        // As the termination watch runs it when a signal ends the program.
        {"an ending signal", [](std::unique_ptr<QNBHardDisk>&) { EmergencyEnd::RunAll(); }},
    };
    for (const auto& ending : endings) {
        const fs::path path = RawImage("synced.hdv", 8);
        // A new recorder for each ending, as an inode number may be used again once the file is
        // removed.
        NotedFileCalls calls;
        auto owned = std::make_unique<QNBHardDisk>(lock, document, 2);
        auto volume = OpenImage(path);
        owned->InsertVolume(volume);
        uint8_t block[512] = {0x5A};
        ASSERT_EQ(owned->WriteBlock(2, block), 0) << ending.when;
        // The write alone must not sync; the single sync has to come from the ending.
        ASSERT_EQ(calls.CallsOn(path), std::vector<std::string>{"write"}) << ending.when;
        ending.end(owned);
        EXPECT_FALSE(owned && owned->HasVolume()) << ending.when;
        EXPECT_EQ(calls.CallsOn(path), (std::vector<std::string>{"write", "sync"})) << ending.when;
        // Comes after the check of the calls, so that a sync made only by the destructor cannot
        // pass for one made by the emergency end.
        owned.reset();
        fs::remove(path);
    }
}

TEST_F(HardDiskTest, StateNamesTheImageAndReopensIt)
{
    fs::path path = RawImage("state.hdv", 4);
    // InsertVolume needs an lvalue. Dereferencing a temporary pointer to the pointer gives one,
    // and it lives until the end of the statement.
    drive.InsertVolume(*std::make_unique<std::unique_ptr<QNBBlockVolume>>(OpenImage(path)));
    AIIStream out;
    drive.Serialize(out);
    // The image must be closed first, since a file that is open in one QNBHDImage is refused to
    // the next with 5.
    drive.EjectVolume();
    auto bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    QNBHardDisk restored(lock, document, 1);
    restored.Deserialize(in);
    EXPECT_TRUE(restored.HasVolume());
    EXPECT_FALSE(restored.IsMountedFolder());
}

// A hard disk's image or folder that cannot come back with a machine state (gone, changed
// since, a folder where the image was or a file where the folder was, a folder unlocked
// by hand) leaves the drive empty: the state is read to its end, so that the rest of the
// machine comes back, and the user is told once, over the machine, which and why.
TEST_F(HardDiskTest, AStateWhoseVolumeCannotComeBackLeavesTheDriveEmptyAndSaysWhy)
{
    // The alert waits in this executor until RunPending, so the drive can be checked before the
    // user is told.
    ManualMainThreadExecutor executor;
    MainThreadExecutors::Install(&executor);
    RecordingApplication application;
    ApplicationServices::Install(&application);
    const fs::path image = quenby::test::TestTempDir() / "changes.hdv";
    const fs::path folder = quenby::test::TestTempDir() / "VOL";
    const auto imageState = [&] {
        // remove_all, because an earlier case can leave a folder at this path. The saving drive is
        // destroyed on return, which closes the image before the case changes the file.
        fs::remove_all(image);
        RawImage(image.filename().string(), 4);
        QNBHardDisk saved(lock, document, 1);
        saved.InsertVolume(*std::make_unique<std::unique_ptr<QNBBlockVolume>>(OpenImage(image)));
        AIIStream stream;
        saved.Serialize(stream);
        return stream.GetContents();
    };
    const auto folderState = [&] {
        // The previous round leaves the folder locked, and its contents could not be removed
        // without these permissions. The check comes first because fs::permissions throws for a
        // missing path.
        if (fs::exists(folder))
            fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
        fs::create_directory(folder);
        auto shared = std::make_unique<QNBProDosSharedDisk>(folder.string());
        shared->Open();
        std::unique_ptr<QNBBlockVolume> volume = std::move(shared);
        QNBHardDisk saved(lock, document, 2);
        saved.InsertVolume(volume);
        AIIStream stream;
        saved.Serialize(stream);
        // Closed with its state: the folder stays locked for it.
        document->endedWithSavedState = true;
        saved.EjectVolume();
        document->endedWithSavedState = false;
        return stream.GetContents();
    };
    const std::string cannotOpen = LocalizedTextForException(KXException("QNBHardDisk", 1, image.c_str())) + " " +
                                   LocalizedText("HDErr03");
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>()> save;
        std::function<void()> meanwhile;
        std::string why;
    } cases[] = {
        {"the image deleted", imageState, [&] { fs::remove(image); }, cannotOpen},
        {"the image changed", imageState,
         [&] {
             // Opened for reading and writing, since output alone would truncate the file. One
             // byte at the start of block 2 changes and the size stays 2048, so the size cannot
             // give the change away.
             std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(1024);
             file.put('X');
         },
         LocalizedTextForException(KXException("QNBHardDisk", 2, image.c_str()))},
        {"a folder where the image was", imageState,
         [&] {
             fs::remove(image);
             fs::create_directory(image);
         },
         cannotOpen},
        {"a file where the folder was", folderState,
         [&] {
             fs::permissions(folder, fs::perms::owner_all);
             fs::remove_all(folder);
             std::ofstream(folder) << "now a file";
         },
         LocalizedTextForException(KXException("QNBProDosSharedDisk", 1, folder.c_str()))},
        {"the folder unlocked by hand", folderState,
         [&] { fs::permissions(folder, fs::perms::owner_all); },
         LocalizedTextForException(KXException("QNBProDosSharedDisk", 5, folder.c_str()))},
    };
    constexpr int32_t kNextPart = 0x4E455854;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.save();
        // Appends the marker highest byte first, 4E 45 58 54, as ReadInt32 expects it. If the
        // failed restore stopped early or read too far, the value read back would differ.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(uint32_t(kNextPart) >> shift));
        c.meanwhile();
        // Cleared after the saving and the change, so that the one alert expected below can only
        // come from the restore.
        application.ClearEvents();
        AIIStream in(bytes.data(), int(bytes.size()));
        in.AddFactory(&QNBStreamFactory::Shared());
        QNBHardDisk restored(lock, document, 1);
        restored.Deserialize(in);
        EXPECT_EQ(in.ReadInt32(), kNextPart) << "the state is read past the drive's part";
        EXPECT_FALSE(restored.HasVolume());
        executor.RunPending();
        // The reason is nested: the case's own text goes into the drive's message, which becomes
        // the argument of exception 3. Comparing the whole event list also proves that the user is
        // told just once.
        const std::string told = Format(LocalizedFormat("HardDiskNotBackFromState"), c.why);
        EXPECT_EQ(application.Events(),
                  std::vector<std::string>{"alert " + KXException("QNBHardDisk", 3, told.c_str()).Describe()});
        EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()});
    }
    fs::remove_all(image);
    // The last case leaves a folder here, so the path exists for this call; the permissions are
    // needed before its contents can be removed.
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
    // Both installed objects are locals of this test, so their pointers are withdrawn before they
    // go out of scope.
    ApplicationServices::Install(nullptr);
    MainThreadExecutors::Install(nullptr);
}
