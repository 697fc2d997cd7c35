#include "transfer/WorkingFolder.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Makes the folder without intermediate folders; an existing item counts only if it is
// a folder.
bool EnsureFolder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    std::error_code error;
    return errno == EEXIST && fs::is_directory(path, error);
}

fs::path Normal(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

WorkingFolder Fallback(const std::string& fallback, const std::string& wanted = {})
{
    std::error_code error;
    fs::create_directories(fallback, error);
    return {fallback, fallback, !wanted.empty(), wanted};
}

} // namespace

WorkingFolder EstablishWorkingDir(const std::optional<std::string>& documents, const std::string& home,
                                  const std::string& fallback)
{
    std::error_code error;
    if (!documents || documents->empty() || !fs::is_directory(*documents, error))
        return Fallback(fallback);
    const fs::path quenby = fs::path(*documents) / "Quenby";
    const fs::path diskferry = quenby / "Diskferry";
    if (!EnsureFolder(quenby) || !EnsureFolder(diskferry))
        return Fallback(fallback, diskferry.string());
    const bool standard = !home.empty() && Normal(*documents) == Normal(fs::path(home) / "Documents");
    return {diskferry.string(), standard ? "~/Documents/Quenby/Diskferry" : diskferry.string(), false, {}};
}
