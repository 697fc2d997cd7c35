// Every test executable's main. Each test case runs in its own process (CTest starts
// one per case), and each process gets its own HOME, XDG folders and TMPDIR under the
// build tree, so nothing a test does reaches the real home folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
