#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNBDiskette;
class QWidget;

// What the application's commands ask of the desktop: opening a link, a mail address or a
// folder with the user's applications (xdg-open), starting one of our helper programs
// (FindHelper), and an open panel for one folder. Tests install a recording stand-in. Main
// thread only.
class QNBWorkspace {
public:
    virtual ~QNBWorkspace() = default;
    // False when nothing could open it.
    virtual bool openURL(const QUrl& url) = 0;
    // Starts the helper `name` (FindHelper) without arguments and without waiting; false
    // when it is missing or cannot start.
    virtual bool launchHelper(const std::string& name) = 0;
    // Starts the disk indexer ("findrel index") at low priority without waiting for it; its
    // exit status goes to the log, and `finished` (when given) learns on the main thread
    // whether it ended well. False when it is missing or cannot start; `finished` is then
    // never called.
    virtual bool startDiskIndexer(std::function<void(bool succeeded)> finished) = 0;
    // The chosen folder's path; none when the user cancels.
    virtual std::optional<std::string> chooseFolder(QWidget* parent, const QString& title, const QString& prompt) = 0;

    // Where our helper program `name` is for an application in `applicationFolder`: an
    // installed application has its helpers in libexec/quenby or beside it in the bin
    // folder; one run from its build tree (scripts/run) has them where the build puts them.
    // None when no executable file is there. The places are never taken from the
    // environment or any other outside input.
    static std::optional<std::string> FindHelper(const std::string& name, const std::string& applicationFolder);
    // The same for the running application.
    static std::optional<std::string> FindHelper(const std::string& name);

    static QNBWorkspace& Current();
    // nullptr goes back to the desktop's own.
    static void Install(QNBWorkspace* workspace);
};

// Which host folders open machines have mounted as disks, for the commands that must not
// change a mounted folder behind its machine's back. The document controller answers once
// it mounts folders; until one is installed no folder is mounted.
class IMountedFolders {
public:
    virtual ~IMountedFolders() = default;
    virtual bool findMountedProDosFolder(const std::string& path) = 0;
    // The diskette of a folder mounted as a DOS 3.3 disk; null when none is.
    virtual std::shared_ptr<QNBDiskette> disketteForMountedDOSFolder(const std::string& path) = 0;

    static IMountedFolders& Current();
    static void Install(IMountedFolders* folders);
};
