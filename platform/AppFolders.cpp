#include "platform/AppFolders.h"

#include <cstdlib>
#include <filesystem>

#include "platform/HomeFolders.h"

#ifndef QUENBY_INSTALLED_RESOURCES
#define QUENBY_INSTALLED_RESOURCES "/usr/local/share/quenby"
#endif

namespace {

constexpr const char* kAppFolderName = "Quenby";
constexpr const char* kResourceSubfolder = "share/quenby";
constexpr int kResourceSearchDepth = 3;

} // namespace

std::string AppFolders::HomeFolder() { return UserHomeFolder(); }

namespace {

// The first of the executable's folder and the kResourceSearchDepth folders above it that
// matches; empty when none does.
template <typename Matches>
std::filesystem::path FolderAtOrAbove(const std::string& executablePath, Matches matches)
{
    std::filesystem::path folder = std::filesystem::path(executablePath).parent_path();
    for (int level = 0; level <= kResourceSearchDepth && !folder.empty(); ++level) {
        if (matches(folder))
            return folder;
        if (folder == folder.root_path())
            break;
        folder = folder.parent_path();
    }
    return {};
}

// The running program's path, empty when the kernel does not say.
std::string ExecutablePath()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.string();
}

} // namespace

std::string AppFolders::ConfigFolder()
{
    return XDGBaseFolder("XDG_CONFIG_HOME", ".config") + "/" + kAppFolderName;
}

std::string AppFolders::DataFolder()
{
    return XDGBaseFolder("XDG_DATA_HOME", ".local/share") + "/" + kAppFolderName;
}

std::string AppFolders::ROMFolder() { return DataFolder() + "/ROM"; }

std::string AppFolders::CharacterSetsFolder() { return DataFolder() + "/CharacterSets"; }

std::string AppFolders::ScriptsFolder() { return DataFolder() + "/Scripts"; }

std::string AppFolders::DefaultConfigPath() { return ConfigFolder() + "/DefaultConfig.qnb"; }

std::string AppFolders::UserDefaultsPath() { return ConfigFolder() + "/UserDefaults.plist"; }

void AppFolders::SetupROMFolder()
{
    std::error_code ignored;
    std::filesystem::create_directories(ROMFolder(), ignored);
}

std::string AppFolders::ResourceFolderFor(const std::string& executablePath)
{
    if (const char* override = std::getenv("QUENBY_RESOURCES"); override != nullptr && *override != '\0')
        return override;
    const std::filesystem::path folder = FolderAtOrAbove(executablePath, [](const std::filesystem::path& candidate) {
        std::error_code error;
        return std::filesystem::is_directory(candidate / kResourceSubfolder, error);
    });
    return folder.empty() ? QUENBY_INSTALLED_RESOURCES : (folder / kResourceSubfolder).string();
}

std::string AppFolders::ResourceFolder() { return ResourceFolderFor(ExecutablePath()); }

std::string AppFolders::ApplicationFolderFor(const std::string& executablePath)
{
    const bool buildTree = !FolderAtOrAbove(executablePath, [](const std::filesystem::path& candidate) {
                               std::error_code error;
                               return std::filesystem::is_regular_file(candidate / "CMakeCache.txt", error);
                           }).empty();
    if (buildTree)
        return std::filesystem::path(executablePath).parent_path().string();
    return ResourceFolderFor(executablePath);
}

std::string AppFolders::ApplicationFolder() { return ApplicationFolderFor(ExecutablePath()); }

std::string AppFolders::ResourcePath(const std::string& name) { return ResourceFolder() + "/" + name; }

std::string UserROMFolder() { return AppFolders::ROMFolder(); }

std::string DefaultROMPath() { return AppFolders::ResourcePath("Default.rom"); }
