// The host devices of a machine: the drives, printers, serial connections and sound card
// outputs of its slots, the disks that belong to the configuration, host folders mounted
// as disks, the disks a rebuild puts back, and the devices view. Each function below is
// the one place its device is made.
//
// Not built here: the host mouse (its hook stays empty until its own code exists). The
// drawer's buttons are the devices view's (app/config/AppleIIDevicesView).
#include "app/document/QNBDocument.h"

#include <QDockWidget>
#include <QMainWindow>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "app/sound/MockingboardOutputs.h"
#include "app/cassette/QNBTapeDrive.h"
#include "app/config/AppleIIDevicesView.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocumentDeviceLinks.h"
#include "app/media/QNBMapDOSTypesController.h"
#include "app/printers/QNBASCIIPrinter.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/screen/QNBMouse.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBDocumentController.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBFolderDisketteStorage.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "media/QNBProDosSharedDisk.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kPrinterFolderKey = "DirPath";
constexpr const char* kSerialPortNameKey = "CfgSerialPortName";
// Where a text printer writes when its entry names no folder: never the working folder,
// which is wherever the application was started from.
constexpr const char* kDefaultPrinterFolder = "~/Desktop";

// Text printers made since the application started, in every document: each file is new.
std::atomic<int> gSimplePrinters{0};

std::optional<std::string> OptionalTextOption(const QNBDeviceConfig& entry, const std::string& key)
{
    std::optional<KXPlistValue> value = entry.GetOption(key);
    if (!value)
        return std::nullopt;
    const std::string* text = value->string();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// "Cannot load the configured disk <path>; <why>".
void ConfiguredDiskAlert(QWidget* window, const std::string& path, const std::string& reason)
{
    RunCriticalAlert(window, std::nullopt, "%@; %@", std::nullopt, std::nullopt,
                     Format(LocalizedFormat("CantLoadConfiguredDisk"), path), reason);
}

bool IsExistingFolder(const std::string& path)
{
    std::error_code failure;
    return std::filesystem::is_directory(path, failure);
}

} // namespace

std::string HardDiskErrorText(int code) { return LocalizedText(Format("HDErr%02d", code)); }

std::unique_ptr<QNBHDImage> CreateBlankHardDisk(const std::string& path, uint64_t blocks, std::string& whyNot)
{
    auto image = std::make_unique<QNBHDImage>(path);
    // The count is checked whole: narrowed, 2^32 blocks would read as none.
    int hostError = 0;
    const int code = blocks > Header2IMG::kMaxBlocks ? 10 : image->Create(unsigned(blocks), &hostError);
    if (code == 0)
        return image;
    // No hard-disk image holds more than 65535 blocks; the other codes than the host's
    // refusal name what is wrong with the path in their own sentence.
    if (code == 8 || code == 10)
        whyNot = Format(LocalizedFormat("HDErr08"), path, LocalizedFileErrorText(code == 10 ? EFBIG : hostError));
    else
        whyNot = HardDiskErrorText(code);
    return nullptr;
}

// ---- the devices' links back to the document ----

QNBDocumentDeviceLinks::QNBDocumentDeviceLinks(QNBDocument& document) : mDocument(document) {}

QWidget* QNBDocumentDeviceLinks::mainWindow() { return mDocument.mainWindow(); }

std::optional<PrinterConnection> QNBDocumentDeviceLinks::FindSlotDeviceByImplementer(const IAIIPrinter* printer)
{
    QNBConfiguration* configuration = mDocument.configuration();
    const QNBSlotDeviceConfig* entry = configuration ? configuration->FindSlotDeviceByImplementer(printer) : nullptr;
    if (!entry)
        return std::nullopt;
    return PrinterConnection{entry->GetDeviceType(), entry->GetOptions() ? *entry->GetOptions() : QNBDeviceOptions{}};
}

void QNBDocumentDeviceLinks::SetSlotDeviceOptions(const IAIIPrinter* printer, const QNBDeviceOptions& options)
{
    QNBConfiguration* configuration = mDocument.configuration();
    QNBSlotDeviceConfig* entry = configuration ? configuration->FindSlotDeviceByImplementer(printer) : nullptr;
    if (!entry)
        return;
    entry->SetOptions(std::make_shared<const QNBDeviceOptions>(options));
    mDocument.updateChangeCount(QNBDocumentBase::ChangeDone);
}

void QNBDocumentDeviceLinks::onSerialError(const std::string& text, int slot) { mDocument.onSerialError(text, slot); }

QWidget* QNBDocumentDeviceLinks::alertWindow() { return mDocument.alertWindow(); }

void QNBDocumentDeviceLinks::setSerialLineOption(int slot, const std::string& key, bool value)
{
    QNBConfiguration* configuration = mDocument.configuration();
    if (!configuration || !ValidDrive(slot, 0))
        return;
    configuration->SlotDevice(slot, 0).SetOption(key, KXPlistValue(value));
    mDocument.updateChangeCount(QNBDocumentBase::ChangeDone);
}

IMachineLock& QNBDocumentDeviceLinks::machineLock(AIIComputer& computer)
{
    if (!mLock || mLockedComputer != &computer) {
        mLock = std::make_unique<ComputerLock>(computer);
        mLockedComputer = &computer;
    }
    return *mLock;
}

QNBDocumentDeviceLinks& QNBDocument::deviceLinks()
{
    if (!mDeviceLinks)
        mDeviceLinks = std::make_shared<QNBDocumentDeviceLinks>(*this);
    return *mDeviceLinks;
}

std::weak_ptr<IMachineDocument> QNBDocument::weakMachineDocument() { return weak_from_this(); }

// ---- the slots' devices ----

// The deck is the host object of the fixed entry: the configuration keeps it, and
// destroyVirtualMachine lets go of it after the machine is switched off.
void QNBDocument::createTapeDrive()
{
    _configuration->SetFixedDeviceHost(0, std::make_shared<QNBTapeDrive>(_computer.get(), weak_from_this()));
}

void QNBDocument::CreateMockingboardOutputDevicesForSlot(int slot)
{
    if (_computer)
        CreateMockingboardOutputs(*_computer, slot);
}

void QNBDocument::SetupSerialImplementerForSlot(int slot, bool isDummy)
{
    if (!_computer)
        return;
    QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, 0);
    const QNBDeviceOptions options = entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions{};
    // The connections hold the document through its own count: gone with the document.
    std::weak_ptr<IQNBSerialDocument> document =
        std::shared_ptr<IQNBSerialDocument>(shared_from_this(), &deviceLinks());
    QNBSerialImplementer* connection = nullptr;
    try {
        connection = QNBSerialImplementerFactory::CreateSerialImplementer(document, isDummy ? nullptr : &options, slot);
    } catch (const KXException& error) {
        alertNowOrLater([this, text = QNBSerialImplementerFactory::ErrorText(
                                   error, QNBSerialImplementerFactory::TextOption(options, kSerialPortNameKey), slot)] {
            CriticalAlert(alertWindow(), text);
        });
        entry.RemoveOption(kSerialPortNameKey);
        connection = QNBSerialImplementerFactory::CreateSerialImplementer(document, nullptr, slot);
    }
    _computer->AttachSerialPort(connection, slot);
    _configuration->SetSlotDeviceImplementer(slot, 0, connection);
    PostSerialPortReplaced(this, slot, connection);
    connection->Release();
}

void QNBDocument::RemoveSerialImplementerForSlot(int slot)
{
    if (!_computer || _configuration->GetSlotContents(slot) != AIICardSuperSerial)
        return;
    _computer->DetachSlotDevices(slot);
    IAIIDevice* device = _configuration->TakeSlotDeviceImplementer(slot, 0);
    if (!device)
        return;
    // The host port closes here, without the machine lock: its reader thread may be
    // waiting for that lock.
    if (auto* port = dynamic_cast<IAIISerialPort*>(device))
        port->Close();
    if (auto* counted = dynamic_cast<Refcountable*>(device))
        counted->Release();
    else
        delete device;
}

void QNBDocument::onSerialError(const std::string& text, int slot)
{
    // The report travelled from the reader thread: the machine may be gone by now, or the
    // slot may hold another connection already.
    if (!_computer || !_configuration || _configuration->GetSlotContents(slot) != AIICardSuperSerial ||
        !dynamic_cast<IAIISerialPort*>(_configuration->SlotDevice(slot, 0).GetImplementer()))
        return;
    RemoveSerialImplementerForSlot(slot);
    AlertRequest question;
    question.text = text + Format(LocalizedFormat("ReInitExplanation"), slot);
    question.firstButton = LocalizedText("SerialErrReInitButton");
    question.firstButtonToolTip = LocalizedText("SerialErrReInitButtonToolTip");
    question.secondButton = LocalizedText("SerialErrDisconnectButton");
    question.secondButtonToolTip = LocalizedText("SerialErrDisconnectButtonToolTip");
    question.style = AlertStyle::Critical;
    question.window = alertWindow();
    const bool reconnect = RunAlert(question);
    if (!_computer)
        return;
    if (reconnect) {
        SetupSerialImplementerForSlot(slot, false);
        return;
    }
    _configuration->SlotDevice(slot, 0).RemoveOption(kSerialPortNameKey);
    SetupSerialImplementerForSlot(slot, true);
}

int QNBDocument::CreateConfiguredDiskIIInSlot(int slot, int connection, QNBSlotDeviceConfig& entry)
{
    if (!_computer)
        return 0;
    auto* drive = new QNBDiskDrive(deviceLinks().machineLock(*_computer), weakMachineDocument(), connection + 1);
    _computer->AttachDiskDrive(drive, slot, connection + 1);
    _configuration->SetSlotDeviceImplementer(slot, connection, drive);
    const std::optional<std::string> path = OptionalTextOption(entry, kFixedVolumeKey);
    if (!path)
        return 0;
    try {
        if (IsExistingFolder(*path)) {
            // A folder counts as a diskette whether or not it could be mounted.
            mountMacFolderAsDOS(*path, slot, connection, false);
            return 1;
        }
        std::unique_ptr<QNBDiskette> diskette =
            CreateDisketteForURL(deviceLinks().machineLock(*_computer), weakMachineDocument(), *path);
        drive->InsertDiskette(diskette, false);
        return 1;
    } catch (const KXException&) {
        // A saved state puts its own diskette into the drive next, or leaves it empty and
        // says why: the configuration's disk is no concern of the user's then.
        if (!mStateData)
            CriticalAlert(alertWindow(), Format(LocalizedFormat("CantLoadConfiguredDisk"), *path));
        return 0;
    }
}

int QNBDocument::CreateConfiguredRivaDediInSlot(int slot, int connection, QNBSlotDeviceConfig& entry)
{
    if (!_computer)
        return 0;
    auto* hardDisk = new QNBHardDisk(deviceLinks().machineLock(*_computer), weakMachineDocument(), connection + 1);
    _computer->AttachBlockDevice(hardDisk, slot, connection + 1);
    _configuration->SetSlotDeviceImplementer(slot, connection, hardDisk);
    const std::optional<std::string> path = OptionalTextOption(entry, kFixedVolumeKey);
    if (!path)
        return 0;
    // As for a Disk II: a saved state decides what the drive holds, and says why not.
    std::error_code failure;
    if (!std::filesystem::exists(*path, failure)) {
        if (!mStateData)
            ConfiguredDiskAlert(alertWindow(), *path, HardDiskErrorText(QNBHDImage::kNotAFile));
        return 0;
    }
    if (IsExistingFolder(*path))
        return mountMacFolderAsProDos(*path, slot, connection, false) ? 1 : 0;
    std::unique_ptr<QNBBlockVolume> image = std::make_unique<QNBHDImage>(*path);
    if (const int error = static_cast<QNBHDImage&>(*image).Open(); error != 0) {
        if (!mStateData)
            ConfiguredDiskAlert(alertWindow(), *path, HardDiskErrorText(error));
        return 0;
    }
    hardDisk->InsertVolume(image);
    return 1;
}

// ---- host folders as disks ----

bool QNBDocument::mountMacFolderAsDOS(const std::string& path, int slot, int connection, bool makePartOfConfig)
{
    std::unique_ptr<QNBDOSMappingData> mapping = QNBDOSMappingData::makeDOSMappingWithPath(path, true);
    if (!mapping) {
        CriticalAlert(alertWindow(), Format(LocalizedFormat("CannotOpenDirectory"), path));
        return false;
    }
    // The type window waits for the person; a caller nobody waits on (a script's restart
    // that puts the folder back) hears why the folder stays out instead.
    const bool personAnswers = !AlertsAnsweredAtOnce::InForce();
    if (!mapping->allFilesValid()) {
        const bool showNames = !RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt,
                                                 LocalizedText("ShowInvalidDOSNamesButton"),
                                                 Format(LocalizedFormat("FolderHasInvalidDOSFiles"), path));
        if (showNames && personAnswers)
            QNBMapDOSTypesController::Run(*mapping, alertWindow());
        return false;
    }
    if (mapping->containsNonVerified() && !personAnswers) {
        CriticalAlert(alertWindow(), Format(LocalizedFormat("FolderHasUnconfirmedDOSTypes"), path));
        return false;
    }
    if (mapping->containsNonVerified()) {
        if (QNBMapDOSTypesController::Run(*mapping, alertWindow()) != 1)
            return false;
        if (!mapping->flush()) {
            CriticalAlert(alertWindow(), LocalizedText("CannotWriteMapping"));
            return false;
        }
    }
    try {
        QNBDiskDrive* drive = _computer ? DriveAt<QNBDiskDrive>(_configuration.get(), slot, connection) : nullptr;
        if (!drive || drive->HasDiskette())
            return false;
        std::unique_ptr<QNBDiskette> diskette =
            CreateDisketteForStorage(deviceLinks().machineLock(*_computer), weakMachineDocument(),
                                     std::make_unique<QNBFolderDisketteStorage>(*mapping));
        drive->InsertDiskette(diskette, false);
        if (makePartOfConfig) {
            _configuration->SlotDevice(slot, connection).SetOption(kFixedVolumeKey, KXPlistValue(path));
            updateChangeCount(ChangeDone);
        }
        QNBDocumentController::shared().registerMountedDOSFolder(path);
        return true;
    } catch (const KXException& error) {
        CriticalAlert(alertWindow(), LocalizedTextForException(error, path.c_str()));
        return false;
    }
}

bool QNBDocument::mountMacFolderAsProDos(const std::string& path, int slot, int connection, bool makePartOfConfig)
{
    QNBHardDisk* hardDisk = _computer ? DriveAt<QNBHardDisk>(_configuration.get(), slot, connection) : nullptr;
    if (!hardDisk || hardDisk->HasVolume())
        return false;
    auto folder = std::make_unique<QNBProDosSharedDisk>(path);
    try {
        folder->Open();
        std::unique_ptr<QNBBlockVolume> volume = std::move(folder);
        hardDisk->InsertVolume(volume);
        if (makePartOfConfig) {
            _configuration->SlotDevice(slot, connection).SetOption(kFixedVolumeKey, KXPlistValue(path));
            updateChangeCount(ChangeDone);
        }
        return true;
    } catch (const KXException& error) {
        // The home folder, "/", another user's folder: each says which in its own text.
        CriticalAlert(alertWindow(), LocalizedTextForException(error));
        return false;
    }
}

// ---- printers ----

void QNBDocument::createConfiguredPrinter(QNBSlotDeviceConfig& entry, int slot, int connection)
{
    // A printer kept through a restart goes on with its paper, taking its entry's settings
    // as a working printer does.
    if (auto* kept = dynamic_cast<QNBMatrixPrinter*>(entry.GetImplementer())) {
        if (!_computer)
            return;
        kept->ApplyConfig(entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions{});
        _computer->AttachPrinter(kept, slot);
        return;
    }
    switch (entry.GetDeviceType()) {
    case QNBDeviceImageWriterII: CreateConfiguredImageWriterIIInSlot(slot, connection, entry); break;
    case QNBDeviceEpsonFX80: CreateConfiguredEpsonFX80InSlot(slot, connection, entry); break;
    case QNBDeviceSimplePrinter: CreateConfiguredSimplePrinterInSlot(slot, connection, entry); break;
    default: break;
    }
}

std::weak_ptr<IPrinterDocument> QNBDocument::weakPrinterDocument()
{
    return std::shared_ptr<IPrinterDocument>(shared_from_this(), &deviceLinks());
}

std::weak_ptr<IQNBSerialPortButtonDocument> QNBDocument::serialPortButtonDocument()
{
    return std::shared_ptr<IQNBSerialPortButtonDocument>(shared_from_this(), &deviceLinks());
}

std::unique_ptr<QNBDiskette> QNBDocument::createDisketteForPath(const std::string& path)
{
    if (!_computer)
        return nullptr;
    return CreateDisketteForURL(deviceLinks().machineLock(*_computer), weakMachineDocument(), path);
}

void QNBDocument::attachPrinter(std::unique_ptr<QNBPrinter> printer, int slot, int connection)
{
    _computer->AttachPrinter(printer.get(), slot);
    _configuration->SetSlotDeviceImplementer(slot, connection, printer.release());
}

void QNBDocument::CreateConfiguredImageWriterIIInSlot(int slot, int connection, QNBSlotDeviceConfig& entry)
{
    if (!_computer)
        return;
    try {
        attachPrinter(std::make_unique<QNBMatrixPrinter>(weakPrinterDocument(), kPrinterTypeImageWriterII,
                                                         "Apple ImageWriter II",
                                                         entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions{},
                                                         slot),
                      slot, connection);
    } catch (const KXException& error) {
        CriticalAlert(alertWindow(), LocalizedTextForException(error));
    }
}

void QNBDocument::CreateConfiguredEpsonFX80InSlot(int slot, int connection, QNBSlotDeviceConfig& entry)
{
    if (!_computer)
        return;
    try {
        attachPrinter(std::make_unique<QNBMatrixPrinter>(weakPrinterDocument(), kPrinterTypeEpsonFX80, "Epson FX-80",
                                                         entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions{},
                                                         slot),
                      slot, connection);
    } catch (const KXException& error) {
        CriticalAlert(alertWindow(), LocalizedTextForException(error));
    }
}

void QNBDocument::CreateConfiguredSimplePrinterInSlot(int slot, int connection, QNBSlotDeviceConfig& entry)
{
    if (!_computer)
        return;
    const std::string name = Format("Printer %d - slot %d.txt", ++gSimplePrinters, slot);
    const std::string folder = OptionalTextOption(entry, kPrinterFolderKey).value_or(kDefaultPrinterFolder);
    // "~" stays in the path: the printer resolves it (the desktop folder) as it opens.
    const std::string path = (std::filesystem::path(folder) / name).string();
    try {
        attachPrinter(std::make_unique<QNBASCIIPrinter>(weakPrinterDocument(), path), slot, connection);
    } catch (const KXException& error) {
        CriticalAlert(alertWindow(), LocalizedTextForException(error, path.c_str()));
    }
}

QNBPrinter* QNBDocument::getLowestPrinter() const
{
    if (!_configuration)
        return nullptr;
    for (int slot = 1; slot < AIIPrefs::kSlotCount; ++slot) {
        const QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, 0);
        switch (entry.GetDeviceType()) {
        case QNBDeviceSimplePrinter:
        case QNBDeviceEpsonFX80:
        case QNBDeviceImageWriterII: return dynamic_cast<QNBPrinter*>(entry.GetImplementer());
        default: break;
        }
    }
    return nullptr;
}

// ---- the mouse, disks put back, the devices view ----

void QNBDocument::attachMouseDevice(int slot)
{
    if (!_computer || !_appleIIScreenView)
        return;
    mMouseDevice = std::make_unique<QNBMouse>(*_appleIIScreenView);
    _computer->AttachMouse(mMouseDevice.get(), slot);
}

void QNBDocument::reInsertDisks(const std::vector<MountedDiskInfo>& disks)
{
    if (!_computer)
        return;
    for (const MountedDiskInfo& disk : disks) {
        try {
            switch (disk.mDiskStorageType) {
            case MountedDiskInfo::kDisketteImage:
            case MountedDiskInfo::kDownloadedDiskette: {
                if (disk.mDiskStorageType == MountedDiskInfo::kDownloadedDiskette && !disk.mDisketteStorageWrapper)
                    break;
                std::unique_ptr<QNBDiskette> diskette =
                    disk.mDiskStorageType == MountedDiskInfo::kDisketteImage
                        ? CreateDisketteForURL(deviceLinks().machineLock(*_computer), weakMachineDocument(),
                                               disk.mDiskID)
                        : CreateDisketteForStorageWrapper(deviceLinks().machineLock(*_computer),
                                                          weakMachineDocument(), disk.mDisketteStorageWrapper);
                // A diskette no drive takes goes here, and with it the image's lock.
                if (QNBDiskDrive* drive = DriveAt<QNBDiskDrive>(_configuration.get(), disk.mSlotNo, disk.mConnectionNo))
                    drive->InsertDiskette(diskette, true);
                break;
            }
            case MountedDiskInfo::kDOSFolder:
                mountMacFolderAsDOS(disk.mDiskID, disk.mSlotNo, disk.mConnectionNo, false);
                break;
            case MountedDiskInfo::kHardDiskImage: {
                QNBHardDisk* hardDisk = DriveAt<QNBHardDisk>(_configuration.get(), disk.mSlotNo, disk.mConnectionNo);
                if (!hardDisk)
                    break;
                auto image = std::make_unique<QNBHDImage>(disk.mDiskID);
                if (image->Open() != 0)
                    break;
                std::unique_ptr<QNBBlockVolume> volume = std::move(image);
                hardDisk->InsertVolume(volume);
                break;
            }
            case MountedDiskInfo::kProDosFolder:
                mountMacFolderAsProDos(disk.mDiskID, disk.mSlotNo, disk.mConnectionNo, false);
                break;
            default: break;
            }
        } catch (const KXException& error) {
            CriticalAlert(alertWindow(), Format(LocalizedFormat("CantReboot"), LocalizedTextForException(error)));
        }
    }
}

void QNBDocument::reInsertPreviouslyMountedDisks()
{
    std::vector<MountedDiskInfo> disks = std::move(mDisksToReInsert);
    mDisksToReInsert.clear();
    reInsertDisks(disks);
}

// The document controller's mHDToInsertOnCreation, into the default hard-disk drive.
void QNBDocument::insertHardDiskOnCreation()
{
    if (const std::optional<std::string>& path = QNBDocumentController::shared().mHDToInsertOnCreation)
        insertOpenedImage(*path, QNBDeviceHardDisk);
}

void QNBDocument::initializeDevicesDrawerWithRivaDedis(int hardDisks, int diskettes)
{
    QMainWindow* window = mainWindow();
    if (!window || !_configuration)
        return;
    // The drawer is a dock widget on the preferred edge (0 left, 1 bottom, 2 right, 3 top).
    static constexpr Qt::DockWidgetArea kAreas[] = {Qt::LeftDockWidgetArea, Qt::BottomDockWidgetArea,
                                                    Qt::RightDockWidgetArea, Qt::TopDockWidgetArea};
    const int64_t edge = UserDefaults::Standard().integerForKey(kDevicesDrawerEdgeKey);
    const Qt::DockWidgetArea area = kAreas[edge >= 0 && edge <= 3 ? edge : 1];
    const bool vertical = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
    auto* view = dynamic_cast<AppleIIDevicesView*>(_devicesView.data());
    // Along the window's edge the drawer takes the window's length: a drawer that stays on
    // its edge already has it; a new one, or one the preferences moved, has it from the
    // window (beside the screen, the screen's height).
    const bool measured = view && window->dockWidgetArea(_devicesDrawer) == area;
    if (!view) {
        auto* drawer = new QDockWidget(window);
        drawer->setObjectName("DevicesDrawer");
        drawer->setFeatures(QDockWidget::NoDockWidgetFeatures);
        drawer->setTitleBarWidget(new QWidget(drawer));
        view = new AppleIIDevicesView(this, drawer);
        drawer->setWidget(view);
        window->addDockWidget(area, drawer);
        _devicesView = view;
        _devicesDrawer = drawer;
        // A window resized by hand or by a screen size, a toolbar shown or hidden: the
        // buttons take the drawer's new length once its layout has given it.
        std::weak_ptr<QNBDocument> weak = weak_from_this();
        QObject::connect(
            view, &AppleIIDevicesView::lengthChanged, view,
            [weak] {
                if (std::shared_ptr<QNBDocument> document = weak.lock())
                    document->adjustDevicesViewSize();
            },
            Qt::QueuedConnection);
    } else if (!measured) {
        window->removeDockWidget(_devicesDrawer);
        window->addDockWidget(area, _devicesDrawer);
    }
    int length = vertical ? view->height() : view->width();
    if (!measured) {
        const QWidget* screen = window->centralWidget() ? window->centralWidget() : window;
        length = vertical ? screen->height() : window->width();
    }
    // One column beside the screen or one row below or above it; the view grows from there.
    view->setDrawerContentSize(vertical ? QSize(AppleIIDevicesView::getOneColumnViewWidth(), length)
                                        : QSize(length, AppleIIDevicesView::getOneRowViewHeight()));
    view->CreateUIElements(*_configuration, hardDisks, diskettes);
    if (_devicesDrawer && !_devicesDrawer->isVisible())
        _devicesDrawer->show();
    // The drawer stands beside the screen, it does not take from it: the window grows by it.
    if (mScreensizeFactor > 0)
        SetScreenSize(mScreensizeFactor);
}

void QNBDocument::deleteDevicesDrawerElements()
{
    if (auto* view = dynamic_cast<AppleIIDevicesView*>(_devicesView.data()))
        view->DeleteUIElements();
    if (_appleIIScreenView)
        _appleIIScreenView->observeDeviceViews(nullptr);
}

void QNBDocument::adjustDevicesViewSize()
{
    auto* view = dynamic_cast<AppleIIDevicesView*>(_devicesView.data());
    if (!view || !_devicesDrawer)
        return;
    // The rows (or columns) follow the drawer's length along the window's edge; the view
    // then holds the drawer to the lines they take. At an unchanged length the buttons
    // already stand where a new build would put them, and keep what they show. A drawer
    // not shown has no length of its own yet: its buttons follow it once it shows.
    if (view->isVisible() && !view->isLaidOutForItsLength()) {
        const QSize before = view->size();
        view->RelocateUIButtons();
        // At a chosen screen size the drawer does not take from the screen: the window
        // grows or shrinks by the lines it gained or lost, once its layout has them.
        if (mScreensizeFactor > 0 && view->size() != before) {
            std::weak_ptr<QNBDocument> weak = weak_from_this();
            QMetaObject::invokeMethod(
                view,
                [weak] {
                    std::shared_ptr<QNBDocument> document = weak.lock();
                    if (document && document->mScreensizeFactor > 0)
                        document->SetScreenSize(document->mScreensizeFactor);
                },
                Qt::QueuedConnection);
        }
    }
    if (_appleIIScreenView)
        _appleIIScreenView->observeDeviceViews(view);
}

void CriticalAlert(QWidget* window, const std::string& text)
{
    RunCriticalAlert(window, std::nullopt, "%@", std::nullopt, std::nullopt, text);
}
