#include "platform/ROMCandidateList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/AppFolders.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

void MakeFile(const fs::path& path)
{
    std::ofstream(path) << "rom";
}

std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ROMCandidateList, RegularFilesWithTheExtensionInAnyCase)
{
    const fs::path folder = quenby::test::TestTempDir() / "roms";
    fs::create_directories(folder);
    const fs::path elsewhere = quenby::test::TestTempDir() / "elsewhere.rom";
    MakeFile(elsewhere);

    struct Entry {
        const char* name;
        enum { File, Folder, Link, DanglingLink } kind;
        bool candidate;
    };
    const Entry entries[] = {
        {"upper.ROM", Entry::File, true},
        {"mixed.Rom", Entry::File, true},
        {"lower.rom", Entry::File, true},
        {"folder.rom", Entry::Folder, false},
        {"link.rom", Entry::Link, false},
        {"dangling.rom", Entry::DanglingLink, false},
        {"other.bin", Entry::File, false},
        {"longer.romx", Entry::File, false},
        {"rom", Entry::File, false},
        {"apple2.rom.bak", Entry::File, false},
    };
    std::vector<std::string> expected;
    for (const Entry& entry : entries) {
        const fs::path path = folder / entry.name;
        switch (entry.kind) {
        case Entry::File:
            MakeFile(path);
            break;
        case Entry::Folder:
            fs::create_directory(path);
            break;
        case Entry::Link:
            fs::create_symlink(elsewhere, path);
            break;
        case Entry::DanglingLink:
            fs::create_symlink(folder / "missing.rom", path);
            break;
        }
        if (entry.candidate)
            expected.push_back(entry.name);
    }
    std::sort(expected.begin(), expected.end());

    std::vector<std::string> list = {"/kept/first.rom"};
    AppendROMCandidateList(list, folder.string());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "/kept/first.rom") << "appending keeps what the list held";
    list.erase(list.begin());
    EXPECT_EQ(Names(list), expected);
    for (const std::string& path : list)
        EXPECT_EQ(fs::path(path).parent_path(), folder) << "full paths";

    const size_t before = list.size();
    AppendROMCandidateList(list, (folder / "no such folder").string());
    AppendROMCandidateList(list, (folder / "lower.rom").string());
    EXPECT_EQ(list.size(), before) << "a missing folder or a file adds nothing";
}

TEST(ROMCandidateList, TheApplicationFolderComesBeforeTheUserROMFolder)
{
    const std::vector<std::string> folders = ROMCandidateFolders();
    ASSERT_EQ(folders.size(), 2u);
    // Tests run from the build tree, so the application folder is the test program's own.
    char executable[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    EXPECT_EQ(folders[0], fs::path(executable).parent_path().lexically_normal().string());
    EXPECT_EQ(folders[1], AppFolders::ROMFolder());

    // Without a ROM folder the list holds only what lies beside the application.
    ASSERT_FALSE(fs::exists(AppFolders::ROMFolder()));
    std::vector<std::string> besideOnly;
    AppendROMCandidateList(besideOnly, folders[0]);
    EXPECT_EQ(CreateROMCandidateList(), besideOnly);

    AppFolders::SetupROMFolder();
    MakeFile(fs::path(AppFolders::ROMFolder()) / "user.rom");
    const fs::path beside = fs::path(folders[0]) / ("candidate-order-" + std::to_string(::getpid()) + ".rom");
    MakeFile(beside);
    const std::vector<std::string> list = CreateROMCandidateList();
    fs::remove(beside);
    const auto mine = std::find(list.begin(), list.end(), beside.string());
    const auto user = std::find(list.begin(), list.end(), AppFolders::ROMFolder() + "/user.rom");
    ASSERT_NE(mine, list.end());
    ASSERT_NE(user, list.end());
    EXPECT_LT(mine, user);
}
