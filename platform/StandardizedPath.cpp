#include "platform/StandardizedPath.h"

#include <filesystem>
#include <pwd.h>

#include "platform/AppFolders.h"

namespace {

std::string ExpandedTilde(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    const size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty())
        return PathWithHomeExpanded(path);
    if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir + rest;
    return path;
}

} // namespace

std::string PathWithHomeExpanded(const std::string& path)
{
    if (path == "~" || path.starts_with("~/"))
        return AppFolders::HomeFolder() + path.substr(1);
    return path;
}

std::string StandardizedPath(const std::string& path)
{
    if (path.empty())
        return path;
    std::string result = std::filesystem::path(ExpandedTilde(path)).lexically_normal().string();
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}
