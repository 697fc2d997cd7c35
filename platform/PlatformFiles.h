#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FourCharCode.h"

// File services the disk media need of the host: exclusive locks, extended attributes,
// type and creator codes, the immutable flag, the Trash, and replacements and renames that
// never lose a file. Attribute names are given without the Linux "user." namespace.
class PlatformFiles {
public:
    // Opens a regular file and takes flock(LOCK_EX | LOCK_NB). flock locks belong to the
    // open file description, so a second open in this same process is refused as well. A
    // FIFO or a device is opened without blocking and refused (EINVAL). Returns the
    // descriptor, or -1 with error set to the errno of the failing call (EWOULDBLOCK when
    // another holder has the lock).
    static int OpenLocked(const std::string& path, bool writable, int& error);
    static void CloseLocked(int fd);

    // False when the user may not write the file or folder, when its mode grants nobody
    // write permission (root included: root could write it, but its owner marked it
    // read-only), or when it carries our immutable flag.
    static bool IsWritable(const std::string& path);
    // 0 when IsWritable, else why not: the host's own reason where it refuses (EROFS on a
    // file system mounted read-only, EACCES, or the stat's error), EACCES for a file marked
    // read-only or immutable.
    static int WriteRefusal(const std::string& path);

    // Whether the path still names the file open on fd (same device and inode): a file
    // moved away, and another put in its place, is no longer ours to write.
    static bool NamesFile(const std::string& path, int fd);

    // A handle on a folder that goes with it wherever it is moved or renamed (it opens
    // nothing for reading); -1 when it cannot be had. Closed with CloseFolderHandle.
    static int OpenFolderHandle(const std::string& path);
    static void CloseFolderHandle(int handle);
    // Where the folder of a handle stands now; none once it was deleted (or for -1).
    static std::optional<std::string> FolderPathOfHandle(int handle);

    // A missing attribute reads as nullopt (ENODATA); at most maxLength bytes are read.
    static std::optional<std::string> GetAttribute(const std::string& path, const std::string& name,
                                                   size_t maxLength = 4096);
    static std::optional<std::string> GetAttribute(int fd, const std::string& name,
                                                   size_t maxLength = 4096);
    static bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);
    static bool RemoveAttribute(const std::string& path, const std::string& name);

    // HFS type and creator, kept as 8 bytes in user.quenby.hfs; failures are ignored.
    static void SetHFSCodes(const std::string& path, uint32_t type, uint32_t creator);
    static bool GetHFSCodes(const std::string& path, uint32_t& type, uint32_t& creator);

    // Linux's own immutable flag needs CAP_LINUX_IMMUTABLE; ours is an attribute plus the
    // owner's write permission cleared, so ordinary users can lock and unlock their files.
    // False, with errno set and the file's protection as it was, when the host refuses.
    static bool SetImmutable(const std::string& path, bool immutable);
    static bool IsImmutable(const std::string& path);

    // Moves the file, folder or link into the freedesktop Trash of its file system (the
    // home's, $XDG_DATA_HOME/Trash, or the one at the top of another file system), making
    // the trash's folders when they are missing, with the info file that says where it
    // came from. Only ever renamed: false, with errno set and the item left where it is,
    // when no trash takes it. Defined in PlatformTrash.cpp.
    static bool MoveToTrash(const std::string& path);

    // Writes data into a new file beside path, syncs it, carries over the user.* attributes,
    // takes the lock on it and renames it over path: readers never see a half-written file,
    // and fd (the locked descriptor of path) is replaced by the new file's locked descriptor,
    // so the lock is never let go. False (nothing changed) on any failure, with errno set
    // to the host's refusal, and when path no longer names the file open on fd.
    // creationError, when given, gets the errno of making the new file when that is what
    // failed (a folder that refuses new files), 0 otherwise.
    static bool ReplaceKeepingLock(const std::string& path, int& fd, const std::vector<uint8_t>& data,
                                   int* creationError = nullptr);

    // Overwrites the file open on fd with data of the same length and syncs it, for a file
    // in a folder that takes no new file beside it. A write that fails part-way would leave
    // a mix of old and new bytes, so the old ones are written back then, as far as the disk
    // lets them; damaged, when given, is set when they could not all be (the file then holds
    // neither its old bytes nor the new). False, with nothing written, when the lengths
    // differ: a file that grows can run out of room after its old bytes are gone.
    static bool RewriteInPlace(int fd, const std::vector<uint8_t>& data, bool* damaged = nullptr);

    // Opens for reading a file that a user, a script or a settings file names. Only a
    // regular file, or a link to one, is opened, and never with a wait: a FIFO would wait
    // for a writer and a device may never end. The descriptor stays non-blocking, which a
    // regular file does not notice. -1 with error set: open's errno, EISDIR for a folder,
    // EINVAL for anything else that is no regular file.
    static int OpenRegularFile(const std::string& path, int& error);

    // The bytes of a regular file (OpenRegularFile) that holds at most limit of them. A
    // longer file is not read: longer is set and the result is empty. None, with error
    // set, when it cannot be opened or read.
    static std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, size_t limit, bool& longer);
    static std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, size_t limit, bool& longer,
                                                        int& error);

    // Writes a whole file (FileBeingSaved, below): the path holds the old contents or all
    // of the new, never a part. 0 or an errno.
    static int SaveFile(const std::string& path, const uint8_t* data, size_t length);
    static int SaveFile(const std::string& path, const std::vector<uint8_t>& data)
    {
        return SaveFile(path, data.data(), data.size());
    }

    // Creates a new hidden file beside path, ".<name>.<tag>-xxxxxx", for writing, with the
    // mode 0666 less the umask. Returns the descriptor and the file's path in created, or
    // -1 with error set.
    static int CreateBeside(const std::string& path, const char* tag, std::string& created, int& error);

    // Renames without ever overwriting an existing target (EEXIST then).
    static bool RenameNoReplace(const std::string& from, const std::string& to);

    // Writes all of data at offset 0, truncates to its length and syncs; every short write
    // is continued and every failure reported.
    static bool WriteWhole(int fd, const uint8_t* data, size_t length);

    // Writes all of data at the offset through the file-system calls, continuing every short
    // write: 0, or the errno of the failure (ENOSPC for a disk that takes nothing more
    // without saying why).
    static int WriteAt(int fd, const void* data, size_t length, off_t offset);
};

// A whole file written piece by piece: into a new hidden file beside its place, which takes
// the place only once Commit has synced and closed it without error. Until then, and when
// Commit fails, destroying it deletes what was written, so the place holds the old file
// (or nothing) or all of the new one, never a part. The place is a regular file or
// nothing; a link to a regular file stays and its target is replaced. An existing file
// keeps its mode and user attributes, and one its user may not write is left alone.
class FileBeingSaved {
public:
    // None, with error set, when the place is a folder (EISDIR), anything else that is no
    // regular file (EINVAL: a device or a FIFO, which is never replaced), a file its user
    // may not write (WriteRefusal's reason), or when the new file cannot be made.
    static std::unique_ptr<FileBeingSaved> Create(const std::string& path, int& error);
    ~FileBeingSaved();
    FileBeingSaved(const FileBeingSaved&) = delete;
    FileBeingSaved& operator=(const FileBeingSaved&) = delete;

    // The new file, open for writing.
    int Descriptor() const { return mFd; }
    // Puts the file in its place: 0, or an errno when it could not (what was written is
    // gone then). Without replace, a file that appeared in the place meanwhile stays
    // (EEXIST).
    int Commit(bool replace = true);

private:
    FileBeingSaved(std::string target, std::string written, int fd)
        : mTarget(std::move(target)), mWritten(std::move(written)), mFd(fd)
    {
    }

    std::string mTarget;  // the place: the path, or where its link leads
    std::string mWritten; // the hidden new file beside it
    int mFd;
};
