// The application's own commands: links, mail, the ROM and favourite folders, the
// game-controller and preferences windows, host-folder chores, our helper programs, the
// update check and the disk-properties panel.
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QUrl>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/services/ApplicationState.h"
#include "app/document/QNBDocument.h"
#include "app/media/QNBDiskPropertiesPanel.h"
#include "app/media/QNBMapDOSTypesController.h"
#include "app/media/QNBSearchDiskController.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBDocumentController.h"
#include "app/shell/QNBPreferencesController.h"
#include "app/shell/QNBUpdateCheck.h"
#include "app/shell/QNBWorkspace.h"
#include "core/KXException.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBDiskette.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/UserDefaults.h"

#ifndef QUENBY_VERSION
// A build that defines QUENBY_VERSION keeps its own value. Otherwise the update check is given the
// text "0" as the running version, and the up-to-date message shows it.
#define QUENBY_VERSION "0"
#endif

namespace {

// Looks the text up at the moment of the call, so nothing localized is held in a static. It serves
// plain titles and button labels; texts used as formats go through LocalizedFormat instead.
std::string Text(const char* key) { return LocalizedText(key); }

// Null while none of the application's windows is active, so a dialog or panel opened with it may
// have no parent.
QWidget* ActiveWindow() { return QApplication::activeWindow(); }

// Helper programs (QNBWorkspace::FindHelper): our own, and the outside Hdvforge.
constexpr const char* kDiskferry = "diskferry";
// Used only as the program name in onSpotlightIndex's alert; the launch itself goes through
// startDiskIndexer, which is not given this name.
constexpr const char* kFindrel = "findrel";
constexpr const char* kHdvforge = "hdvforge";

using Command = void (QNBAppDelegate::*)();

// Pairs an action name with the member function that carries it out. The functions take no
// arguments, so a command that needs the sender's tag cannot be a row here.
struct CommandRow {
    const char* action;
    Command perform;
};

// The commands without a sender of their own; the link items and the two search
// commands are handled beside the table.
constexpr CommandRow kCommands[] = {
    {"onShowROMFolder", &QNBAppDelegate::onShowROMFolder},
    {"OnSendEmail", &QNBAppDelegate::OnSendEmail},
    {"onConfigureGameController", &QNBAppDelegate::onConfigureGameController},
    {"onUseCommandAsOpenApple", &QNBAppDelegate::onUseCommandAsOpenApple},
    {"OnPreferences", &QNBAppDelegate::OnPreferences},
    {"onAssignDOSTypes", &QNBAppDelegate::onAssignDOSTypes},
    {"onOpenFavoriteDiskFolder", &QNBAppDelegate::onOpenFavoriteDiskFolder},
    {"onResetMountedProDosFolder", &QNBAppDelegate::onResetMountedProDosFolder},
    {"onExchangeDiskettes", &QNBAppDelegate::onExchangeDiskettes},
    {"onConvertToHdv", &QNBAppDelegate::onConvertToHdv},
    {"onCheckForUpdates", &QNBAppDelegate::onCheckForUpdates},
    {"onSetDiskProperties", &QNBAppDelegate::onSetDiskProperties},
    {"onSpotlightIndex", &QNBAppDelegate::onSpotlightIndex},
    {"onSearchDiskImages", &QNBAppDelegate::onSearchDiskImages},
};

// The web links and the table "Global" key of their address.
struct LinkRow {
    // The name a menu item carries in its action property. It must match exactly, including the
    // mixed "On" and "on" spellings.
    const char* action;
    const char* key;
};
constexpr LinkRow kLinks[] = {
    {"OnGotoForum", "ForumURL"},
    {"onShowHelpOnline", "HelpURL"},
    {"OnVisitWebsite", "WebPageURL"},
};

// Compares the whole name, case included, row by row. The result points into the constant table,
// so it stays valid and must not be freed; null means the name is not in this table.
const CommandRow* FindCommand(const std::string& action)
{
    for (const CommandRow& row : kCommands)
        if (action == row.action)
            return &row;
    return nullptr;
}

const LinkRow* FindLink(const std::string& action)
{
    for (const LinkRow& row : kLinks)
        if (action == row.action)
            return &row;
    return nullptr;
}

} // namespace

bool QNBAppDelegate::respondsToAction(const std::string& action) const
{
    // These are the same three sources performAction tries. A command handled there but not
    // accepted here would be disabled by validateAction.
    return FindCommand(action) || FindLink(action) || action == "OnOpenAppleIILink";
}

void QNBAppDelegate::performAction(const QNBActionItem& sender)
{
    // The table comes first, then the fixed links, then the numbered links, whose tag completes
    // the key: tag 3 opens the address under "Link3". An action found in none of them is ignored
    // without a message.
    if (const CommandRow* row = FindCommand(sender.action))
        (this->*row->perform)();
    else if (const LinkRow* link = FindLink(sender.action))
        openGlobalURL(link->key);
    else if (sender.action == "OnOpenAppleIILink")
        openGlobalURL("Link" + std::to_string(sender.tag));
}

bool QNBAppDelegate::validateAction(QNBActionItem& item)
{
    // Sets only the check mark. The item still passes through the test below, which enables it
    // because the command is in the table.
    if (item.action == "onUseCommandAsOpenApple")
        item.state = useCommandKeyAsOpenApple();
    // The only command here whose availability depends on more than being known: it needs a
    // connected device and a suitable window or machine state.
    if (item.action == "onConfigureGameController")
        item.enabled = configGameControllerEnabled();
    else
        item.enabled = respondsToAction(item.action);
    return item.enabled;
}

void QNBAppDelegate::onShowROMFolder()
{
    const std::string folder = romDirURL();
    // With no folder path there is nothing to open, and the command ends silently.
    if (!folder.empty())
        QNBWorkspace::Current().openURL(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void QNBAppDelegate::openGlobalURL(const std::string& key)
{
    // Without a web browser the user learns the address, to open it elsewhere.
    const std::string address = GlobalText(key);
    // The address is passed as an argument of the alert's format, so a percent sign in it is shown
    // as it stands.
    if (!QNBWorkspace::Current().openURL(QUrl(QString::fromStdString(address))))
        RunCriticalAlert(std::nullopt, LocalizedFormat("CantOpenURLErr"), std::nullopt, std::nullopt, address);
}

void QNBAppDelegate::OnSendEmail()
{
    // The desktop's mail program takes "mailto:" links; there is no other mail service.
    const std::string address = GlobalText("AuthorEmail");
    // Strict parsing makes a malformed address an invalid URL instead of letting Qt repair it, so
    // it ends in the alert below rather than in a mail to an altered address.
    const QUrl url(QString::fromStdString("mailto:" + address), QUrl::StrictMode);
    if (url.isValid() && QNBWorkspace::Current().openURL(url))
        return;
    RunCriticalAlert(std::nullopt, LocalizedFormat("CantUseEmailErr"), std::nullopt, std::nullopt, address);
}

bool QNBAppDelegate::configGameControllerEnabled() const
{
    // The manager is tested first because it is null until the launch makes it or
    // setGameControlManager supplies one.
    if (!mGameControlManager || mGameControlManager->numConnectedGameDevices() < 1)
        return false;
    // A current document decides alone: the command is off while its machine is in break,
    // whichever window is active.
    if (std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().currentDocument())
        return !document->isInBreak();
    // Without a current document, any other active window of the application turns the command
    // off; it is available only when no window is active.
    return QApplication::activeWindow() == nullptr;
}

void QNBAppDelegate::onConfigureGameController()
{
    // performAction does not consult validateAction, so this can be reached without a manager.
    if (!mGameControlManager)
        return;
    // Through the document, so that the paused display, the performance drawer and a
    // recording follow. The machine stays paused afterwards: the user resumes it.
    if (std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().currentDocument())
        document->FreezeMachine();
    mGameControlManager->configureGameControllers(ActiveWindow());
}

void QNBAppDelegate::OnPreferences() { QNBPreferencesController::PreferencesController().showWindow(); }

void QNBAppDelegate::onAssignDOSTypes()
{
    const std::optional<std::string> folder = QNBWorkspace::Current().chooseFolder(ActiveWindow(), {}, {});
    if (!folder)
        return;
    std::unique_ptr<QNBDOSMappingData> mapping = QNBDOSMappingData::makeDOSMappingWithPath(*folder, true);
    if (!mapping) {
        RunCriticalAlert(std::nullopt, LocalizedFormat("CannotOpenDirectory"), std::nullopt, std::nullopt, *folder);
        return;
    }
    // Any result but 1 leaves before flush, so the edited mapping is not written here and neither
    // the diskette nor the file types are touched.
    if (QNBMapDOSTypesController::Run(*mapping, ActiveWindow()) != 1)
        return;
    if (!mapping->flush())
        RunCriticalAlert(std::nullopt, LocalizedFormat("CannotWriteMapping"), std::nullopt, std::nullopt);
    // A null result means the folder is not mounted as a diskette; then the file types are
    // adjusted in the folder directly.
    if (std::shared_ptr<QNBDiskette> diskette = IMountedFolders::Current().disketteForMountedDOSFolder(*folder)) {
        // The mounted diskette is the folder's master copy: it is rebuilt from the new
        // mapping and written back rather than the folder changed behind it.
        try {
            diskette->SetModifiedAndFlush(false);
        } catch (const KXException& error) {
            // The exception's text goes in as the argument of "%@", so its own characters are
            // never read as a format. The alert belongs to the window of the document that holds
            // the diskette.
            RunCriticalAlert(AlertWindowOf(diskette->GetDocument()), std::nullopt, "%@", std::nullopt, std::nullopt,
                             LocalizedTextForException(error));
        }
    } else {
        mapping->adjustHFSFileTypes();
    }
}

void QNBAppDelegate::onOpenFavoriteDiskFolder()
{
    const std::string folder = mDefaults.stringForKey(kFavoriteDiskFolderKey);
    // The tests run left to right and stop at the first failure, so an empty setting, a path that
    // is not a directory and a folder the desktop cannot open all lead to the same offer below.
    if (!folder.empty() && QFileInfo(QString::fromStdString(folder)).isDir() &&
        QNBWorkspace::Current().openURL(QUrl::fromLocalFile(QString::fromStdString(folder))))
        return;
    if (RunWarningAlert(std::nullopt, LocalizedFormat("CouldntOpenFavoriteDiskFolderErr"),
                        Text("RightAwayButtonText"), Text("CancelButtonText"))) {
        QNBPreferencesController& preferences = QNBPreferencesController::PreferencesController();
        preferences.showWindow();
        preferences.showTabWithIndex(3);
    }
}

void QNBAppDelegate::onResetMountedProDosFolder()
{
    const std::optional<std::string> folder = QNBWorkspace::Current().chooseFolder(
        ActiveWindow(), {}, QString::fromStdString(Text("ResetProDosFolderButtonText")));
    if (!folder)
        return;
    // A mounted folder is refused before any attribute is read or changed.
    if (IMountedFolders::Current().findMountedProDosFolder(*folder)) {
        RunCriticalAlert(std::nullopt, LocalizedFormat("CannotResetWhileMountedErr"), std::nullopt, std::nullopt);
        return;
    }
    struct stat attributes;
    // A folder whose attributes cannot be read ends the command without a message.
    if (stat(folder->c_str(), &attributes) != 0)
        return;
    // Locked means immutable or without the owner's execute bit, which a directory needs to be
    // entered. Mode 0644 counts as locked, 0744 does not, unless the immutable flag is set.
    const bool locked = PlatformFiles::IsImmutable(*folder) || !(attributes.st_mode & S_IXUSR);
    if (!locked)
        return;
    // Compared with the effective user, whose rights the calls below use. Another owner's folder
    // is refused before anything changes.
    if (attributes.st_uid != geteuid()) {
        RunCriticalAlert(std::nullopt, LocalizedFormat("MustBeOwnerToResetErr"), std::nullopt, std::nullopt);
        return;
    }
    // Failures are not reported: the folder is as unlocked as it can be made.
    PlatformFiles::SetImmutable(*folder, false);
    // The immutable flag has to go first, since an immutable folder refuses chmod. The mode is
    // then read afresh, the mask drops the file-type bits, and the owner gains full access while
    // the other bits stay: 0644 becomes 0744.
    if (stat(folder->c_str(), &attributes) == 0)
        chmod(folder->c_str(), (attributes.st_mode & 07777) | S_IRWXU);
}

void QNBAppDelegate::onExchangeDiskettes()
{
    if (!QNBWorkspace::Current().launchHelper(kDiskferry))
        RunCriticalAlert(std::nullopt, LocalizedFormat("HelperMissingErr"), std::nullopt, std::nullopt, kDiskferry);
}

// Hdvforge is not ours, and the user may not have it: a command that did nothing would
// look as if it had worked.
void QNBAppDelegate::onConvertToHdv()
{
    if (!QNBWorkspace::Current().launchHelper(kHdvforge))
        RunCriticalAlert(std::nullopt, LocalizedFormat("HdvforgeMissingErr"), std::nullopt, std::nullopt, kHdvforge);
}

void QNBAppDelegate::onSpotlightIndex()
{
    if (!QNBWorkspace::Current().startDiskIndexer(nullptr))
        RunCriticalAlert(std::nullopt, LocalizedFormat("HelperMissingErr"), std::nullopt, std::nullopt, kFindrel);
}

void QNBAppDelegate::onSearchDiskImages() { QNBSearchDiskController::showSearchWindow(); }

void QNBAppDelegate::onSetDiskProperties()
{
    // The panel receives a function rather than a list, so each call sees the documents open at
    // that moment.
    QNBDiskPropertiesPanel::Run(
        [] {
            // Built element by element because a vector of pointers to one class does not convert
            // to a vector of pointers to its interface. The shared pointers keep the documents
            // alive as long as the list exists.
            std::vector<std::shared_ptr<IMachineDocument>> open;
            for (const auto& document : QNBDocumentController::shared().documents())
                open.push_back(document);
            return open;
        },
        ActiveWindow());
}

void QNBAppDelegate::DoCheckUpdateAndReportUpToDate(bool report)
{
    const std::string running = QUENBY_VERSION;
    // Assigning the new check destroys the previous one, after the new one has been constructed.
    // The answer arrives after this function has returned, so the callback holds its own copies of
    // report and running; it reaches the delegate through a plain pointer.
    mUpdateCheck = std::make_unique<QNBUpdateCheck>(
        mVersionListURL.empty() ? GlobalText("VersionlistURL") : mVersionListURL, running,
        [this, report, running](const QNBUpdateCheck::Outcome& outcome) {
            // Counted before any alert opens, so silent answers count too and the number does not
            // wait for the user to close a dialog.
            ++mUpdateChecksAnswered;
            switch (outcome.kind) {
            case QNBUpdateCheck::Outcome::kFailed:
                // With report false, a failure or an up-to-date answer stays silent; a new version
                // is announced either way.
                if (report)
                    RunCriticalAlert(std::nullopt, LocalizedFormat("CannotCheckVersionErr"), std::nullopt,
                                     std::nullopt);
                break;
            case QNBUpdateCheck::Outcome::kUpToDate:
                if (report)
                    RunInformationalAlert(Text("SoftwareIsUpToDate"), LocalizedFormat("YouHaveMostRecent"),
                                          std::nullopt, std::nullopt, running);
                break;
            case QNBUpdateCheck::Outcome::kNewVersion: {
                // The prompt comes from the server: it is shown, never used as a format.
                const std::string prompt = outcome.prompt
                                               ? *outcome.prompt
                                               : Format(LocalizedFormat("CanDownloadNew"), outcome.offeredVersion);
                // A true result is the download button, which opens the page in the browser;
                // nothing is downloaded here.
                if (RunInformationalAlert(Text("NewVersionAvailable"), "%@", Text("DownloadNewVersionNow"),
                                          Text("CancelButtonText"), prompt))
                    openGlobalURL("DownloadURL");
                break;
            }
            }
        },
        mUpdateCheckCAFile);
}
