#pragma once

#include <optional>
#include <string>

// The folder that holds a connection's two named pipes. Anyone who can change entries in
// it can swap a pipe for something else, so it must be a private folder: owned by the
// user, writable by no one else, and never reached through a symbolic link. It is made
// mode 0700 when missing.
class QNBSerialPipeFolder {
public:
    // The folder proposed for a machine: "$XDG_RUNTIME_DIR/Quenby/<name>-slot<n>/", or
    // "QNB-<name>-slot<n>/" in the temporary folder where that variable is not set; every
    // blank and "/" of the document's name becomes "-".
    static std::string DefaultPath(const std::string& displayName, int slot);

    // The "file://" URL of an absolute path, percent-encoded.
    static std::string FileURLForPath(const std::string& path);
    // The absolute local path of a "file://" URL (host empty or "localhost"), nothing for
    // text that is no such URL.
    static std::optional<std::string> PathForFileURL(const std::string& url);
    // The URL in its canonical text, nothing when PathForFileURL refuses it.
    static std::optional<std::string> CanonicalFileURL(const std::string& url);

    enum class Preparation { kReady, kNotAFolder, kCannotCreate, kNotPrivate };
    // Makes the folder (and its missing parents) mode 0700 when nothing is at the path,
    // then checks it. kNotAFolder also for a symbolic link; kCannotCreate leaves errno in
    // *error; kNotPrivate for a folder of another user or one that others may write.
    static Preparation Prepare(const std::string& path, int* error);
    // Opens a private folder without following a link at its end: a descriptor for the
    // *at calls, or -1 with errno set (EPERM for a folder that is not private).
    static int Open(const std::string& path);
    // The path without the slashes at its end ("/" stays).
    static std::string WithoutTrailingSlashes(std::string path);
};
