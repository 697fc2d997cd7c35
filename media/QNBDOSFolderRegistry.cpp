/*
 * Keeps a list of mounted folders, each under its resolved path and under the home-expanded
 * spelling it was registered with. The three public methods take the mutex and then call Find,
 * which takes no lock itself and must run with it held.
 */
#include "media/QNBDOSFolderRegistry.h"

#include "media/QNBDOSMappingData.h"
#include "platform/StandardizedPath.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

std::string CanonicalFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    std::string expanded = PathWithHomeExpanded(path);
    // An empty result means that the path does not resolve, for instance because the folder is
    // gone.
    if (realpath(expanded.c_str(), resolved))
        return resolved;
    return {};
}

}  // namespace

QNBDOSFolderRegistry& QNBDOSFolderRegistry::Default()
{
    static QNBDOSFolderRegistry registry;
    return registry;
}

std::vector<QNBDOSFolderRegistry::Folder>::iterator QNBDOSFolderRegistry::Find(const std::string& path)
{
    std::string canonical = CanonicalFolder(path);
    std::string expanded = PathWithHomeExpanded(path);
    return std::find_if(mFolders.begin(), mFolders.end(), [&](const Folder& folder) {
        // Vanished folders all resolve to an empty path, so an empty one must not match; the given
        // spelling decides then.
        return (!canonical.empty() && folder.canonical == canonical) || folder.given == expanded;
    });
}

bool QNBDOSFolderRegistry::registerMountedDOSFolder(const std::string& path)
{
    std::lock_guard lock(mMutex);
    if (Find(path) != mFolders.end())
        return false;
    std::string canonical = CanonicalFolder(path);
    mFolders.push_back({canonical.empty() ? PathWithHomeExpanded(path) : canonical, PathWithHomeExpanded(path)});
    return true;
}

void QNBDOSFolderRegistry::deregisterMountedDOSFolder(const std::string& path)
{
    std::lock_guard lock(mMutex);
    auto found = Find(path);
    if (found != mFolders.end())
        mFolders.erase(found);
}

bool QNBDOSFolderRegistry::isDOSFolderRegistered(const std::string& path)
{
    std::lock_guard lock(mMutex);
    return Find(path) != mFolders.end();
}
