#include "platform/ROMCandidateList.h"

#include <filesystem>
#include <strings.h>

#include "platform/AppFolders.h"
#include "platform/StandardizedPath.h"

std::vector<std::string> ROMCandidateFolders()
{
    return {StandardizedPath(AppFolders::ApplicationFolder()), StandardizedPath(AppFolders::ROMFolder())};
}

std::vector<std::string> CreateROMCandidateList()
{
    std::vector<std::string> list;
    for (const std::string& folder : ROMCandidateFolders())
        AppendROMCandidateList(list, folder);
    return list;
}

void AppendROMCandidateList(std::vector<std::string>& list, const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        if (::strcasecmp(path.extension().c_str(), ".rom") != 0)
            continue;
        std::error_code statusError;
        if (entries->symlink_status(statusError).type() == std::filesystem::file_type::regular && !statusError)
            list.push_back(path.string());
    }
}
