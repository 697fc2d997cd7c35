// The document's life: creation and the initial configuration, the window, building the
// machine, switching it on and destroying it.
#include "app/document/QNBDocument.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "app/cassette/QNBTapeDrive.h"
#include "app/config/AppleIIDevicesView.h"
#include "app/sound/QNBSpeakerImplementer.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocumentDeviceLinks.h"
#include "app/document/QNBMainwindowController.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/international/PictureFile.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/screen/QNBVideoImplementer.h"
#include "app/scripting/QNBScreenAS.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBDocumentController.h"
#include "app/shell/QNBSleepWatcher.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/FindMatchingROMFile.h"
#include "core/IAIIDevice.h"
#include "cards/IAIIMouse.h"
#include "core/KXException.h"
#include "core/Refcountable.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/MissingROMText.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"
#include "platform/ROMCandidateList.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kFirstScreenSizeFactor = 3;
// The sizes of the Display menu.
constexpr int kScreenSizeFactors[] = {2, 3, 4};
// The fallback default configuration beside the application, for every user.
constexpr const char* kFallbackDefaultConfiguration = "default.qnb";
// The ROM image in use carries our type and creator codes.
constexpr uint32_t kROMFileType = 0x51526F6D;    // 'QRom'
constexpr uint32_t kROMFileCreator = 0x516E6279; // 'Qnby'

bool IsException(const KXException& error, std::string_view context, int code)
{
    return error.GetContext() && error.GetContext() == context && error.GetCode() == code;
}

// Why the machine could not be built. A ROM image it refused is named by its path, which
// the exception carries; one of a size no model takes also says its size and the sizes
// that are, or that it cannot be read once it went away in the meantime.
std::string MachineCannotStartText(const KXException& error)
{
    const char* path = error.GetText();
    if (IsException(error, "AIIComputer", 2) && path) {
        std::error_code failure;
        const uintmax_t size = std::filesystem::file_size(path, failure);
        if (!failure)
            return Format(LocalizedFormat("AIIComputer02"), path, size, MotherboardROMSizesText());
        return LocalizedTextForException(KXException("AIIComputer", 1), path);
    }
    return LocalizedTextForException(error);
}

// Old configurations named a custom character-set picture; the language tables turn that
// into a language.
QNBCharSetConversion CharSetConversion()
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    QNBInternational* international = delegate ? delegate->mInternational() : nullptr;
    if (!international)
        return {};
    return [international](int number, const std::string& oldName, int& languageNumber, std::string& languageName) {
        international->convertCharSetNo(number, oldName, languageNumber, languageName);
    };
}

} // namespace

std::shared_ptr<QNBDocument> QNBDocument::Create() { return std::shared_ptr<QNBDocument>(new QNBDocument); }

QNBDocument::QNBDocument() { makeInitialConfiguration(); }

QNBDocument::~QNBDocument()
{
    stopObservingNotifications();
    // A script waiting for this screen gets its answer: the wait failed.
    if (std::shared_ptr<QNBWaitForScreenHandler> handler = std::move(mWaitForScreenHandler))
        handler->endHandler();
    // A document let go without closing its window still stops its machine first, and
    // lets go of the printers a restart that built no machine kept.
    if (_computer)
        destroyVirtualMachine();
    for (const PlacedPrinter& placed : matrixPrinters())
        delete _configuration->TakeSlotDeviceImplementer(placed.slot, placed.connection);
    mMainWindowController.reset();
}

IMachineLock& QNBDocument::scriptMachineLock() { return deviceLinks().machineLock(*_computer); }

void QNBDocument::makeInitialConfiguration()
{
    int machineType = 0;
    QNBDocumentController& controller = QNBDocumentController::shared();
    if (controller.UseNewMachineType(machineType)) {
        _configuration = std::make_unique<QNBConfiguration>(machineType);
        return;
    }
    const int64_t action = UserDefaults::Standard().integerForKey(kStartupActionKey);
    if (action == 0 || action == 1) {
        _configuration = std::make_unique<QNBConfiguration>(int(action));
        return;
    }
    if (action != 3) {
        _configuration = std::make_unique<QNBConfiguration>(2);
        return;
    }
    std::string path = AppFolders::DefaultConfigPath();
    std::error_code failure;
    if (!std::filesystem::exists(path, failure))
        path = (std::filesystem::path(AppFolders::ApplicationFolder()) / kFallbackDefaultConfiguration).string();
    try {
        _configuration = std::make_unique<QNBConfiguration>(path, CharSetConversion());
    } catch (const KXException& error) {
        if (!controller.mOpeningFile) {
            const char* key = IsException(error, "QNBConfiguration", 3)   ? TEXT_KEY("UnsupportedDefaultFileErr")
                              : IsException(error, "QNBConfiguration", 2) ? TEXT_KEY("InvalidDefaultFileErr")
                                                                          : TEXT_KEY("NoDefaultFileErr");
            RunInformationalAlert(std::nullopt, "%@", std::nullopt, std::nullopt, Format(LocalizedFormat(key), path));
        }
        // A file being opened replaces this with its own soon after.
        _configuration = std::make_unique<QNBConfiguration>(2);
    }
}

std::unique_ptr<QNBConfiguration> QNBDocument::ReadConfiguration(const std::vector<uint8_t>& archive)
{
    return std::make_unique<QNBConfiguration>(archive, CharSetConversion());
}

void QNBDocument::setConfiguration(std::unique_ptr<QNBConfiguration> configuration)
{
    _configuration = std::move(configuration);
}

// ---- the window ----

void QNBDocument::makeWindowControllers()
{
    mMainWindowController =
        std::make_unique<QNBMainwindowController>(*this, QNBMainwindowController::kWindowLayoutName);
    mMainWindowController->loadWindow();
}

QMainWindow* QNBDocument::mainWindow() const
{
    return mMainWindowController ? mMainWindowController->window() : nullptr;
}

// A closed window is no place for an alert: one that comes later (a movie finished after
// the close) shows in the middle of the screen.
QWidget* QNBDocument::alertWindow()
{
    if (mClosed)
        return nullptr;
    // What the first build of the machine has to say (a ROM image that cannot be read, a
    // configured disk that is not there) comes before the window would show: the window
    // shows first, with the machine's name, so that the alert stands over it.
    if (QMainWindow* window = mainWindow(); mBuildingBeforeTheWindowShows && window && !window->isVisible()) {
        mMainWindowController->synchronizeWindowTitleWithDocumentName();
        showWindows();
    }
    return mainWindow();
}

AppleIIScreenView* QNBDocument::appleIIScreenView() const { return _appleIIScreenView; }

void QNBDocument::showWindows()
{
    if (QMainWindow* window = mainWindow()) {
        mMainWindowController->placeWindowBeforeItShows();
        window->show();
        // To the front: activating alone leaves it behind others under many window managers.
        window->raise();
        window->activateWindow();
    }
}

void QNBDocument::windowControllerDidLoadNib(QNBMainwindowController& controller)
{
    const bool hasRememberedFrame = UserDefaults::Standard().objectForKey(kWindowFrameKey).isValid();
    _appleIIScreenView = controller.screenView();
    _appleIIScreenView->windowControllerDidLoadNib(controller);
    showLanguageIcon(std::nullopt);
    installToolbar();
    if (mRecordingIndicator)
        mRecordingIndicator->hide();
    mNormalizedScreenBounds = QSizeF(AppleIIScreenView::kNormalizedWidth, AppleIIScreenView::kNormalizedHeight);
    mNormalizedContentExtra = QSizeF(0, 0);
    if (!hasRememberedFrame)
        SetScreenSize(kFirstScreenSizeFactor);
    _appleIIScreenView->setMouseTracking(true);
    observeNotifications();

    mBuildingBeforeTheWindowShows = true;
    const bool built = constructVirtualMachine();
    mBuildingBeforeTheWindowShows = false;
    if (!built) {
        destroyVirtualMachine();
        return;
    }
    // Switched on once the window is up; a failure leaves the window without a machine.
    mSwitchOnDue = true;
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    QMetaObject::invokeMethod(
        controller.window(),
        [weak] {
            if (std::shared_ptr<QNBDocument> document = weak.lock())
                document->switchOnIfDue();
        },
        Qt::QueuedConnection);
}

bool QNBDocument::switchOnIfDue()
{
    if (mSwitchOnDue) {
        mSwitchOnDue = false;
        if (_computer && !switchOnVirtualMachine())
            destroyVirtualMachine();
    }
    return _computer != nullptr;
}

void QNBDocument::observeNotifications()
{
    NotificationCenter& center = NotificationCenter::Default();
    mObservers.push_back(center.AddObserver(QNBSleepWatcher::kWillSleepNotification, nullptr,
                                            [this](const Notification&) { workspaceWillSleep(); }));
    mObservers.push_back(center.AddObserver(QNBSleepWatcher::kDidWakeNotification, nullptr,
                                            [this](const Notification&) { workspaceDidWake(); }));
    mObservers.push_back(center.AddObserver(IGameControlManager::kGameDeviceConnectedNotification, nullptr,
                                            [this](const Notification&) { onGameDeviceConnected(); }));
    mObservers.push_back(center.AddObserver(IGameControlManager::kGameDeviceDisconnectedNotification, nullptr,
                                            [this](const Notification&) { onGameDeviceDisconnected(); }));
}

void QNBDocument::stopObservingNotifications()
{
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mObservers.clear();
}

void QNBDocument::showLanguageIcon(const std::optional<std::string>& imagePath)
{
    QLabel* icon = mMainWindowController ? mMainWindowController->languageIcon() : nullptr;
    if (!icon)
        return;
    const std::optional<QImage> picture = imagePath ? ReadPictureFile(*imagePath) : std::nullopt;
    icon->setPixmap(picture ? QPixmap::fromImage(*picture) : QPixmap());
}

void QNBDocument::setRecordingIndicator(QLabel* indicator)
{
    mRecordingIndicator = indicator;
    if (!indicator)
        return;
    // The indicator rests in a dark red; recording blinks it brighter.
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::WindowText, QColor(165, 4, 2));
    indicator->setPalette(palette);
}

void QNBDocument::SetScreenSize(int factor)
{
    QMainWindow* window = mainWindow();
    if (!window || !_appleIIScreenView || _appleIIScreenView->inFullScreenMode())
        return;
    mScreensizeFactor = factor;
    const QSize content = screenContentSize(factor);
    // The content's share of the window as the layout has it now, also while hidden.
    if (QLayout* layout = window->layout()) {
        layout->invalidate();
        layout->activate();
    }
    const QSize around = window->size() - _appleIIScreenView->size();
    // A resize keeps the window's top-left corner: it grows to the right and downwards.
    requestWindowSize(content + around);
    _appleIIScreenView->setBoundsSize(mNormalizedScreenBounds);
    adjustDevicesViewSize();
}

void QNBDocument::requestWindowSize(const QSize& size)
{
    QMainWindow* window = mainWindow();
    mRequestedWindowSize = size;
    mWindowSizeRequested.start();
    window->resize(size);
    // Taken at once (a hidden window, or one already of that size).
    if (window->size() == mRequestedWindowSize)
        mWindowSizeRequested.invalidate();
}

void QNBDocument::settleWindowSize()
{
    QMainWindow* window = mainWindow();
    auto* view = dynamic_cast<AppleIIDevicesView*>(_devicesView.data());
    // At a screen size the window grows or shrinks by the lines a build takes, which gives
    // the drawer another length: a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        if (QLayout* layout = window->layout()) {
            layout->invalidate();
            layout->activate();
        }
        if (!view || !view->isVisible() || view->isLaidOutForItsLength())
            return;
        view->RelocateUIButtons();
        if (QLayout* layout = window->layout()) {
            layout->invalidate();
            layout->activate();
        }
        if (mScreensizeFactor > 0)
            SetScreenSize(mScreensizeFactor);
    }
}

void QNBDocument::fitNewWindowWithin(const QSize& most)
{
    QMainWindow* window = mainWindow();
    if (!window || !_appleIIScreenView || _appleIIScreenView->inFullScreenMode() || window->isMaximized())
        return;
    const auto fits = [&] {
        settleWindowSize();
        return window->width() <= most.width() && window->height() <= most.height();
    };
    if (fits())
        return;
    // The Display menu's sizes first, from the largest down, so that the menu still ticks
    // the one the window shows.
    const int widthBefore = _appleIIScreenView->width();
    for (auto factor = std::rbegin(kScreenSizeFactors); factor != std::rend(kScreenSizeFactors); ++factor) {
        if (screenContentSize(*factor).width() > widthBefore)
            continue;
        SetScreenSize(*factor);
        if (fits())
            return;
    }
    // Smaller than every screen size: the picture keeps its shape in the room the bars and
    // the drawer leave. A drawer below the picture may take another line at the narrower
    // width, so the room is measured again after each resize.
    mScreensizeFactor = 0;
    for (int round = 0; round < 3; ++round) {
        const QSize around = window->size() - _appleIIScreenView->size();
        const QSize room = (most - around).expandedTo(QSize(1, 1));
        const QSizeF shape = mNormalizedScreenBounds;
        QSize content(room.width(), int(room.width() * shape.height() / shape.width()));
        if (content.height() > room.height())
            content = QSize(int(room.height() * shape.width() / shape.height()), room.height());
        content = content.expandedTo(QSize(1, 1));
        if (_appleIIScreenView->size() == content && fits())
            return;
        requestWindowSize(content + around);
        _appleIIScreenView->setBoundsSize(mNormalizedScreenBounds);
        settleWindowSize();
    }
}

QSize QNBDocument::screenContentSize(int factor) const
{
    return QSize(qRound(mNormalizedScreenBounds.width() * factor * 0.5 + mNormalizedContentExtra.width()),
                 qRound(mNormalizedScreenBounds.height() * factor * 0.5 + mNormalizedContentExtra.height()));
}

void QNBDocument::takeScreenSizeFromWindow()
{
    QMainWindow* window = mainWindow();
    if (!window || !_appleIIScreenView || _appleIIScreenView->inFullScreenMode())
        return;
    if (QLayout* layout = window->layout()) {
        layout->invalidate();
        layout->activate();
    }
    for (const int factor : kScreenSizeFactors)
        if (_appleIIScreenView->size() == screenContentSize(factor)) {
            SetScreenSize(factor);
            return;
        }
}

void QNBDocument::close()
{
    // The document closing itself (quitting, a script) asks nothing.
    mCloseApproved = true;
    if (QMainWindow* window = mainWindow(); window && window->isVisible()) {
        window->close();
        return;
    }
    windowWillClose();
}

void QNBDocument::displayNameChanged()
{
    if (mMainWindowController)
        mMainWindowController->synchronizeWindowTitleWithDocumentName();
}

void QNBDocument::documentNameChanged()
{
    if (_inspectorController)
        _inspectorController->documentNameChanged();
}

// ---- the machine ----

void QNBDocument::createComputer()
{
    const std::vector<std::string> candidates = CreateROMCandidateList();
    const int hiResColorMode = int(UserDefaults::Standard().integerForKey(kHiResColorModeKey));
    if (mComputerFactory)
        _computer = mComputerFactory(*_configuration, hiResColorMode, candidates);
    else
        _computer.reset(AIIComputer::Create(*_configuration, hiResColorMode, candidates));
}

void QNBDocument::FixROMFileType()
{
    if (!_computer)
        return;
    const std::string path = _computer->GetROMPath();
    std::error_code failure;
    if (path.empty() || !std::filesystem::is_regular_file(path, failure))
        return;
    uint32_t type = 0, creator = 0;
    if (PlatformFiles::GetHFSCodes(path, type, creator) && type == kROMFileType)
        return;
    PlatformFiles::SetHFSCodes(path, kROMFileType, kROMFileCreator);
}

bool QNBDocument::constructVirtualMachine()
{
    if (!_configuration || !_appleIIScreenView)
        return false;
    try {
        createComputer();
        std::string languageName;
        const int language = _configuration->GetCurrentCharSet(&languageName);
        UseLanguage(language, languageName, false);
        SetupTerm80CharSet();
        FixROMFileType();
    } catch (const KXException& error) {
        RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt, MachineCannotStartText(error));
        return false;
    }
    if (!_computer)
        return false;

    mVideoImplementer = std::make_unique<QNBVideoImplementer>(*_appleIIScreenView);
    _computer->SetVideo(mVideoImplementer.get());
    mAudioImplementer = std::make_unique<QNBSpeakerImplementer>(AIIPrefs::SpeakerBitsPerSample, 0,
                                                                AIIPrefs::SpeakerSampleRate);
    _computer->SetSpeakerAudio(mAudioImplementer.get());
    _computer->SetSpeakerVolume(_configuration->GetSpeakerVolume());

    if (_configuration->FixedDevice(0).GetDeviceType() == QNBDeviceCassette)
        createTapeDrive();
    int diskettes = 0;
    int hardDisks = 0;
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        switch (_configuration->GetSlotContents(slot)) {
        case AIICardMockingboard: CreateMockingboardOutputDevicesForSlot(slot); break;
        case AIICardSuperSerial: SetupSerialImplementerForSlot(slot, false); break;
        default:
            for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
                QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, connection);
                switch (entry.GetDeviceType()) {
                case QNBDeviceDiskII: diskettes += CreateConfiguredDiskIIInSlot(slot, connection, entry); break;
                case QNBDeviceHardDisk: hardDisks += CreateConfiguredRivaDediInSlot(slot, connection, entry); break;
                case QNBDeviceSimplePrinter:
                case QNBDeviceEpsonFX80:
                case QNBDeviceImageWriterII: createConfiguredPrinter(entry, slot, connection); break;
                default: break;
                }
            }
            break;
        }
    }
    if (const int mouseSlot = _configuration->FindSlotWithCardType(AIICardMouse); mouseSlot >= 0)
        attachMouseDevice(mouseSlot);
    initializeDevicesDrawerWithRivaDedis(hardDisks, diskettes);
    _appleIIScreenView->setShowScanlines(_computer->GetShowScanlines());
    _appleIIScreenView->observeDeviceViews(_devicesView);
    reInsertPreviouslyMountedDisks();
    insertHardDiskOnCreation();

    _inspectorController = QNBInspectorController::makeInspectorControllerForDocument(&mInspectorLink);
    if (mInspectorStateData) {
        _inspectorController->applyInspectorSettings(*mInspectorStateData);
        mInspectorStateData.reset();
    }
    if (_inspectorWindowStatus) {
        _inspectorController->setAllWindowStatus(*_inspectorWindowStatus);
        _inspectorWindowStatus.reset();
    } else if (mSavedInspectorWindowWasOpen) {
        onShowInspector();
    }
    showWindows();
    return true;
}

bool QNBDocument::switchOnVirtualMachine()
{
    if (!_computer)
        return false;
    try {
        _computer->SwitchOn();
    } catch (const KXException& error) {
        // A thread the system refused: the machine stays switched off, and the caller
        // leaves the window without it, its configuration open to change.
        RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt,
                         LocalizedTextForException(error));
        return false;
    }
    _computer->SetSpeedMode(_configuration->GetTopSpeedMode());
    _computer->SetSlowDownWhenIdle(_configuration->GetSlowDownWhenIdle());
    bool switchedOn = true;
    if (mStateData) {
        switchedOn = restoreSavedMachineState();
        // Consumed whatever came of it: a rebuild starts a fresh machine.
        mStateData.reset();
        if (switchedOn) {
            mDocHasSavedMachineState = true;
            std::lock_guard lock(mSavedMachineStateStillValidLock);
            mSavedMachineStateStillValid = true;
        }
    }
    OnChangeSpeedMode();
    if (!switchedOn)
        return false;
    NotificationCenter::Default().Post(kMachineCreatedNotification, this);
    if (_computer->UsesDefaultROM()) {
        // After the window has shown the machine, so that the alert stands over its screen.
        std::weak_ptr<QNBDocument> weak = weak_from_this();
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (std::shared_ptr<QNBDocument> document = weak.lock())
                    document->tellAboutMissingROM();
            },
            Qt::QueuedConnection);
    }
    return true;
}

void QNBDocument::tellAboutMissingROM()
{
    if (!_computer || !_computer->UsesDefaultROM())
        return;
    RunInformationalAlert(alertWindow(), LocalizedText("NoROMImageTitle"), "%@", std::nullopt, std::nullopt,
                          MissingROMText(_computer->GetComputerType(), CreateROMCandidateList()));
}

bool QNBDocument::constructVirtualMachineAndSwitchOn()
{
    return constructVirtualMachine() && switchOnVirtualMachine();
}

void QNBDocument::destroyVirtualMachine(Printers printers)
{
    // The machine that was to be switched on is gone; the next one is switched on as it is built.
    mSwitchOnDue = false;
    if (_inspectorController) {
        _inspectorController->close();
        _inspectorController.reset();
    }
    // After this no emulation thread calls a host object any more.
    if (_computer) {
        _computer->SwitchOff();
        _computer->DetachAllDevices();
    }
    deleteDevicesDrawerElements();
    // Observers (the drawer's buttons among them) let go of the machine here, while the
    // drives they show still exist.
    NotificationCenter::Default().Post(kMachineAboutToBeDestroyedNotification, this);
    mVideoImplementer.reset();
    mAudioImplementer.reset();
    mMouseDevice.reset();
    if (_configuration) {
        for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
            for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
                if (printers == Printers::Kept) {
                    if (auto* printer = dynamic_cast<QNBMatrixPrinter*>(
                            _configuration->SlotDevice(slot, connection).GetImplementer())) {
                        // Its print head stops with the machine; the drawer's button that
                        // would have stopped its sound is gone.
                        printer->SetActive(false);
                        continue;
                    }
                }
                IAIIDevice* device = _configuration->TakeSlotDeviceImplementer(slot, connection);
                // Serial connections are shared with their readers; the rest are ours.
                if (auto* counted = dynamic_cast<Refcountable*>(device))
                    counted->Release();
                else
                    delete device;
            }
        }
        // The tape comes out while the machine is there: the deck calls it as it lets go of
        // the tape, and a copy of the configuration may keep the deck beyond the machine.
        if (QNBTapeDrive* deck = tapeDrive())
            deck->RemoveCassette();
        _configuration->TakeFixedDeviceHost(0);
    }
    _computer.reset();
}

bool QNBDocument::isInBreak() const { return _inspectorController && _inspectorController->isInBreak(); }
