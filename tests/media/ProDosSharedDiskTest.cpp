/*
 * Checks the life of a host folder mounted as a ProDOS disk: which folders Open() refuses, how the
 * folder is locked while it is in a drive, and how it gets its permissions back. OpenFolder()
 * opens a volume, QNBHardDisk::InsertVolume() then takes the folder's mode down to 0, and
 * EjectVolume() restores the saved bits, unless the document ended with its saved state. Other
 * tests take the paths around a normal ejection: an emergency end, a killed process, a renamed
 * folder and a state round trip. Lock tests in which permissions must really bind run as an
 * unprivileged user, since root passes over mode bits.
 */
#include "media/QNBProDosSharedDisk.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBHardDisk.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBStreamFactory.h"
#include "platform/EmergencyEnd.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path NewVolumeFolder(const std::string& name, mode_t mode = 0755)
{
    fs::path path = quenby::test::TestTempDir() / name;
    if (fs::exists(path)) {
        // A test that stopped midway can leave the folder at mode 0 and marked immutable, so both
        // are undone before it is removed.
        chmod(path.c_str(), 0755);
        PlatformFiles::RemoveAttribute(path.string(), "quenby.immutable");
        fs::remove_all(path);
    }
    fs::create_directories(path);
    // The umask can take bits away when the folder is created, so chmod sets the exact mode,
    // including the sticky bit that one test needs.
    chmod(path.c_str(), mode);
    return path;
}

mode_t Mode(const fs::path& path)
{
    struct stat info;
    // A failed stat gives 07777, which no test expects. Returning 0 would make a missing folder
    // look like a locked one.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// A folder of the unprivileged user in its place, holding its file f.txt ("hello"), whose
// data is block 22 of the volume.
fs::path UnprivilegedFolder(const quenby::test::UnprivilegedPlace& place, const std::string& name, mode_t mode)
{
    const fs::path folder = place.Path() / name;
    fs::create_directory(folder);
    chmod(folder.c_str(), mode);
    std::ofstream(folder / "f.txt") << "hello\n";
    // Ownership is handed over last, when the folder and its file are complete.
    quenby::test::ChownToUnprivileged(folder.string());
    quenby::test::ChownToUnprivileged((folder / "f.txt").string());
    return folder;
}

// The folder as it was before any mount: its mode, and none of our attributes left.
bool AsBefore(const fs::path& path, mode_t mode)
{
    // With no buffer, listxattr returns the size of the attribute names, so 0 means that there are
    // none. An error gives -1 and fails the check as well.
    return Mode(path) == mode && listxattr(path.c_str(), nullptr, 0) == 0;
}

// Gives 0 when nothing is thrown and the code when the exception has the expected context. Another
// context gives -1000 minus the code, so code 4 from a different class becomes -1004 and cannot
// pass for the expected 4.
int ExceptionCode(const std::function<void()>& body, const char* context = "QNBProDosSharedDisk")
{
    try {
        body();
    } catch (const KXException& e) {
        return std::string(e.GetContext()) == context ? e.GetCode() : -1000 - e.GetCode();
    }
    return 0;
}

// Returns the base type because that is the pointer InsertVolume() is given. The folder is open
// but not yet locked at this point.
std::unique_ptr<QNBBlockVolume> OpenFolder(const fs::path& folder)
{
    auto volume = std::make_unique<QNBProDosSharedDisk>(folder.string());
    volume->Open();
    return volume;
}

// Members outlive the locals of a test body, so a drive made in a test can refer to the lock until
// the drive is destroyed.
class SharedDiskTest : public ::testing::Test {
protected:
    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
};

} // namespace

TEST_F(SharedDiskTest, UnmappedBlocksReadAsZerosAndKeepWhatIsWritten)
{
    fs::path folder = NewVolumeFolder("blocks");
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    unsigned count = 0;
    EXPECT_EQ(volume.Status(count), 0);
    EXPECT_EQ(count, 65535u);
    uint8_t block[512];
    // Filled with a non-zero value first, so the zeros checked below must come from the read and
    // not from the buffer.
    std::fill_n(block, 512, 0xEE);
    ASSERT_EQ(volume.ReadBlock(30000, block), 0);
    EXPECT_TRUE(std::all_of(block, block + 512, [](uint8_t b) { return b == 0; }));
    std::fill_n(block, 512, 0x42);
    ASSERT_EQ(volume.WriteBlock(30000, block), 0);
    EXPECT_TRUE(volume.FindUnknownBlock(30000));
    // Both lookups must lead to the same object: a written block that belongs to no file is still
    // part of the volume's ordinary block table.
    EXPECT_EQ(volume.FindBlock(30000), volume.FindUnknownBlock(30000));
    uint8_t back[512] = {};
    ASSERT_EQ(volume.ReadBlock(30000, back), 0);
    EXPECT_EQ(back[511], 0x42);
}

TEST_F(SharedDiskTest, AWriteProtectedVolumeRefusesEveryWrite)
{
    // The mode alone, with no write bit for anyone, has to make the volume write-protected, even
    // for root, who could write there anyway.
    fs::path folder = NewVolumeFolder("readonly", 0555);
    QNBProDosSharedDisk volume(folder.string());
    volume.Open();
    ASSERT_TRUE(volume.IsWriteProtected());
    uint8_t block[512] = {1};
    EXPECT_EQ(volume.WriteBlock(30000, block), QNBBlockVolume::kWriteProtected);
    // Block 2 belongs to the volume directory and 30000 to nothing, so mapped and unmapped blocks
    // are both refused.
    EXPECT_EQ(volume.WriteBlock(2, block), QNBBlockVolume::kWriteProtected);
    // The refused write must not leave a block behind.
    EXPECT_FALSE(volume.FindBlock(30000));
}

TEST_F(SharedDiskTest, OpenRefusesWhatItMustNotMountOrLock)
{
    fs::path file = quenby::test::TestTempDir() / "plain-file";
    std::ofstream(file) << "x";
    fs::path foreign = NewVolumeFolder("foreign");
    quenby::test::ChownToUnprivileged(foreign.string());
    fs::path noRead = NewVolumeFolder("noread", 0300);
    fs::path everyones = NewVolumeFolder("everyones", 0777);
    // Not writable by others, so the sticky bit alone must be enough for the refusal.
    fs::path sticky = NewVolumeFolder("sticky", 01755);
    fs::path home = NewVolumeFolder("home");
    const char* savedHome = std::getenv("HOME");
    // Copied before setenv, which may invalidate the string that getenv returned.
    std::string oldHome = savedHome ? savedHome : "";
    // Makes a test folder the home folder, so the refusal can be checked without going near the
    // real one.
    setenv("HOME", home.c_str(), 1);
    // A link is refused because of where it leads, when that is a place no disk may be.
    auto linkTo = [](const std::string& name, const fs::path& target) {
        const fs::path link = quenby::test::TestTempDir() / name;
        fs::create_symlink(target, link);
        return link.string();
    };
    struct Case {
        std::string path;
        int code;
    };
    // Codes seen here: 1 for something that is no folder, 2 for another user's folder, 3 for one
    // that cannot be read, 6 for the home folder or the root. A trailing slash must not get a path
    // past the comparison, so home and /boot are tried with one.
    const Case cases[] = {
        {(quenby::test::TestTempDir() / "missing").string(), 1},
        {file.string(), 1},
        {foreign.string(), 2},
        {noRead.string(), 3},
        {home.string(), 6},
        {home.string() + "/", 6},
        {"/", 6},
        {everyones.string(), QNBProDosSharedDisk::kSharedFolder},
        {sticky.string(), QNBProDosSharedDisk::kSharedFolder},
        {"/tmp", QNBProDosSharedDisk::kSharedFolder},
        {"/etc", QNBProDosSharedDisk::kSystemFolder},
        {"/usr/share", QNBProDosSharedDisk::kSystemFolder},
        {"/var/tmp", QNBProDosSharedDisk::kSystemFolder},
        {"/boot/", QNBProDosSharedDisk::kSystemFolder},
        {linkTo("to-etc", "/etc"), QNBProDosSharedDisk::kLinkToRefusedFolder},
        {linkTo("to-usr-share", "/usr/share"), QNBProDosSharedDisk::kLinkToRefusedFolder},
        {linkTo("to-root", "/"), QNBProDosSharedDisk::kLinkToRefusedFolder},
        {linkTo("to-home", home), QNBProDosSharedDisk::kLinkToRefusedFolder},
        // Elsewhere a link is still no folder.
        {linkTo("to-folder", foreign), 1},
    };
    for (const Case& c : cases) {
        QNBProDosSharedDisk volume(c.path);
        EXPECT_EQ(ExceptionCode([&] { volume.Open(); }), c.code) << c.path;
    }
    setenv("HOME", oldHome.c_str(), 1);
    // A refused Open() must leave the folder's mode as it was. For /tmp a change would hurt the
    // whole host.
    EXPECT_EQ(Mode(home), 0755u) << "the home folder is never touched";
    EXPECT_EQ(Mode(everyones), 0777u);
    EXPECT_EQ(Mode("/tmp"), 01777u);
    fs::path twice = NewVolumeFolder("twice");
    QNBProDosSharedDisk volume(twice.string());
    volume.Open();
    // A second Open() gives 4, the same code as for a folder held by another volume.
    EXPECT_EQ(ExceptionCode([&] { volume.Open(); }), 4);
}

TEST_F(SharedDiskTest, TheFolderIsLockedInTheDriveAndUnlockedToItsOwnerOnly)
{
    fs::path folder = NewVolumeFolder("locking", 0751);
    QNBHardDisk drive(lock, document, 1);
    auto volume = OpenFolder(folder);
    // Fetched before the insertion, since InsertVolume() gets the unique_ptr by reference and may
    // empty it. The raw pointer is used just while the volume is in the drive.
    auto* shared = static_cast<QNBProDosSharedDisk*>(volume.get());
    drive.InsertVolume(volume);
    EXPECT_EQ(Mode(folder), 0u);
    EXPECT_NO_THROW(QNBProDosSharedDisk::CheckLockedFolder(folder.string()));

    shared->UnlockFolder();
    EXPECT_EQ(Mode(folder), 0751u) << "the saved bits plus owner rwx, never world-writable";
    EXPECT_FALSE(PlatformFiles::IsImmutable(folder.string()));
    // Unlocks are counted. After two of them the first Relock() leaves the folder open, and the
    // second one brings the mode back to 0.
    shared->UnlockFolder();
    shared->Relock();
    EXPECT_EQ(Mode(folder), 0751u);
    shared->Relock();
    EXPECT_EQ(Mode(folder), 0u);

    drive.EjectVolume();
    EXPECT_EQ(Mode(folder), 0751u);
    EXPECT_FALSE(PlatformFiles::IsImmutable(folder.string()));
}

TEST_F(SharedDiskTest, AnEmergencyEndGivesTheFolderItsPermissionsBack)
{
    fs::path folder = NewVolumeFolder("emergency", 0751);
    QNBHardDisk drive(lock, document, 1);
    auto volume = OpenFolder(folder);
    drive.InsertVolume(volume);
    EXPECT_EQ(Mode(folder), 0u);
    // The drawer's buttons, which belong to the main thread, are not told.
    int told = 0;
    // Added after the insertion, so a notification from that step could not be counted.
    const uint64_t observer = NotificationCenter::Default().AddObserver(
        "QNB_DD_DiskNotification", drive.Notifier(), [&told](const Notification&) { ++told; });
    // As the termination watch runs it when the main thread is stuck.
    EmergencyEnd::RunAll();
    // Removed before the checks, since the callback refers to the local counter.
    NotificationCenter::Default().RemoveObserver(observer);
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(drive.HasVolume());
    EXPECT_EQ(Mode(folder), 0751u);
    EXPECT_FALSE(PlatformFiles::IsImmutable(folder.string()));
}

TEST_F(SharedDiskTest, AnUnprivilegedOwnerLocksChecksAndUnlocksItsFolder)
{
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    fs::path folder = UnprivilegedFolder(place, "ownfolder", 0700);
    // The body reports through its return value: each number names the step that failed, and 0
    // means that it reached the end.
    int status = quenby::test::RunAsUnprivileged([&] {
        CountingMachineLock childLock;
        QNBHardDisk drive(childLock, {}, 1);
        try {
            auto volume = OpenFolder(folder);
            drive.InsertVolume(volume);
            if (Mode(folder) != 0)
                return 2;
            // Runs as the owner while the mode is 0, so the check must work without read
            // permission on the folder.
            QNBProDosSharedDisk::CheckLockedFolder(folder.string());
            // Reading a file's block opens the folder for the moment of the access.
            uint8_t block[512];
            if (drive.ReadBlock(22, block) != 0 || block[0] != 'h')
                return 3;
            // The folder must be closed again as soon as the read is over, not just at ejection.
            if (Mode(folder) != 0)
                return 4;
        } catch (const KXException&) {
            return 5;
        }
        drive.EjectVolume();
        if (Mode(folder) != 0700 || PlatformFiles::IsImmutable(folder.string()))
            return 6;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(SharedDiskTest, AFolderWithoutWritePermissionIsNeverChangedEvenByRoot)
{
    fs::path folder = NewVolumeFolder("readonlytree", 0755);
    fs::create_directory(folder / "sub");
    // The contents are made before the write bits go, as an ordinary owner could not add files to
    // a folder of mode 0555.
    std::ofstream(folder / "sub" / "f.txt") << "x";
    chmod((folder / "sub").c_str(), 0555);
    chmod(folder.c_str(), 0555);
    {
        // The inner scope destroys the drive with the volume still in it, so the checks after it
        // also cover what teardown does to the folder.
        QNBHardDisk drive(lock, document, 1);
        auto volume = OpenFolder(folder);
        EXPECT_TRUE(volume->IsWriteProtected());
        drive.InsertVolume(volume);
        // Insertion normally gives mode 0; a write-protected folder keeps its bits.
        EXPECT_EQ(Mode(folder), 0555u);
        uint8_t block[512] = {};
        EXPECT_EQ(drive.WriteBlock(2, block), 2) << "write-protected";
    }
    for (const fs::path& path : {folder, folder / "sub"})
        EXPECT_TRUE(AsBefore(path, 0555)) << path << ": no attribute either";
    chmod(folder.c_str(), 0755);
}

// The folder cases below run as the folder's unprivileged owner: root may do anything to
// a locked folder, its owner only what the lock lets it.
TEST_F(SharedDiskTest, ALockLeftByAKilledProcessIsUndoneByTheNextMount)
{
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    fs::path folder = UnprivilegedFolder(place, "killed", 0750);
    int status = quenby::test::RunAsUnprivileged([&] {
        // A second process is needed because the lock has to outlive its holder. It is killed
        // while the folder is still locked.
        pid_t holder = fork();
        if (holder == 0) {
            CountingMachineLock holderLock;
            QNBHardDisk drive(holderLock, {}, 1);
            auto volume = OpenFolder(folder);
            drive.InsertVolume(volume);
            // While this process holds the lock, nobody else takes the folder.
            QNBProDosSharedDisk second(folder.string());
            if (ExceptionCode([&] { second.Open(); }) != 4)
                _exit(1);
            // SIGKILL cannot be caught, so no handler or destructor gets to restore the
            // permissions.
            raise(SIGKILL);
        }
        int holderStatus = 0;
        // Waits until the holder is gone, because its hold on the folder would make the next
        // Open() fail with code 4.
        waitpid(holder, &holderStatus, 0);
        if (!WIFSIGNALED(holderStatus))
            return 10 + WEXITSTATUS(holderStatus);
        if (Mode(folder) != 0)
            return 2;
        CountingMachineLock childLock;
        QNBHardDisk drive(childLock, {}, 1);
        try {
            auto volume = OpenFolder(folder);
            // Checked before the insertion: Open() alone must restore the bits saved by the dead
            // process, or the next lock would start from mode 0.
            if (Mode(folder) != 0750)
                return 3;
            drive.InsertVolume(volume);
            uint8_t block[512];
            if (drive.ReadBlock(22, block) != 0 || block[0] != 'h')
                return 4;
        } catch (const KXException&) {
            return 5;
        }
        drive.EjectVolume();
        // The saved bits must have survived both mounts, and the attributes used for locking must
        // be gone as well.
        return AsBefore(folder, 0750) ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(SharedDiskTest, AFolderTheHostRenamedIsUnlockedAtEjection)
{
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    fs::path folder = UnprivilegedFolder(place, "renamed", 0750);
    fs::path moved = place.Path() / "renamed-by-host";
    int status = quenby::test::RunAsUnprivileged([&] {
        CountingMachineLock childLock;
        QNBHardDisk drive(childLock, {}, 1);
        try {
            auto volume = OpenFolder(folder);
            drive.InsertVolume(volume);
        } catch (const KXException&) {
            return 1;
        }
        // Renaming within the same parent needs permission on the parent, not on the folder, so
        // the host can do it even at mode 0.
        if (rename(folder.c_str(), moved.c_str()) != 0)
            return 2;
        // The path used at opening no longer exists, so the ejection cannot rely on it to find the
        // folder.
        drive.EjectVolume();
        return AsBefore(moved, 0750) ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(SharedDiskTest, AStateRoundTripGivesTheSameBlocks)
{
    fs::path folder = NewVolumeFolder("roundtrip");
    std::ofstream(folder / "hello.txt") << "HELLO\nWORLD\n";
    fs::create_directory(folder / "sub");
    // More than the 131072 bytes that one index block covers, so the file takes 274 data blocks, 2
    // index blocks and a master index block. The state then holds these kinds of block too.
    std::ofstream(folder / "sub" / "big.bin") << std::string(140000, 'z');
    QNBHardDisk drive(lock, document, 1);
    auto volume = OpenFolder(folder);
    auto* shared = static_cast<QNBProDosSharedDisk*>(volume.get());
    drive.InsertVolume(volume);
    uint8_t unknown[512];
    std::fill_n(unknown, 512, 0x77);
    ASSERT_EQ(drive.WriteBlock(40000, unknown), 0);

    std::vector<unsigned> blocks;
    for (const auto& [number, block] : shared->Blocks())
        blocks.push_back(number);
    // A block that was never written, to check that it reads the same after the round trip.
    blocks.push_back(50000);
    std::vector<std::array<uint8_t, 512>> before;
    for (unsigned block : blocks) {
        std::array<uint8_t, 512> data{};
        ASSERT_EQ(drive.ReadBlock(block, data.data()), 0) << block;
        before.push_back(data);
    }

    AIIStream out;
    drive.Serialize(out);
    // Must be set before the ejection, which depends on it to decide between keeping the folder
    // locked and unlocking it.
    document->endedWithSavedState = true;
    drive.EjectVolume();
    EXPECT_EQ(Mode(folder), 0u) << "a document that ended with its state keeps the folder locked";

    auto bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    // Needed before Deserialize(): the stream creates the saved objects by class name through the
    // factory.
    in.AddFactory(&QNBStreamFactory::Shared());
    QNBHardDisk restored(lock, document, 1);
    restored.Deserialize(in);
    ASSERT_TRUE(restored.IsMountedFolder());
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::array<uint8_t, 512> data{};
        ASSERT_EQ(restored.ReadBlock(blocks[i], data.data()), 0) << blocks[i];
        EXPECT_EQ(data, before[i]) << "block " << blocks[i];
    }
    // Without this the ejection would keep the folder locked, as it did above.
    document->endedWithSavedState = false;
    restored.EjectVolume();
    EXPECT_EQ(Mode(folder), 0755u) << "the saved bits come back at the final ejection";

    // Once unlocked by hand, the same state no longer fits the folder: the drive stays empty.
    AIIStream again(bytes.data(), int(bytes.size()));
    again.AddFactory(&QNBStreamFactory::Shared());
    // A folder that no longer matches is not an error for the caller: Deserialize() throws nothing
    // and leaves the drive without a volume.
    EXPECT_EQ(ExceptionCode([&] { restored.Deserialize(again); }), 0);
    EXPECT_FALSE(restored.HasVolume());
    // The drive's data must still be read to its end, so that whatever follows it in a larger
    // state would be found in the right place.
    EXPECT_EQ(again.GetRemaining(), 0);
}

TEST_F(SharedDiskTest, TheFactoryKnowsItsElevenClassesOnly)
{
    QNBStreamFactory& factory = QNBStreamFactory::Shared();
    for (const char* identifier :
         {QNBStreamFactory::kSharedDisk, QNBStreamFactory::kCatalog, QNBStreamFactory::kBootBlock,
          QNBStreamFactory::kDirCatNode, QNBStreamFactory::kDirectoryBlock, QNBStreamFactory::kFileCatNode,
          QNBStreamFactory::kFileDataBlock, QNBStreamFactory::kIndexBlock, QNBStreamFactory::kMasterIndexBlock,
          QNBStreamFactory::kUnknownBlock, QNBStreamFactory::kBitmapBlock}) {
        // Create() returns a raw pointer, which the unique_ptr takes over and deletes.
        std::unique_ptr<AIISerializable> object(factory.Create(identifier));
        ASSERT_TRUE(object) << identifier;
        // An object must report the identifier that creates it, or a name written into a state
        // would not lead back to the same class.
        EXPECT_EQ(object->GetClassName(), identifier);
    }
    // An unknown name gives null instead of an exception, so callers have to check the result.
    EXPECT_EQ(factory.Create("AIIOtherFactoryClass"), nullptr);
}
