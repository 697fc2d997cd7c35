#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quenby::test {

// The user that denial cases run as: CI and development machines run as root, where
// permission bits deny nothing.
constexpr unsigned kUnprivilegedUid = 65534;
constexpr unsigned kUnprivilegedGid = 65534;

// In a forked child: gives up root for the unprivileged user (groups, group, then user).
// False when one of the steps failed.
bool DropToUnprivileged();

// Runs `body` in a forked child that has dropped to the unprivileged user and returns
// the child's exit status (body's result, 0-255), or -1 when the child died otherwise.
// The body must not use gtest assertions: it reports through its result.
int RunAsUnprivileged(const std::function<int()>& body);

// Gives `path` (file or folder) to the unprivileged user.
void ChownToUnprivileged(const std::string& path);

// A folder of the unprivileged user (mode 0755) in the system's temporary folder, for the
// files and programs of a case that runs as that user. The build tree, and with it each
// test's own folders and the programs built there, may lie where that user cannot reach:
// a checkout inside a folder only root may enter (mode 0700, as mktemp -d makes it, or
// root's home). Removed, with all it holds, when the object goes.
class UnprivilegedPlace {
public:
    // With programs, the place must also let the user run programs from it (no noexec
    // file system).
    explicit UnprivilegedPlace(bool programs = false);
    ~UnprivilegedPlace();
    UnprivilegedPlace(const UnprivilegedPlace&) = delete;
    UnprivilegedPlace& operator=(const UnprivilegedPlace&) = delete;

    // Why a case that needs the place cannot run on this machine; empty when it can.
    const std::string& Unusable() const { return mUnusable; }
    const std::filesystem::path& Path() const { return mPath; }

    // A copy of a program of the build tree in the place, beside copies of the build
    // tree's libraries it loads and of the resources staged there. Run it with
    // ProgramEnvironment(). Throws when the copy cannot be made.
    std::filesystem::path Program(const std::filesystem::path& program);
    // The variables the copied programs run with: their libraries and resources.
    std::vector<std::pair<std::string, std::string>> ProgramEnvironment() const;
    // A home of the user's own in the place, made on first use (home with .config,
    // .local/share and .cache, a runtime folder of mode 0700, tmp): the variables that
    // name its folders (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
    // XDG_RUNTIME_DIR, TMPDIR).
    std::vector<std::pair<std::string, std::string>> HomeEnvironment();

private:
    std::filesystem::path mPath;
    std::string mUnusable;
};

} // namespace quenby::test

// Skips the case, saying why, when the unprivileged user has no place on this machine.
#define QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place)                                            \
    if (!(place).Unusable().empty())                                                        \
    GTEST_SKIP() << (place).Unusable()
