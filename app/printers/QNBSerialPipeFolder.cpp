#include "app/printers/QNBSerialPipeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// open(2) follows a link named with a trailing slash even under O_NOFOLLOW.

bool IsPrivate(const struct stat& status)
{
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string SafeName(std::string name)
{
    for (char& c : name)
        if (c == ' ' || c == '\t' || c == '\n' || c == '/')
            c = '-';
    return name;
}

} // namespace

std::string QNBSerialPipeFolder::DefaultPath(const std::string& displayName, int slot)
{
    const std::string leaf = SafeName(displayName) + "-slot" + std::to_string(slot) + "/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return QNBSerialPipeFolder::WithoutTrailingSlashes(runtime) + "/Quenby/" + leaf;
    std::error_code error;
    std::string temporary = std::filesystem::temp_directory_path(error).string();
    if (error || temporary.empty() || temporary[0] != '/')
        temporary = "/tmp";
    return QNBSerialPipeFolder::WithoutTrailingSlashes(temporary) + "/QNB-" + leaf;
}

std::string QNBSerialPipeFolder::FileURLForPath(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> QNBSerialPipeFolder::PathForFileURL(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != "file")
        return std::nullopt;
    if (!parsed.host().isEmpty() && parsed.host().compare("localhost", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const std::string path = parsed.path(QUrl::FullyDecoded).toStdString();
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::optional<std::string> QNBSerialPipeFolder::CanonicalFileURL(const std::string& url)
{
    if (!PathForFileURL(url))
        return std::nullopt;
    return QUrl(QString::fromStdString(url), QUrl::StrictMode).toString(QUrl::FullyEncoded).toStdString();
}

QNBSerialPipeFolder::Preparation QNBSerialPipeFolder::Prepare(const std::string& folder, int* error)
{
    const std::string path = QNBSerialPipeFolder::WithoutTrailingSlashes(folder);
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            *error = errno;
            return Preparation::kCannotCreate;
        }
        std::error_code made;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = errno;
            return Preparation::kCannotCreate;
        }
        if (lstat(path.c_str(), &status) != 0) {
            *error = errno;
            return Preparation::kCannotCreate;
        }
    }
    if (!S_ISDIR(status.st_mode))
        return Preparation::kNotAFolder;
    return IsPrivate(status) ? Preparation::kReady : Preparation::kNotPrivate;
}

int QNBSerialPipeFolder::Open(const std::string& folder)
{
    const int fd = open(QNBSerialPipeFolder::WithoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !IsPrivate(status)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

std::string QNBSerialPipeFolder::WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
