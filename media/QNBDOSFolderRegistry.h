#pragma once

#include <mutex>
#include <string>
#include <vector>

// The application's record of host folders mounted as DOS 3.3 diskettes. Folders are
// compared by their canonical paths, so a folder cannot be mounted twice through another
// spelling of its path or a symbolic link; a folder that has since vanished is still
// found under the path it was registered with.
class QNBDOSFolderRegistry {
public:
    static QNBDOSFolderRegistry& Default();

    // False when the folder is registered already.
    bool registerMountedDOSFolder(const std::string& path);
    void deregisterMountedDOSFolder(const std::string& path);
    bool isDOSFolderRegistered(const std::string& path);

private:
    struct Folder {
        std::string canonical;
        std::string given;
    };
    std::vector<Folder>::iterator Find(const std::string& path);

    std::mutex mMutex;
    std::vector<Folder> mFolders;
};
