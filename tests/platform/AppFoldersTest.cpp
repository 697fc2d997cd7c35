#include "platform/AppFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"

namespace fs = std::filesystem;

using quenby::test::ScopedVariable;

TEST(AppFolders, UserFoldersFollowTheXDGVariables)
{
    struct Case {
        const char* what;
        const char* configHome;
        const char* dataHome;
        const char* config;
        const char* data;
    };
    const Case cases[] = {
        {"both set", "/cfg", "/dat", "/cfg/Quenby", "/dat/Quenby"},
        {"both unset", nullptr, nullptr, "/home/u/.config/Quenby", "/home/u/.local/share/Quenby"},
        {"empty", "", "", "/home/u/.config/Quenby", "/home/u/.local/share/Quenby"},
        {"relative ones are ignored", "cfg", "./dat", "/home/u/.config/Quenby", "/home/u/.local/share/Quenby"},
    };
    ScopedVariable home("HOME", "/home/u");
    for (const Case& c : cases) {
        ScopedVariable config("XDG_CONFIG_HOME", c.configHome);
        ScopedVariable data("XDG_DATA_HOME", c.dataHome);
        const std::string configFolder = c.config;
        const std::string dataFolder = c.data;
        EXPECT_EQ(AppFolders::ConfigFolder(), configFolder) << c.what;
        EXPECT_EQ(AppFolders::DefaultConfigPath(), configFolder + "/DefaultConfig.qnb") << c.what;
        EXPECT_EQ(fs::path(AppFolders::UserDefaultsPath()).parent_path(), configFolder) << c.what;
        EXPECT_EQ(AppFolders::DataFolder(), dataFolder) << c.what;
        EXPECT_EQ(UserROMFolder(), dataFolder + "/ROM") << c.what;
        EXPECT_EQ(AppFolders::CharacterSetsFolder(), dataFolder + "/CharacterSets") << c.what;
        EXPECT_EQ(AppFolders::ScriptsFolder(), dataFolder + "/Scripts") << c.what;
    }
}

// The same home for the user's files and the Trash: an absolute HOME, else the password
// entry's, never a folder relative to where the program started.
TEST(AppFolders, AHomeThatIsNoAbsolutePathIsTheOneOfThePasswordEntry)
{
    const passwd* entry = getpwuid(getuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/');
    const std::string own = entry->pw_dir;
    ScopedVariable data("XDG_DATA_HOME", nullptr);
    for (const char* home : {static_cast<const char*>(nullptr), "", "home/u", "./u"}) {
        ScopedVariable variable("HOME", home);
        EXPECT_EQ(AppFolders::HomeFolder(), own) << (home ? home : "unset");
        EXPECT_EQ(AppFolders::DataFolder(), own + "/.local/share/Quenby") << (home ? home : "unset");
    }
    ScopedVariable variable("HOME", "/home/u");
    EXPECT_EQ(AppFolders::HomeFolder(), "/home/u");
}

TEST(AppFolders, SetupROMFolderMakesTheFolderAndIgnoresFailure)
{
    const fs::path root = quenby::test::TestTempDir() / "setup";
    {
        ScopedVariable data("XDG_DATA_HOME", (root / "new/share").c_str());
        AppFolders::SetupROMFolder();
        EXPECT_TRUE(fs::is_directory(root / "new/share/Quenby/ROM"));
    }
    // A file where the data folder should be: nothing can be made, nothing is thrown.
    fs::create_directories(root);
    { std::ofstream(root / "blocked") << "x"; }
    ScopedVariable data("XDG_DATA_HOME", (root / "blocked").c_str());
    AppFolders::SetupROMFolder();
    EXPECT_TRUE(fs::is_regular_file(root / "blocked"));
}

TEST(AppFolders, ResourceFolderRule)
{
    const fs::path root = quenby::test::TestTempDir() / "layouts";
    const fs::path build = root / "build";
    const fs::path prefix = root / "usr";
    for (const fs::path& folder : {build / "share/quenby", build / "tests/app", build / "tools",
                                   prefix / "share/quenby", prefix / "bin", root / "bare/bin"})
        fs::create_directories(folder);

    struct Case {
        const char* what;
        const char* override;
        fs::path executable;
        std::string expected;
    };
    const std::string installed = [] {
        ScopedVariable none("QUENBY_RESOURCES", nullptr);
        return AppFolders::ResourceFolderFor("/nonexistent/bin/quenby");
    }();
    const Case cases[] = {
        {"override wins over a build tree", "/elsewhere/res", build / "tools/quenby-headless", "/elsewhere/res"},
        {"override wins over an installation", "/elsewhere/res", prefix / "bin/quenby", "/elsewhere/res"},
        {"build tree, program folder", nullptr, build / "tools/quenby-headless", (build / "share/quenby").string()},
        {"build tree, test folder two down", nullptr, build / "tests/app/app_tests", (build / "share/quenby").string()},
        {"installed under a prefix", nullptr, prefix / "bin/quenby", (prefix / "share/quenby").string()},
        {"empty override is no override", "", prefix / "bin/quenby", (prefix / "share/quenby").string()},
        {"neither: the configured data folder", nullptr, root / "bare/bin/quenby", installed},
        {"unknown executable: the configured data folder", nullptr, "", installed},
    };
    for (const Case& c : cases) {
        ScopedVariable override("QUENBY_RESOURCES", c.override);
        EXPECT_EQ(AppFolders::ResourceFolderFor(c.executable.string()), c.expected) << c.what;
    }
    EXPECT_TRUE(installed.ends_with("/share/quenby")) << installed;
}

TEST(AppFolders, ApplicationFolderRule)
{
    const fs::path root = quenby::test::TestTempDir() / "application";
    const fs::path build = root / "build";
    const fs::path prefix = root / "usr";
    for (const fs::path& folder : {build / "share/quenby", build / "tests/app", build / "tools",
                                   prefix / "share/quenby", prefix / "bin"})
        fs::create_directories(folder);
    { std::ofstream(build / "CMakeCache.txt") << "# build tree\n"; }
    // A folder named like the cache marks nothing.
    fs::create_directories(prefix / "bin/CMakeCache.txt");

    struct Case {
        const char* what;
        const char* override;
        fs::path executable;
        std::string expected;
    };
    const Case cases[] = {
        {"build tree: the program's folder", nullptr, build / "tools/quenby-headless", (build / "tools").string()},
        {"build tree, two down: the test's folder", nullptr, build / "tests/app/app_tests",
         (build / "tests/app").string()},
        {"the resource override does not move a build tree", "/elsewhere/res", build / "tools/quenby",
         (build / "tools").string()},
        {"installed: the data folder, not bin", nullptr, prefix / "bin/quenby", (prefix / "share/quenby").string()},
        {"installed with the override: the override", "/elsewhere/res", prefix / "bin/quenby", "/elsewhere/res"},
    };
    for (const Case& c : cases) {
        ScopedVariable override("QUENBY_RESOURCES", c.override);
        EXPECT_EQ(AppFolders::ApplicationFolderFor(c.executable.string()), c.expected) << c.what;
    }
}

TEST(AppFolders, TheBuildStagesTheDefaultROM)
{
    ScopedVariable override("QUENBY_RESOURCES", nullptr);
    const std::string rom = DefaultROMPath();
    EXPECT_EQ(fs::path(rom).filename(), "Default.rom");
    EXPECT_EQ(fs::file_size(rom), 12288u) << rom;
}
