#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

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

    // Takes the room of an image of this many bytes at once, so that a disk without it is
    // known before the Apple II sends anything: 0 or an errno (ENOSPC).
    int reserve(uint64_t length);
    // Appends the bytes: 0 or the errno of the failing write.
    int write(const uint8_t* bytes, size_t length);
    // What was written, on the disk: 0 or an errno.
    int sync();
    // Syncs and closes the file and puts it in place: 0 or an errno (the file is gone then).
    int commit();

    const std::string& path() const { return mPath; }

private:
    ReceivedFile(std::string path, std::unique_ptr<FileBeingSaved> file, bool replaceExisting);

    std::string mPath; // where the image ends up
    std::unique_ptr<FileBeingSaved> mFile;
    bool mReplaceExisting;
    off_t mLength = 0; // bytes written so far
};
