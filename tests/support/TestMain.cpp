// Every test executable's main. Each test case runs in its own process (CTest starts
// one per case), and each process gets its own HOME, XDG folders and TMPDIR under the
// build tree, so nothing a test does reaches the real home folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

// The sanitizers read their options before main: these functions give them to every test
// process, whoever starts it. An ASAN_OPTIONS or TSAN_OPTIONS in the environment still
// adds to them.
extern "C" {
const char* __asan_default_options()
{
    return "detect_leaks=1:abort_on_error=0:strict_string_checks=1";
}
const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
const char* __lsan_default_options()
{
    return "suppressions=" QUENBY_SOURCE_DIR "/cmake/lsan.supp:print_suppressions=0";
}
const char* __tsan_default_options()
{
    return "suppressions=" QUENBY_SOURCE_DIR "/cmake/tsan.supp:halt_on_error=1:second_deadlock_stack=1";
}
}

namespace {

void MakePrivateHome()
{
    const char* root = std::getenv("QUENBY_TEST_ROOT");
    std::filesystem::path base = (root && *root) ? root : QUENBY_TEST_ROOT_DEFAULT;
    std::filesystem::create_directories(base);
    std::string pattern = (base / "t.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    std::filesystem::path home = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [variable, folder] : folders) {
        std::filesystem::path path = home / folder;
        std::filesystem::create_directories(path);
        ::setenv(variable, path.c_str(), 1);
    }
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // Folders the unprivileged child must be able to reach.
    std::filesystem::permissions(home / "tmp", std::filesystem::perms::all);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    // Resources staged in this build tree, unless a test run names others.
    ::setenv("QUENBY_RESOURCES", QUENBY_RESOURCES_DEFAULT, 0);
    // Qt's offscreen platform, unless a run on an X server names another (xcb). Its one
    // screen has a desktop's size, as the X servers of the tests have, rather than the
    // platform's 800 x 800, on which a new machine window would not open at its first size.
    const char* platform = std::getenv("QUENBY_TEST_QPA_PLATFORM");
    if (platform && *platform) {
        ::setenv("QT_QPA_PLATFORM", platform, 1);
    } else {
        const std::filesystem::path screens = home / "offscreen-screens.json";
        std::ofstream(screens) << R"({"screens": [{"name": "Desktop", "x": 0, "y": 0, "width": 1600, "height": 1200,)"
                                  R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
    }
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests))
        MakePrivateHome();
    return RUN_ALL_TESTS();
}
