#include "tests/support/Unprivileged.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quenby::test {

bool DropToUnprivileged()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedGid) == 0 && ::setuid(kUnprivilegedUid) == 0;
}

int RunAsUnprivileged(const std::function<int()>& body)
{
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (!DropToUnprivileged())
            ::_exit(250);
        int result = body();
        ::_exit(result & 0xFF);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChownToUnprivileged(const std::string& path)
{
    if (::chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0)
        throw std::runtime_error("cannot chown " + path);
}

namespace {

// Whether the unprivileged user may enter the folder and make files in it.
bool UnprivilegedMayUse(const fs::path& folder)
{
    return RunAsUnprivileged([&] { return ::access(folder.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : 1; }) == 0;
}

bool AllowsPrograms(const fs::path& folder)
{
    struct statvfs info;
    return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

// The libraries of the build tree that the program loads: each as the name it asks for and
// the file the loader finds (ldd's "name => path (address)" lines).
std::vector<std::pair<std::string, fs::path>> BuildTreeLibraries(const fs::path& program)
{
    const fs::path buildTree = fs::canonical(QUENBY_BINARY_DIR);
    std::vector<std::pair<std::string, fs::path>> libraries;
    FILE* pipe = ::popen(("ldd '" + program.string() + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run ldd on " + program.string());
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        char name[1024];
        char path[2048];
        if (std::sscanf(line, " %1023s => %2047s", name, path) != 2 || path[0] != '/')
            continue;
        std::error_code error;
        const fs::path file = fs::canonical(path, error);
        if (error)
            continue;
        const fs::path inside = file.lexically_relative(buildTree);
        if (!inside.empty() && *inside.begin() != "..")
            libraries.emplace_back(name, file);
    }
    ::pclose(pipe);
    return libraries;
}

void CopyReadable(const fs::path& from, const fs::path& to, fs::perms mode)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, mode);
}

} // namespace

UnprivilegedPlace::UnprivilegedPlace(bool programs)
{
    if (::geteuid() != 0) {
        mUnusable = "the tests do not run as root: there is no other user to become";
        return;
    }
    std::string tried;
    for (const char* system : {P_tmpdir, "/var/tmp"}) {
        std::string pattern = (fs::path(system) / "quenby-unprivileged.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            tried += std::string(tried.empty() ? "" : "; ") + system + ": cannot make a folder there";
            continue;
        }
        const fs::path folder = pattern;
        ChownToUnprivileged(folder.string());
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        std::string why;
        if (!UnprivilegedMayUse(folder))
            why = "the unprivileged user cannot reach it";
        else if (programs && !AllowsPrograms(folder))
            why = "its file system does not run programs (noexec)";
        if (why.empty()) {
            mPath = folder;
            return;
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        tried += std::string(tried.empty() ? "" : "; ") + system + ": " + why;
    }
    mUnusable = "no temporary folder serves the unprivileged user (" + tried + ")";
}

UnprivilegedPlace::~UnprivilegedPlace()
{
    if (mPath.empty())
        return;
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
}

fs::path UnprivilegedPlace::Program(const fs::path& program)
{
    if (mPath.empty())
        throw std::runtime_error("no place for the unprivileged user: " + mUnusable);
    const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read;
    fs::create_directories(mPath / "bin");
    fs::create_directories(mPath / "lib");
    const fs::path copy = mPath / "bin" / program.filename();
    CopyReadable(program, copy, runnable);
    for (const auto& [name, file] : BuildTreeLibraries(program))
        CopyReadable(file, mPath / "lib" / name, runnable);
    const fs::path resources = mPath / "share" / "quenby";
    if (!fs::exists(resources)) {
        const char* staged = std::getenv("QUENBY_RESOURCES");
        const fs::path from = staged && *staged ? staged : QUENBY_RESOURCES_DEFAULT;
        fs::create_directories(resources);
        fs::copy(from, resources, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(mPath / "share"))
            fs::permissions(entry.path(), entry.is_directory() ? runnable : readable);
        fs::permissions(mPath / "share", runnable);
    }
    for (const fs::path& folder : {mPath / "bin", mPath / "lib"})
        fs::permissions(folder, runnable);
    return copy;
}

std::vector<std::pair<std::string, std::string>> UnprivilegedPlace::ProgramEnvironment() const
{
    return {{"LD_LIBRARY_PATH", (mPath / "lib").string()},
            {"QUENBY_RESOURCES", (mPath / "share" / "quenby").string()}};
}

std::vector<std::pair<std::string, std::string>> UnprivilegedPlace::HomeEnvironment()
{
    if (mPath.empty())
        throw std::runtime_error("no place for the unprivileged user: " + mUnusable);
    const fs::path home = mPath / "home";
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local" / "share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", (mPath / "runtime").string()},
        {"TMPDIR", (mPath / "tmp").string()},
    };
    for (const auto& [variable, folder] : folders) {
        fs::create_directories(folder);
        for (fs::path at = folder; at != mPath; at = at.parent_path())
            ChownToUnprivileged(at.string());
    }
    fs::permissions(mPath / "runtime", fs::perms::owner_all);
    return folders;
}

} // namespace quenby::test
