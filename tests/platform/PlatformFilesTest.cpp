#include "platform/PlatformFiles.h"

#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string MakeFile(const std::string& name, const std::string& contents = "data")
{
    fs::path path = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PlatformFilesTest, SecondLockedOpenIsRefusedEvenInTheSameProcess)
{
    std::string path = MakeFile("locked.dsk");
    int error = 0;
    int first = PlatformFiles::OpenLocked(path, true, error);
    ASSERT_GE(first, 0);
    EXPECT_EQ(PlatformFiles::OpenLocked(path, true, error), -1);
    EXPECT_EQ(error, EWOULDBLOCK);
    PlatformFiles::CloseLocked(first);
    int again = PlatformFiles::OpenLocked(path, false, error);
    EXPECT_GE(again, 0);
    PlatformFiles::CloseLocked(again);
    EXPECT_EQ(PlatformFiles::OpenLocked(path + ".missing", false, error), -1);
    EXPECT_EQ(error, ENOENT);
}

TEST(PlatformFilesTest, AttributesUseTheUserNamespaceAndMissingOnesReadAsNone)
{
    std::string path = MakeFile("attributes.dsk");
    EXPECT_FALSE(PlatformFiles::GetAttribute(path, "com.quenby.volno").has_value());
    ASSERT_TRUE(PlatformFiles::SetAttribute(path, "com.quenby.volno", "1234"));
    char raw[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.com.quenby.volno", raw, sizeof raw), 4);
    EXPECT_EQ(PlatformFiles::GetAttribute(path, "com.quenby.volno", 3), "123");
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(PlatformFiles::GetAttribute(fd, "com.quenby.volno", 3), "123");
    close(fd);
    EXPECT_TRUE(PlatformFiles::RemoveAttribute(path, "com.quenby.volno"));
    EXPECT_FALSE(PlatformFiles::GetAttribute(path, "com.quenby.volno").has_value());
}

TEST(PlatformFilesTest, HFSCodesReadBack)
{
    std::string path = MakeFile("codes.dsk");
    uint32_t type = 0, creator = 0;
    EXPECT_FALSE(PlatformFiles::GetHFSCodes(path, type, creator));
    PlatformFiles::SetHFSCodes(path, FourCharCode("DISK"), FourCharCode("Qnby"));
    ASSERT_TRUE(PlatformFiles::GetHFSCodes(path, type, creator));
    EXPECT_EQ(type, FourCharCode("DISK"));
    EXPECT_EQ(creator, FourCharCode("Qnby"));
    char raw[8];
    ASSERT_EQ(getxattr(path.c_str(), "user.quenby.hfs", raw, 8), 8);
    EXPECT_EQ(std::string(raw, 8), "DISKQnby");
}

TEST(PlatformFilesTest, ImmutableFileIsNotWritableForItsOwner)
{
    std::string path = MakeFile("immutable.dsk");
    quenby::test::ChownToUnprivileged(path);
    int result = quenby::test::RunAsUnprivileged([&] {
        if (!PlatformFiles::IsWritable(path) || PlatformFiles::IsImmutable(path))
            return 1;
        if (!PlatformFiles::SetImmutable(path, true))
            return 2;
        if (PlatformFiles::IsWritable(path) || !PlatformFiles::IsImmutable(path))
            return 3;
        if (open(path.c_str(), O_WRONLY) >= 0)
            return 4;
        if (!PlatformFiles::SetImmutable(path, false))
            return 5;
        return PlatformFiles::IsWritable(path) && !PlatformFiles::IsImmutable(path) ? 0 : 6;
    });
    EXPECT_EQ(result, 0);
}

TEST(PlatformFilesTest, ReplaceKeepsTheLockAndTheAttributes)
{
    std::string path = MakeFile("replace.dsk", "old contents that are longer");
    PlatformFiles::SetAttribute(path, "com.quenby.volno", "17");
    int error = 0;
    int fd = PlatformFiles::OpenLocked(path, true, error);
    ASSERT_GE(fd, 0);
    int oldFd = fd;
    ASSERT_TRUE(PlatformFiles::ReplaceKeepingLock(path, fd, {'n', 'e', 'w'}));
    EXPECT_NE(fd, -1);
    (void)oldFd;
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(PlatformFiles::GetAttribute(path, "com.quenby.volno"), "17");
    // The new file is the locked one: nobody else gets it.
    EXPECT_EQ(PlatformFiles::OpenLocked(path, true, error), -1);
    EXPECT_EQ(error, EWOULDBLOCK);
    PlatformFiles::CloseLocked(fd);
    std::error_code ignored;
    int leftovers = 0;
    for (auto& entry : fs::directory_iterator(fs::path(path).parent_path(), ignored))
        leftovers += entry.path().filename().string().rfind(".quenby-replace", 0) == 0;
    EXPECT_EQ(leftovers, 0);
}

TEST(PlatformFilesTest, AModeWithoutWritePermissionProtectsEvenFromRoot)
{
    // The tests run as root, whom the kernel lets write anything: the mode decides.
    const std::string folder = (fs::path(std::getenv("TMPDIR")) / "modes").string();
    fs::create_directory(folder);
    struct Case {
        std::string path;
        mode_t mode;
        bool writable;
    };
    const Case cases[] = {
        {MakeFile("rw.dsk"), 0644, true},
        {MakeFile("group-write.dsk"), 0464, true},
        {MakeFile("read-only.dsk"), 0444, false},
        {MakeFile("no-permission.dsk"), 0000, false},
        {folder, 0555, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        EXPECT_EQ(PlatformFiles::IsWritable(c.path), c.writable) << c.path;
    }
    chmod(folder.c_str(), 0755);
}

TEST(PlatformFilesTest, AReplaceNeverWritesOverAFileThatTookTheImagesPlace)
{
    std::string path = MakeFile("moved.dsk", "the image");
    int error = 0;
    int fd = PlatformFiles::OpenLocked(path, true, error);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(PlatformFiles::NamesFile(path, fd));

    // Moved away: nothing is made at the old path.
    std::string away = path + ".away";
    ASSERT_EQ(rename(path.c_str(), away.c_str()), 0);
    EXPECT_FALSE(PlatformFiles::NamesFile(path, fd));
    EXPECT_FALSE(PlatformFiles::ReplaceKeepingLock(path, fd, {'n', 'e', 'w'}));
    EXPECT_FALSE(fs::exists(path));

    // Another file put in its place stays as it is.
    MakeFile("moved.dsk", "another disk");
    EXPECT_FALSE(PlatformFiles::ReplaceKeepingLock(path, fd, {'n', 'e', 'w'}));
    EXPECT_EQ(ReadFile(path), "another disk");
    EXPECT_EQ(ReadFile(away), "the image");
    PlatformFiles::CloseLocked(fd);
}

TEST(PlatformFilesTest, ALockedOpenOfAFifoNeitherWaitsNorSucceeds)
{
    std::string path = (fs::path(std::getenv("TMPDIR")) / "fifo.dsk").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    for (bool writable : {false, true}) {
        int error = 0;
        EXPECT_EQ(PlatformFiles::OpenLocked(path, writable, error), -1);
        EXPECT_EQ(error, EINVAL);
    }
}

TEST(PlatformFilesTest, RenameNeverOverwrites)
{
    std::string from = MakeFile("from.dsk", "from");
    std::string to = MakeFile("to.dsk", "to");
    EXPECT_FALSE(PlatformFiles::RenameNoReplace(from, to));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(to), "to");
    fs::remove(to);
    EXPECT_TRUE(PlatformFiles::RenameNoReplace(from, to));
    EXPECT_EQ(ReadFile(to), "from");
    EXPECT_FALSE(fs::exists(from));
}

TEST(PlatformFilesTest, WriteWholeTruncatesAndFailsOnABadDescriptor)
{
    std::string path = MakeFile("whole.dsk", "0123456789");
    int fd = open(path.c_str(), O_RDWR);
    const uint8_t data[] = {'a', 'b'};
    EXPECT_TRUE(PlatformFiles::WriteWhole(fd, data, 2));
    close(fd);
    EXPECT_EQ(ReadFile(path), "ab");
    int readOnly = open(path.c_str(), O_RDONLY);
    EXPECT_FALSE(PlatformFiles::WriteWhole(readOnly, data, 2));
    close(readOnly);
}

TEST(PlatformFilesTest, MoveToTrashUsesTheFreedesktopTrash)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    std::string path = MakeFile("trashed.dsk");
    ASSERT_TRUE(PlatformFiles::MoveToTrash(path));
    EXPECT_FALSE(fs::exists(path));
    fs::path trash = fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
                     "Trash" / "files";
    bool found = false;
    std::error_code ignored;
    for (auto& entry : fs::directory_iterator(trash, ignored))
        found |= entry.path().filename().string().rfind("trashed", 0) == 0;
    EXPECT_TRUE(found);
}
