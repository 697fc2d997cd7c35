#include "media/search/SQLiteDatabase.h"
#include "platform/PlatformFiles.h"
#include "plugins/findrel/DiskIndex.h"
#include "tests/plugins/DiskImageBuilder.h"
#include "tests/plugins/TestCommands.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace quenby::test;
namespace fs = std::filesystem;

namespace {

// The rows as Python's sqlite3 module reads them: path relative to root, file system, names.
std::string RowsByPython(const std::string& index, const fs::path& root)
{
    std::string script =
        "import sqlite3, sys, json, os\n"
        "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
        "for path, fs, names, imported in sorted(db.execute("
        "'SELECT path, filesystemtype, appleiifilename, imported FROM disk_images')):\n"
        "    print(os.path.relpath(os.fsdecode(path), sys.argv[2]), fs, json.loads(names) if names else None, imported)\n";
    fs::path scriptPath = WriteFile("rows.py", std::vector<uint8_t>(script.begin(), script.end()));
    int status = 0;
    std::string output = RunCommand("python3 " + Quoted(scriptPath.string()) + " " + Quoted(index) + " " +
                                        Quoted(root.string()),
                                    status);
    EXPECT_EQ(status, 0);
    return output;
}

void SetModificationTime(const fs::path& path, long seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DiskIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::path base = fs::canonical(TestTempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = base / "disks";
        indexPath = (base / "cache" / "DiskIndex.sqlite").string();
        Put(root, "dos.dsk", DOSDisk({"HELLO"}));
        Put(root, "sub/deep/prodos.po", ProDosDisk("VOL", {"README"}));
        Put(root, "game.nib", std::vector<uint8_t>(232960, 0xFF));
        Put(root, "notes.txt", DOSDisk({"NOT AN IMAGE"}));
        Put(root, ".hidden/secret.dsk", DOSDisk({"HIDDEN"}));
        Put(base, "elsewhere/linked.dsk", DOSDisk({"LINKED"}));
        fs::create_directory_symlink(base / "elsewhere", root / "folder-link");
        fs::create_symlink(root / "dos.dsk", root / "file-link.dsk");
    }

    fs::path root;
    std::string indexPath;
};

} // namespace

TEST_F(DiskIndexTest, RecordsEachImageOnceWithoutHiddenFoldersOrLinks)
{
    DiskIndex index(indexPath);
    DiskIndex::Summary summary = index.Update({root.string()});
    EXPECT_TRUE(summary.errors.empty());
    EXPECT_EQ(summary.images, 3u);
    EXPECT_EQ(RowsByPython(indexPath, root), "dos.dsk AppleII-DOS ['HELLO'] 1\n"
                                             "game.nib AppleII-Custom None 1\n"
                                             "sub/deep/prodos.po AppleII-ProDos ['README.TXT', 'VOL'] 1\n");
}

TEST_F(DiskIndexTest, RereadsOnlyChangedFilesAndDropsVanishedOnes)
{
    DiskIndex index(indexPath);
    EXPECT_EQ(index.Update({root.string()}).read, 3u);
    DiskIndex::Summary again = index.Update({root.string()});
    EXPECT_EQ(again.read, 0u);
    EXPECT_EQ(again.removed, 0u);

    Put(root, "dos.dsk", DOSDisk({"CHANGED"}));
    SetModificationTime(root / "dos.dsk", 1000000000);
    fs::remove(root / "game.nib");
    DiskIndex::Summary changed = index.Update({root.string()});
    EXPECT_EQ(changed.read, 1u);
    EXPECT_EQ(changed.removed, 1u);
    EXPECT_EQ(RowsByPython(indexPath, root), "dos.dsk AppleII-DOS ['CHANGED'] 1\n"
                                             "sub/deep/prodos.po AppleII-ProDos ['README.TXT', 'VOL'] 1\n");

    // Only the rows under the folders walked are dropped; a folder that is gone takes its own.
    DiskIndex::Summary other = index.Update({(root / "sub").string()});
    EXPECT_EQ(other.removed, 0u);
    fs::remove_all(root / "sub");
    DiskIndex::Summary gone = index.Update({(root / "sub").string()});
    EXPECT_EQ(gone.removed, 1u);
    EXPECT_EQ(gone.errors.size(), 1u);
    EXPECT_EQ(RowsByPython(indexPath, root), "dos.dsk AppleII-DOS ['CHANGED'] 1\n");
}

TEST_F(DiskIndexTest, AHardDiskHeldByTheEmulatorIsReadAgainLater)
{
    ProDosImage hard(1600);
    hard.WriteDirectory({2, 3, 4, 5}, 0xF, "HARD", {File("F", 0x04)});
    fs::path image = Put(root, "hard.hdv", hard.bytes);
    int error = 0;
    int fd = PlatformFiles::OpenLocked(image.string(), true, error);
    ASSERT_GE(fd, 0);
    DiskIndex index(indexPath);
    index.Update({root.string()});
    EXPECT_NE(RowsByPython(indexPath, root).find("hard.hdv None None 0\n"), std::string::npos);
    PlatformFiles::CloseLocked(fd);
    EXPECT_EQ(index.Update({root.string()}).read, 1u);
    EXPECT_NE(RowsByPython(indexPath, root).find("hard.hdv AppleII-ProDos ['F.TXT', 'HARD'] 1\n"), std::string::npos);
}

TEST_F(DiskIndexTest, AnIndexOfAnotherLayoutIsRebuilt)
{
    fs::create_directories(fs::path(indexPath).parent_path());
    {
        SQLiteDatabase old(indexPath, SQLiteDatabase::Mode::ReadWriteCreate);
        old.Execute("CREATE TABLE disk_images (path TEXT); PRAGMA user_version = 99;");
    }
    DiskIndex index(indexPath);
    EXPECT_EQ(index.Update({root.string()}).read, 3u);
    SQLiteDatabase check(indexPath, SQLiteDatabase::Mode::ReadOnly);
    SQLiteStatement version = check.Prepare("PRAGMA user_version");
    ASSERT_TRUE(version.Step());
    EXPECT_EQ(version.Int(0), DiskIndex::kSchemaVersion);
}

TEST_F(DiskIndexTest, TheCommandIndexesTheHomeFolderIntoTheCache)
{
    fs::path home = getenv("HOME");
    Put(home, "Disks/home.dsk", DOSDisk({"AT HOME"}));
    Put(home, ".local/share/cached.dsk", DOSDisk({"NOT THIS"}));
    int status = 0;
    std::string output = RunCommand(std::string(QUENBY_FINDREL) + " index", status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(DiskIndex::DefaultPath(), std::string(getenv("XDG_CACHE_HOME")) + "/Quenby/DiskIndex.sqlite");
    EXPECT_EQ(RowsByPython(DiskIndex::DefaultPath(), home), "Disks/home.dsk AppleII-DOS ['AT HOME'] 1\n");
}
