#include "transfer/WorkingFolder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

struct FolderCase {
    const char* name;
    // Made inside a fresh home folder before the call.
    std::function<std::optional<std::string>(const fs::path& home)> documents;
    const char* expectedInHome; // the working folder, relative to home; empty: the fallback
    bool standardDisplay;
    bool couldNotCreate;
};

class WorkingFolderCases : public testing::TestWithParam<FolderCase> {};

TEST_P(WorkingFolderCases, ChoosesTheFolder)
{
    const FolderCase& c = GetParam();
    const fs::path home = quenby::test::TestTempDir() / c.name / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path fallback = home / ".local/share/Quenby/Diskferry";
    const WorkingFolder folder = EstablishWorkingDir(c.documents(home), home.string(), fallback.string());

    const fs::path expected = *c.expectedInHome ? home / c.expectedInHome : fallback;
    EXPECT_EQ(folder.path, expected.string());
    EXPECT_TRUE(fs::is_directory(folder.path));
    EXPECT_EQ(folder.display, c.standardDisplay ? "~/Documents/Quenby/Diskferry" : expected.string());
    EXPECT_EQ(folder.couldNotCreate, c.couldNotCreate);
    EXPECT_EQ(folder.wanted, c.couldNotCreate ? (home / "Documents/Quenby/Diskferry").string() : "");
}

std::optional<std::string> Made(const fs::path& path)
{
    fs::create_directories(path);
    return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    WorkingFolder, WorkingFolderCases,
    testing::Values(
        FolderCase{"DocumentsInHome", [](const fs::path& home) { return Made(home / "Documents"); },
                   "Documents/Quenby/Diskferry", true, false},
        FolderCase{"DocumentsWithTrailingSlash",
                   [](const fs::path& home) { return Made(home / "Documents") .value() + "/"; },
                   "Documents/Quenby/Diskferry", true, false},
        FolderCase{"QuenbyAlreadyThere",
                   [](const fs::path& home) {
                       Made(home / "Documents/Quenby/Diskferry");
                       return (home / "Documents").string();
                   },
                   "Documents/Quenby/Diskferry", true, false},
        // Another documents folder (XDG_DOCUMENTS_DIR): shown as it is.
        FolderCase{"DocumentsElsewhere", [](const fs::path& home) { return Made(home / "Dokumente"); },
                   "Dokumente/Quenby/Diskferry", false, false},
        FolderCase{"NoDocumentsFolder", [](const fs::path&) { return std::nullopt; }, "", false, false},
        FolderCase{"DocumentsMissing", [](const fs::path& home) { return (home / "Documents").string(); }, "", false,
                   false},
        // "Quenby" is a file: the folder cannot be made, and the user hears of it.
        FolderCase{"QuenbyIsAFile",
                   [](const fs::path& home) {
                       Made(home / "Documents");
                       std::ofstream(home / "Documents/Quenby") << "not a folder";
                       return (home / "Documents").string();
                   },
                   "", false, true}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

} // namespace
