#include "app/printers/QNBASCIIPrinter.h"

#include <cerrno>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AIIStream.h"
#include "app/printers/IPrinterDocument.h"
#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadAlerter.h"
#include "platform/PlatformFiles.h"

struct QNBASCIIPrinter::LockedFile {
    explicit LockedFile(int fd) : fd(fd) {}
    ~LockedFile() { PlatformFiles::CloseLocked(fd); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    const int fd;
};

namespace {

// The printer's failure over its machine's window, from any thread.
void TellUser(const std::weak_ptr<IPrinterDocument>& machine, const std::string& text)
{
    QNBAlertOnMainThread().showCriticalAlert(text, [machine] {
        const std::shared_ptr<IPrinterDocument> document = machine.lock();
        return document ? document->alertWindow() : nullptr;
    });
}

} // namespace

QNBASCIIPrinter::QNBASCIIPrinter(std::weak_ptr<IPrinterDocument> document, const std::string& path)
    : QNBPrinter(std::move(document), printerPath(path))
{
    mFile = OpenFile(GetName());
    mPath = GetName();
}

QNBASCIIPrinter::~QNBASCIIPrinter()
{
    if (!mPath.empty() && mFile) {
        // Only the file still ours: one that was moved away and replaced stays.
        struct stat info;
        if (fstat(mFile->fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
            PlatformFiles::NamesFile(mPath, mFile->fd))
            unlink(mPath.c_str());
    }
    mFile.reset();
}

std::string QNBASCIIPrinter::printerPath(const std::string& path)
{
    if (path != "~" && !path.starts_with("~/"))
        return path;
    const std::string home = QDir::homePath().toStdString();
    if (path == "~/Desktop" || path.starts_with("~/Desktop/")) {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const std::string folder = !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop.toStdString() : home;
        return folder + path.substr(9);
    }
    return home + path.substr(1);
}

std::shared_ptr<QNBASCIIPrinter::LockedFile> QNBASCIIPrinter::OpenFile(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw KXException("QNBASCIIPrinter", 2);
    } else {
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made < 0 && errno != EEXIST)
            throw KXException("QNBASCIIPrinter", 3);
        if (made >= 0)
            close(made);
    }
    int error = 0;
    const int fd = PlatformFiles::OpenLocked(path, true, error);
    if (fd < 0 && error == EWOULDBLOCK)
        throw KXException("QNBASCIIPrinter", 4);
    if (fd < 0)
        throw KXException("QNBASCIIPrinter", 1);
    auto file = std::make_shared<LockedFile>(fd);
    if (lseek(fd, 0, SEEK_END) < 0)
        throw KXException("QNBASCIIPrinter", 1);
    return file;
}

void QNBASCIIPrinter::Serialize(AIIStream& stream)
{
    QNBPrinter::Serialize(stream);
    stream.WriteInt32(1);
}

void QNBASCIIPrinter::Deserialize(AIIStream& stream)
{
    QNBPrinter::Deserialize(stream);
    (void)stream.ReadInt32();
}

void QNBASCIIPrinter::ShowOutput()
{
    if (!mPath.empty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(mPath)));
}

void QNBASCIIPrinter::GoOffline()
{
    std::shared_ptr<LockedFile> file;
    {
        std::lock_guard lock(mMutex);
        file.swap(mFile);
    }
}

void QNBASCIIPrinter::GoOnline()
{
    if (mPath.empty())
        return;
    try {
        std::shared_ptr<LockedFile> file = OpenFile(mPath);
        std::lock_guard lock(mMutex);
        mFile = std::move(file);
    } catch (const KXException& error) {
        TellUser(GetWeakDocument(), LocalizedTextForException(error, mPath.c_str()));
    }
}

bool QNBASCIIPrinter::PrintByte(uint8_t character)
{
    std::shared_ptr<LockedFile> file;
    {
        std::lock_guard lock(mMutex);
        file = mFile;
    }
    if (!file)
        return false;
    const LineEndState before = SaveLineEnd();
    uint8_t text = character & 0x7F;
    if (CollapseLineEnd(text))
        return true;
    ssize_t written;
    do {
        written = write(file->fd, &text, 1);
    } while (written < 0 && errno == EINTR);
    if (written == 1)
        return true;
    RestoreLineEnd(before);
    const KXException error("QNBASCIIPrinter", 5);
    file.reset();
    SetOnline(false);
    TellUser(GetWeakDocument(), LocalizedTextForException(error, mPath.c_str()));
    return false;
}
