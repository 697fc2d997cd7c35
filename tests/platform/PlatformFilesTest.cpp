#include "platform/PlatformFiles.h"

#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const std::string path = (place.Path() / "immutable.dsk").string();
    std::ofstream(path) << "data";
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

namespace {

// The info file of an item in a trash, split into its lines.
std::vector<std::string> TrashInfoLines(const fs::path& trash, const std::string& name)
{
    std::istringstream in(ReadFile((trash / "info" / (name + ".trashinfo")).string()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool IsDeletionDate(const std::string& line)
{
    return std::regex_match(line, std::regex(R"(DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"));
}

} // namespace

TEST(PlatformFilesTest, MoveToTrashKeepsWhereEachItemCameFromAndNeverReplacesOne)
{
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    const fs::path base = fs::canonical(quenby::test::TestTempDir());
    for (const char* folder : {"one", "two"}) {
        fs::create_directories(base / folder);
        std::ofstream(base / folder / "a b%.dsk") << folder;
    }
    fs::create_directories(base / "folder" / "inner");
    std::ofstream(base / "folder" / "inner" / "f") << "f";
    std::ofstream(base / "target") << "target";
    fs::create_symlink(base / "target", base / "link");

    for (const char* item : {"one/a b%.dsk", "two/a b%.dsk", "folder", "link"})
        ASSERT_TRUE(PlatformFiles::MoveToTrash((base / item).string())) << item << ": " << std::strerror(errno);

    // The second of a name takes another; each info file names its own origin.
    EXPECT_EQ(ReadFile((trash / "files" / "a b%.dsk").string()), "one");
    EXPECT_EQ(ReadFile((trash / "files" / "a b%.2.dsk").string()), "two");
    const std::vector<std::string> first = TrashInfoLines(trash, "a b%.dsk");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], "[Trash Info]");
    EXPECT_EQ(first[1], "Path=" + base.string() + "/one/a%20b%25.dsk");
    EXPECT_TRUE(IsDeletionDate(first[2])) << first[2];
    const std::vector<std::string> second = TrashInfoLines(trash, "a b%.2.dsk");
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[1], "Path=" + base.string() + "/two/a%20b%25.dsk");
    // A folder goes whole, a link as a link.
    EXPECT_EQ(ReadFile((trash / "files" / "folder" / "inner" / "f").string()), "f");
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
    EXPECT_EQ(ReadFile((base / "target").string()), "target");
    EXPECT_EQ(TrashInfoLines(trash, "link").at(1), "Path=" + base.string() + "/link");
    // Nothing is left beside them, and nothing that is not there goes.
    EXPECT_FALSE(fs::exists(base / "one" / "a b%.dsk"));
    EXPECT_FALSE(fs::exists(base / "folder"));
    EXPECT_FALSE(PlatformFiles::MoveToTrash((base / "missing").string()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(trash / "info" / "missing.trashinfo"));
}

TEST(PlatformFilesTest, MoveToTrashOnAnotherFileSystemUsesTheTrashAtItsTop)
{
    const fs::path homeTrash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    const fs::path top = quenby::test::TestTempDir() / "volume";
    const fs::path elsewhere = quenby::test::TestTempDir() / "elsewhere";
    fs::create_directories(top);
    fs::create_directories(elsewhere);
    // In a child with a mount namespace of its own: the test mounts a file system without
    // touching the machine's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("quenby-test", top.c_str(), "tmpfs", 0, "mode=0755") != 0)
            _exit(200);
        const std::string uid = std::to_string(getuid());
        fs::create_directories(top / "dir");
        const auto file = [&](const char* name) {
            std::ofstream(top / "dir" / name) << name;
            return (top / "dir" / name).string();
        };
        // A trash folder that another user laid as a link is never used.
        fs::create_directory_symlink(elsewhere, top / (".Trash-" + uid));
        if (PlatformFiles::MoveToTrash(file("planted")) || !fs::exists(top / "dir" / "planted") ||
            !fs::is_empty(elsewhere))
            _exit(1);
        fs::remove(top / (".Trash-" + uid));
        // The user's own trash at the top, made for it, with the path from the top.
        if (!PlatformFiles::MoveToTrash(file("own")))
            _exit(2);
        const fs::path own = top / (".Trash-" + uid);
        if (ReadFile((own / "files" / "own").string()) != "own" || TrashInfoLines(own, "own").at(1) != "Path=dir/own" ||
            fs::status(own).permissions() != fs::perms::owner_all)
            _exit(3);
        // An administrator's shared, sticky .Trash comes first.
        fs::create_directory(top / ".Trash");
        fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
        if (!PlatformFiles::MoveToTrash(file("shared")) ||
            ReadFile((top / ".Trash" / uid / "files" / "shared").string()) != "shared")
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200)
        GTEST_SKIP() << "this machine lets the test mount no file system of its own (no CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a planted link was used, 2-3: own trash, 4: shared trash";
    for (const char* name : {"planted", "own", "shared"})
        EXPECT_FALSE(fs::exists(homeTrash / "files" / name)) << name << " went to the home's trash";
}

// ---- files named from outside ----

namespace {

using quenby::test::SpecialKind;

// No file of the test's is left beside the place (".name.save-xxxxxx").
int HiddenFilesIn(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().rfind('.', 0) == 0;
    return count;
}

} // namespace

TEST(PlatformFilesTest, AFileNamedFromOutsideIsReadOnlyWhenItIsARegularFileAndNeverWaits)
{
    const fs::path folder = quenby::test::TestTempDir() / "read";
    fs::create_directories(folder);
    const std::string file = (folder / "file").string();
    std::ofstream(file) << "contents";
    fs::create_symlink(file, folder / "link");
    struct Case {
        std::string what;
        fs::path path;
        int error; // 0: read
    };
    std::vector<Case> cases = {
        {"file", file, 0},
        {"link to a file", folder / "link", 0},
        {"nothing", folder / "missing", ENOENT},
    };
    const std::pair<SpecialKind, int> specials[] = {{SpecialKind::Fifo, EINVAL},
                                                    {SpecialKind::ZeroLink, EINVAL},
                                                    {SpecialKind::Folder, EISDIR},
                                                    {SpecialKind::Full, EINVAL}};
    for (const auto& [kind, error] : specials) {
        const fs::path path = folder / quenby::test::SpecialKindFileName(kind);
        ASSERT_TRUE(quenby::test::MakeSpecial(kind, path)) << quenby::test::SpecialKindName(kind);
        cases.push_back({quenby::test::SpecialKindName(kind), path, error});
    }
    for (const Case& c : cases) {
        int error = -1;
        const int fd = PlatformFiles::OpenRegularFile(c.path, error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(fd >= 0, c.error == 0) << c.what;
        if (fd >= 0)
            close(fd);
        bool longer = true;
        error = -1;
        const std::optional<std::vector<uint8_t>> bytes = PlatformFiles::ReadFile(c.path, 100, longer, error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_FALSE(longer) << c.what;
        EXPECT_EQ(bytes.has_value(), c.error == 0) << c.what;
        if (bytes) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "contents") << c.what;
        }
    }
}

TEST(PlatformFilesTest, AFileLargerThanItsKindIsNotReadAtAll)
{
    const fs::path path = quenby::test::TestTempDir() / "oversized";
    // Sparse: reading it whole would take a while, looking at its size none.
    ASSERT_TRUE(quenby::test::MakeOversized(path, uintmax_t(1) << 34));
    bool longer = false;
    int error = -1;
    const std::optional<std::vector<uint8_t>> bytes = PlatformFiles::ReadFile(path, 1 << 20, longer, error);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(longer);
    EXPECT_TRUE(bytes->empty());
    // At the limit it is read.
    fs::resize_file(path, 1 << 20);
    const std::optional<std::vector<uint8_t>> whole = PlatformFiles::ReadFile(path, 1 << 20, longer, error);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(longer);
    EXPECT_EQ(whole->size(), size_t(1) << 20);
}

TEST(PlatformFilesTest, AFileItsUserMayNotReadIsRefused)
{
    // In the user's own place, so that the refusal comes from the file's mode and not from
    // a folder on the way that the user cannot enter.
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const std::string path = (place.Path() / "unreadable").string();
    std::ofstream(path) << "secret";
    quenby::test::ChownToUnprivileged(path);
    const int result = quenby::test::RunAsUnprivileged([&] {
        int error = 0;
        bool longer = false;
        if (!PlatformFiles::ReadFile(path, 100, longer, error))
            return 1;
        if (chmod(path.c_str(), 0200) != 0)
            return 2;
        if (PlatformFiles::ReadFile(path, 100, longer, error))
            return 3;
        return error == EACCES ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
}

TEST(PlatformFilesTest, SavingAWholeFileReplacesOnlyARegularFileAndLeavesNothingBeside)
{
    const fs::path folder = quenby::test::TestTempDir() / "save";
    fs::create_directories(folder);
    const std::vector<uint8_t> data = {'n', 'e', 'w'};

    // A new file, and one that is replaced with its mode and attributes kept.
    EXPECT_EQ(PlatformFiles::SaveFile((folder / "new").string(), data), 0);
    EXPECT_EQ(ReadFile((folder / "new").string()), "new");
    const std::string old = (folder / "old").string();
    std::ofstream(old) << "the old contents";
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    ASSERT_TRUE(PlatformFiles::SetAttribute(old, "com.quenby.volno", "9"));
    EXPECT_EQ(PlatformFiles::SaveFile(old, data), 0);
    EXPECT_EQ(ReadFile(old), "new");
    EXPECT_EQ(fs::status(old).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(PlatformFiles::GetAttribute(old, "com.quenby.volno"), "9");

    // A link stays a link; its file takes the contents.
    const std::string target = (folder / "target").string();
    std::ofstream(target) << "target";
    fs::create_symlink(target, folder / "link");
    EXPECT_EQ(PlatformFiles::SaveFile((folder / "link").string(), data), 0);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(ReadFile(target), "new");

    // What is no regular file is never replaced.
    for (SpecialKind kind : quenby::test::AllSpecialKinds()) {
        const fs::path path = folder / quenby::test::SpecialKindFileName(kind);
        ASSERT_TRUE(quenby::test::MakeSpecial(kind, path));
        EXPECT_EQ(PlatformFiles::SaveFile(path.string(), data), kind == SpecialKind::Folder ? EISDIR : EINVAL)
            << quenby::test::SpecialKindName(kind);
        EXPECT_TRUE(quenby::test::IsStillSpecial(kind, path)) << quenby::test::SpecialKindName(kind);
    }
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_EQ(PlatformFiles::SaveFile((folder / "dangling").string(), data), EINVAL);
    // A file marked read-only stays, also for root; so does a file in a missing folder.
    const std::string readOnly = (folder / "read-only").string();
    std::ofstream(readOnly) << "kept";
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_EQ(PlatformFiles::SaveFile(readOnly, data), EACCES);
    EXPECT_EQ(ReadFile(readOnly), "kept");
    EXPECT_EQ(PlatformFiles::SaveFile((folder / "missing" / "file").string(), data), ENOENT);
    EXPECT_EQ(HiddenFilesIn(folder), 0);
}

TEST(PlatformFilesTest, AWriteThatFailsIsReportedAndTheOldFileStays)
{
    // A limit on file sizes makes the write fail as a full disk would.
    const fs::path folder = quenby::test::TestTempDir() / "full";
    fs::create_directories(folder);
    const std::string path = (folder / "file").string();
    std::ofstream(path) << "old";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(PlatformFiles::SaveFile(path, std::vector<uint8_t>(1000, 'x')) == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(HiddenFilesIn(folder), 0);
}

TEST(PlatformFilesTest, AWholeFileTheDiskCannotTakeLeavesTheOldOneAndNothingBeside)
{
    const auto cases = quenby::test::WholeFileFaultCases(5);
    const fs::path folder = quenby::test::TestTempDir() / "disk-faults";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over an old file" : ", a new file"));
            const std::string path = (folder / "file").string();
            fs::remove(path);
            if (existing)
                std::ofstream(path) << "old";
            {
                quenby::test::FailingDisk disk(c.faults);
                EXPECT_EQ(PlatformFiles::SaveFile(path, std::vector<uint8_t>(20, 'n')), c.error);
            }
            EXPECT_EQ(fs::exists(path), existing);
            if (existing) {
                EXPECT_EQ(ReadFile(path), "old");
            }
            EXPECT_EQ(HiddenFilesIn(folder), 0);
        }
    }
}

TEST(PlatformFilesTest, AFileBeingSavedTakesItsPlaceOnlyWhenCommitted)
{
    const fs::path folder = quenby::test::TestTempDir() / "being-saved";
    fs::create_directories(folder);
    const std::string path = (folder / "image.dsk").string();
    int error = 0;
    {
        std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(path, error);
        ASSERT_TRUE(file);
        ASSERT_EQ(write(file->Descriptor(), "part", 4), 4);
        // Nothing under the name until it is complete, and nothing at all when it never is.
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(HiddenFilesIn(folder), 0);

    // A new name never takes the place of a file that appeared meanwhile.
    std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(path, error);
    ASSERT_TRUE(file);
    ASSERT_EQ(write(file->Descriptor(), "mine", 4), 4);
    std::ofstream(path) << "theirs";
    EXPECT_EQ(file->Commit(false), EEXIST);
    EXPECT_EQ(ReadFile(path), "theirs");
    EXPECT_EQ(HiddenFilesIn(folder), 0);
}
