#include "media/QNBHardDisk.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBHDImage.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBStreamFactory.h"
#include "platform/EmergencyEnd.h"
#include "platform/FileSystemCalls.h"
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
    std::ofstream(path, std::ios::binary);
    fs::resize_file(path, blocks * 512);
    return path;
}

std::unique_ptr<QNBBlockVolume> OpenImage(const fs::path& path)
{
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
        for (uint64_t token : tokens)
            NotificationCenter::Default().RemoveObserver(token);
    }

    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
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
    events.clear();
    unsigned count = 0;
    uint8_t block[512] = {7};
    EXPECT_EQ(drive.GetBlockCount(count), 0);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(drive.WriteBlock(3, block), 0);
    EXPECT_EQ(drive.ReadBlock(3, block), 0);
    EXPECT_EQ(drive.ReadBlock(8, block), 1) << "a block beyond the end is an I/O error for the card";
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "QNB_DD_AccessNotification");
        EXPECT_EQ(events[i].reason, i % 2 == 0 ? 1 : 2);
    }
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
    ASSERT_EQ(image->OpenReadOnly(), 0);
    std::unique_ptr<QNBBlockVolume> volume = std::move(image);
    drive.InsertVolume(volume);
    uint8_t block[512] = {};
    EXPECT_EQ(drive.WriteBlock(0, block), IAIIBlockDevice::kWriteProtected);
    EXPECT_TRUE(drive.IsWriteProtected());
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
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].reason, 1);
    EXPECT_EQ(events[1].reason, 2);
}

TEST_F(HardDiskTest, WhatTheAppleIIWroteIsSyncedWhenTheImageLeavesTheDrive)
{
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
        NotedFileCalls calls;
        auto owned = std::make_unique<QNBHardDisk>(lock, document, 2);
        auto volume = OpenImage(path);
        owned->InsertVolume(volume);
        uint8_t block[512] = {0x5A};
        ASSERT_EQ(owned->WriteBlock(2, block), 0) << ending.when;
        ASSERT_EQ(calls.CallsOn(path), std::vector<std::string>{"write"}) << ending.when;
        ending.end(owned);
        EXPECT_FALSE(owned && owned->HasVolume()) << ending.when;
        EXPECT_EQ(calls.CallsOn(path), (std::vector<std::string>{"write", "sync"})) << ending.when;
        owned.reset();
        fs::remove(path);
    }
}

TEST_F(HardDiskTest, StateNamesTheImageAndReopensIt)
{
    fs::path path = RawImage("state.hdv", 4);
    drive.InsertVolume(*std::make_unique<std::unique_ptr<QNBBlockVolume>>(OpenImage(path)));
    AIIStream out;
    drive.Serialize(out);
    drive.EjectVolume();
    auto bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    QNBHardDisk restored(lock, document, 1);
    restored.Deserialize(in);
    EXPECT_TRUE(restored.HasVolume());
    EXPECT_FALSE(restored.IsMountedFolder());
}

TEST_F(HardDiskTest, RestoringAMissingImageNamesIt)
{
    fs::path path = RawImage("gone.hdv", 4);
    drive.InsertVolume(*std::make_unique<std::unique_ptr<QNBBlockVolume>>(OpenImage(path)));
    AIIStream out;
    drive.Serialize(out);
    drive.EjectVolume();
    fs::remove(path);
    auto bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    try {
        drive.Deserialize(in);
        FAIL() << "restored a missing image";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "QNBHardDisk");
        EXPECT_EQ(e.GetCode(), 1);
        EXPECT_EQ(std::string(e.GetText()), path.string());
    }
}

TEST_F(HardDiskTest, RestoringRefusesAnImageThatBecameAFolderAndAFolderThatBecameAFile)
{
    fs::path path = RawImage("changes.hdv", 4);
    drive.InsertVolume(*std::make_unique<std::unique_ptr<QNBBlockVolume>>(OpenImage(path)));
    AIIStream imageState;
    drive.Serialize(imageState);
    imageState.WriteInt32(0x4F424A31); // what the next part might start with: must not matter
    drive.EjectVolume();
    fs::remove(path);
    fs::create_directory(path);
    auto bytes = imageState.GetContents();
    {
        // The stored image is now a folder.
        AIIStream in(bytes.data(), int(bytes.size()) - 4);
        try {
            drive.Deserialize(in);
            FAIL() << "a folder was taken for the stored image";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIStream");
            EXPECT_EQ(e.GetCode(), 6);
        }
    }

    // A stored folder volume whose path now holds a file.
    fs::path folder = quenby::test::TestTempDir() / "VOL";
    fs::create_directory(folder);
    auto shared = std::make_unique<QNBProDosSharedDisk>(folder.string());
    shared->Open();
    std::unique_ptr<QNBBlockVolume> volume = std::move(shared);
    QNBHardDisk folderDrive(lock, document, 2);
    folderDrive.InsertVolume(volume);
    AIIStream folderState;
    folderDrive.Serialize(folderState);
    document->endedWithSavedState = true;
    folderDrive.EjectVolume();
    document->endedWithSavedState = false;
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
    std::ofstream(folder) << "now a file";
    bytes = folderState.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    in.AddFactory(&QNBStreamFactory::Shared());
    try {
        folderDrive.Deserialize(in);
        FAIL() << "a file was taken for the stored folder";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIStream");
        EXPECT_EQ(e.GetCode(), 6);
    }
}
