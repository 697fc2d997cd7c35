#include "app/config/QNBDiskPanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSortFilterProxyModel>

#include "app/config/QNBDiskOpenPanel.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/services/FileDialogFolders.h"
#include "app/services/OneTypeSavePanel.h"
#include "media/QNBDiskette.h"
#include "media/QNBHDImage.h"

namespace {

// Leaves the entries a drive of the kind cannot take disabled (shown, not choosable):
// files of other types, and a ".po" of the other drive's size.
class DiskEntryFilter final : public QSortFilterProxyModel {
public:
    DiskEntryFilter(int deviceType, QStringList extensions, QObject* parent)
        : QSortFilterProxyModel(parent), mDeviceType(deviceType), mExtensions(std::move(extensions))
    {
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files || !index.isValid())
            return flags;
        const QFileInfo info = files->fileInfo(mapToSource(index));
        if (!QNBDiskOpenPanel::shouldEnable(info.absoluteFilePath().toStdString(), mDeviceType, mExtensions))
            flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return flags;
    }

private:
    int mDeviceType;
    QStringList mExtensions;
};

// The accessory below the dialog's own controls, in its grid.
// Diskettes and hard disks each keep the folder their panels were last answered in.
QString DiskKind(int deviceType) { return deviceType == QNBDeviceHardDisk ? "harddisk" : "diskette"; }

void AddAccessory(QFileDialog& dialog, QWidget* accessory)
{
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dialog.layout())
        dialog.layout()->addWidget(accessory);
}

class FileDialogChooser final : public IDiskPanelChooser {
public:
    void runOpenPanel(QWidget* window, const QNBConfiguration& configuration, int deviceType, bool openFolder,
                      QNBDiskOpenCompletion completion) override
    {
        QNBDiskOpenPanel::QNBDiskOpenPanelFor(configuration)
            ->doItForWindow(window, deviceType, openFolder, std::move(completion));
    }
    void runSavePanel(QWidget* window, const QNBConfiguration& configuration, int deviceType,
                      QNBDiskSaveCompletion completion) override
    {
        QNBDiskSavePanel::QNBDiskSavePanelFor(configuration)->doItForWindow(window, deviceType, std::move(completion));
    }
};

FileDialogChooser gFileDialogs;
IDiskPanelChooser* gChooser = nullptr;

} // namespace

IDiskPanelChooser& DiskPanelChoosers::Current() { return gChooser ? *gChooser : gFileDialogs; }

void DiskPanelChoosers::Install(IDiskPanelChooser* chooser) { gChooser = chooser; }

// ---- the open panel ----

QNBDiskOpenPanel::QNBDiskOpenPanel(const QNBConfiguration& configuration) : mConfiguration(configuration) {}

std::shared_ptr<QNBDiskOpenPanel> QNBDiskOpenPanel::QNBDiskOpenPanelFor(const QNBConfiguration& configuration)
{
    return std::shared_ptr<QNBDiskOpenPanel>(new QNBDiskOpenPanel(configuration));
}

QStringList QNBDiskOpenPanel::fileTypesForDeviceType(int deviceType)
{
    auto both = [](const std::string& extension) { return QStringList{QString::fromStdString(extension), QString::fromStdString(extension).toUpper()}; };
    if (deviceType == QNBDeviceDiskII) {
        QStringList types;
        types << both(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatDSK))
              << QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatPO))
              << QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatPO)).toUpper()
              << both(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatNIB))
              << QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatQNT))
              << QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatWOZ)).toUpper()
              << QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatWOZ)) << "do"
              << "DO"
              << "gz"
              << "GZ"
              << "gzip"
              << "GZIP";
        return types;
    }
    if (deviceType == QNBDeviceHardDisk)
        return both("hdv") + both("2img") + both("2mg") + both("po");
    return {};
}

bool QNBDiskOpenPanel::shouldEnable(const std::string& path, int deviceType, const QStringList& extensions)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        return false;
    if (info.isDir())
        return true;
    const QString extension = info.suffix();
    if (!extensions.contains(extension, Qt::CaseSensitive))
        return false;
    if (extension.compare("po", Qt::CaseInsensitive) == 0) {
        const bool hardDiskSize = QNBHDImage::DiskImageMightBeHDVFormat(path);
        if (deviceType == QNBDeviceDiskII)
            return !hardDiskSize;
        if (deviceType == QNBDeviceHardDisk)
            return hardDiskSize;
    }
    return true;
}

void QNBDiskOpenPanel::doItForWindow(QWidget* window, int deviceType, bool openFolder,
                                     QNBDiskOpenCompletion completion)
{
    if (!openFolder)
        mRelevantExtensions = fileTypesForDeviceType(deviceType);
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (openFolder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setProxyModel(new DiskEntryFilter(deviceType, mRelevantExtensions, dialog));
    }
    FileDialogFolders::Keep(*dialog, DiskKind(deviceType));
    auto* accessory =
        new QNBSlotDriveViewController(mConfiguration, deviceType, false, QNBSlotDriveViewController::kFixedView, dialog);
    AddAccessory(*dialog, accessory);
    // The panel lives until its answer is given.
    std::shared_ptr<QNBDiskOpenPanel> self = shared_from_this();
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [self, dialog, accessory, completion = std::move(completion)](int response) {
                         QNBDiskOpenResult result;
                         if (response == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
                             // The chosen entry itself: for a folder, not the folder shown.
                             result.path = dialog->selectedFiles().front().toStdString();
                             result.slotNo = accessory->slotNo();
                             result.driveNo = accessory->driveNo();
                             result.makePartOfConfiguration = accessory->makePartOfConfiguration();
                         }
                         completion(response == QDialog::Accepted ? 1 : 0, result);
                     });
    dialog->open();
}

// ---- the save panel ----

QNBDiskSavePanel::QNBDiskSavePanel(const QNBConfiguration& configuration) : mConfiguration(configuration) {}

std::shared_ptr<QNBDiskSavePanel> QNBDiskSavePanel::QNBDiskSavePanelFor(const QNBConfiguration& configuration)
{
    return std::shared_ptr<QNBDiskSavePanel>(new QNBDiskSavePanel(configuration));
}

QString QNBDiskSavePanel::adjustedFileName(const QString& name, int format)
{
    if (format != QNBDiskette::kFormatDSK && format != QNBDiskette::kFormatWOZ)
        return name;
    const QString wanted = QString::fromStdString(QNBDiskette::ExtensionForImageFormat(format));
    const QString other = QString::fromStdString(QNBDiskette::ExtensionForImageFormat(
        format == QNBDiskette::kFormatDSK ? QNBDiskette::kFormatWOZ : QNBDiskette::kFormatDSK));
    const QFileInfo info(name);
    if (info.suffix().compare(wanted, Qt::CaseInsensitive) == 0)
        return name;
    QString stem = name;
    if (info.suffix().compare(other, Qt::CaseInsensitive) == 0)
        stem.chop(other.size() + 1);
    return stem + "." + wanted;
}

void QNBDiskSavePanel::doItForWindow(QWidget* window, int deviceType, QNBDiskSaveCompletion completion)
{
    const bool diskette = deviceType == QNBDeviceDiskII;
    // A hard disk is a 2IMG file; a diskette's type is the one its format choice names.
    auto* dialog = new OneTypeSavePanel(window, diskette ? QString() : QStringLiteral("2mg"));
    mPanel = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    FileDialogFolders::Keep(*dialog, DiskKind(deviceType));
    dialog->setNameFilter(diskette ? QString("*.%1 *.%2")
                                         .arg(QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatDSK)),
                                              QString::fromStdString(QNBDiskette::ExtensionForImageFormat(QNBDiskette::kFormatWOZ)))
                                   : QString("*.2mg"));
    auto* accessory = new QNBSlotDriveViewController(
        mConfiguration, deviceType, true,
        diskette ? QNBSlotDriveViewController::kFixedView : QNBSlotDriveViewController::kCapacityView, dialog);
    mAccessory = accessory;
    AddAccessory(*dialog, accessory);
    std::weak_ptr<QNBDiskSavePanel> weak = weak_from_this();
    accessory->onTypeChoice = [weak] {
        if (auto panel = weak.lock())
            panel->adjustFilenameExtension();
    };
    adjustFilenameExtension();
    std::shared_ptr<QNBDiskSavePanel> self = shared_from_this();
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [self, dialog, accessory, completion = std::move(completion)](int response) {
                         QNBDiskSaveResult result;
                         const QString path = dialog->chosenPath();
                         if (response == QDialog::Accepted && !path.isEmpty()) {
                             result.path = path.toStdString();
                             result.slotNo = accessory->slotNo();
                             result.driveNo = accessory->driveNo();
                             result.numBlocks = accessory->numBlocks();
                             result.makePartOfConfiguration = accessory->makePartOfConfiguration();
                             result.imageFormat = accessory->fileType();
                         }
                         completion(response == QDialog::Accepted ? 1 : 0, result);
                     });
    dialog->open();
}

void QNBDiskSavePanel::adjustFilenameExtension()
{
    if (!mPanel || !mAccessory)
        return;
    const int format = mAccessory->fileType();
    if (format == 0)
        return;
    if (auto* name = mPanel->findChild<QLineEdit*>("fileNameEdit"); name && !name->text().isEmpty())
        name->setText(adjustedFileName(name->text(), format));
    mPanel->setDefaultSuffix(QString::fromStdString(QNBDiskette::ExtensionForImageFormat(format)));
}
