#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A disk image being received. A new name is created exclusively, so a file that
// appeared since the existence check is never overwritten; a file the user chose to
// replace is received into a hidden file beside it and takes its place only once
// complete. Until commit() succeeds, destroying the object deletes what was written.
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
    ReceivedFile(std::string path, std::string writtenPath, int fd);
    void discard();

    std::string mPath;        // where the image ends up
    std::string mWrittenPath; // where it is written: mPath, or the hidden file beside it
    int mFd;
};
