#include "transfer/app/DiskferryAppDelegate.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"

namespace {

DiskferryAppDelegate* gDelegate = nullptr;

} // namespace

std::string DiskferryDefaultsPath()
{
    return AppFolders::ConfigFolder() + "/Diskferry.plist";
}

DiskferryAppDelegate::DiskferryAppDelegate(UserDefaults& defaults) : mDefaults(defaults)
{
    gDelegate = this;
    setupUserDefaults(mDefaults);
    // The XDG documents folder (user-dirs.dirs, else ~/Documents); when it cannot be had,
    // Quenby's own data folder, since the folder holding the program is not writable.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    mWorkingFolder = EstablishWorkingDir(documents.isEmpty() ? std::nullopt : std::optional(documents.toStdString()),
                                         QDir::homePath().toStdString(), AppFolders::DataFolder() + "/Diskferry");
    if (mWorkingFolder.couldNotCreate)
        RunAlert(Format(LocalizedFormat("CouldNotSetWorkingDirErr"), mWorkingFolder.wanted, mWorkingFolder.path),
                 std::nullopt, std::nullopt, std::nullopt, AlertStyle::Warning);
}

DiskferryAppDelegate::~DiskferryAppDelegate()
{
    if (gDelegate == this)
        gDelegate = nullptr;
}

DiskferryAppDelegate* DiskferryAppDelegate::instance()
{
    return gDelegate;
}

void DiskferryAppDelegate::setupUserDefaults(UserDefaults& defaults)
{
    if (!defaults.objectForKey(kBaudrateKey).isValid())
        defaults.setInteger(kBaudrateKey, kDefaultBaudrate);
    if (!defaults.objectForKey(kUseCTS2Key).isValid())
        defaults.setBool(kUseCTS2Key, false);
}

TransferSettings DiskferryAppDelegate::transferSettings() const
{
    const int64_t baudrate = mDefaults.integerForKey(kBaudrateKey);
    // A speed no port has is left to the port to refuse.
    return {mDefaults.stringForKey(kMacSerialPortKey),
            baudrate > 0 && baudrate <= int64_t(UINT32_MAX) ? uint32_t(baudrate) : 0u,
            mDefaults.boolForKey(kUseCTS2Key)};
}

void DiskferryAppDelegate::onOpenWorkFolder() const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(mWorkingFolder.path)));
}
