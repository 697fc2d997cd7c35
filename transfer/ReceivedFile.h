#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PlatformFiles.h"

// A disk image being received: written into a hidden file beside its place
// (FileBeingSaved), which takes the image's name only once it is complete and synced, so
// that a transfer cut off leaves nothing under that name. A new name never takes the place
// of a file that appeared since the existence check; a file the user chose to replace is
// replaced. Until commit() succeeds, destroying the object deletes what was written.
class ReceivedFile {
public:
    // Null with `error` set when the file cannot be created.
    static std::unique_ptr<ReceivedFile> create(const std::string& path, bool replaceExisting, int& error);
    ~ReceivedFile();
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    // 0 or the errno of the failing write.
    int write(const uint8_t* bytes, size_t length);
    // Syncs and closes the file and puts it in place: 0 or an errno (the file is gone then).
    int commit();

    const std::string& path() const { return mPath; }

private:
    ReceivedFile(std::string path, std::unique_ptr<FileBeingSaved> file, bool replaceExisting);

    std::string mPath; // where the image ends up
    std::unique_ptr<FileBeingSaved> mFile;
    bool mReplaceExisting;
};
