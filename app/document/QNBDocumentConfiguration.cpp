// A machine takes a new configuration, restarts, and becomes the default for new machines.
//
// A configuration the user accepts in the sheet either needs a new machine (the machine is
// destroyed and built again from it) or is applied to the running machine under its lock.
// The sheet edits settings, never host devices: it works on a copy without them, and the
// document keeps its own drives, printers, serial connections and tape deck wherever the
// new configuration keeps their kind in the same place. Before a machine ends, its drives
// write their changes back, as they do before a close. A machine built again keeps its
// dot-matrix printers, with their paper, where the same kind of printer stays in the
// same place; print on one that goes is saved or let go as at a close.
#include "app/document/QNBDocument.h"

#include <QMainWindow>

#include <filesystem>

#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBMainwindowController.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/QNBInspectorWindowStatus.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrinter.h"
#include "app/printers/QNBSerialImplementer.h"
#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBAppDelegate.h"
#include "cards/AIICardType.h"
#include "cards/IAIISerialPort.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/IAIIDevice.h"
#include "core/Refcountable.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kConfiguredPortNameKey = "CfgSerialPortName";
constexpr const char* kDocumentTypeName = "com.brenwick.quenbyconfig";

std::string TextOption(const QNBDeviceConfig& entry, const std::string& key)
{
    std::optional<KXPlistValue> value = entry.GetOption(key);
    const std::string* text = value ? value->string() : nullptr;
    return text ? *text : std::string();
}

// A printer stays through a restart into next where next has the same kind of device in
// its place, as a device stays through an in-place change.
bool PrinterStays(const QNBConfiguration& now, const QNBConfiguration& next, int slot, int connection)
{
    return now.SlotDevice(slot, connection).GetDeviceType() == next.SlotDevice(slot, connection).GetDeviceType();
}

void LetGo(IAIIDevice* device)
{
    if (auto* counted = dynamic_cast<Refcountable*>(device))
        counted->Release();
    else
        delete device;
}

} // namespace

// ---- alerts under the machine lock ----------------------------------------------------------

void QNBDocument::alertNowOrLater(std::function<void()> alert)
{
    // An alert's event loop under the machine lock would stall every emulation thread at
    // the lock, and the freeze gate with them.
    if (mDeferredAlerts)
        mDeferredAlerts->push_back(std::move(alert));
    else
        alert();
}

// ---- the configuration sheet ------------------------------------------------------------------

void QNBDocument::OnEditConfiguration()
{
    if (!_configuration)
        return;
    // The sheet's copy holds no host devices: a machine rebuilt while it is open (a script's
    // restart) leaves it nothing that points at devices gone.
    QNBConfiguration settings(*_configuration);
    settings.ClearDeviceImplementers();
    QNBConfigurationPanelController* sheet = QNBConfigurationPanelController::configurationPanelController(settings);
    sheet->setDocumentName(displayName());
    // Without a machine whatever the user accepts builds and starts one: the sheet says so
    // from the start.
    if (!_computer)
        sheet->incrementRestartNeeded();
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    sheet->DoIt(mainWindow(), [weak](const QNBConfiguration& accepted, bool mustRestart) {
        if (std::shared_ptr<QNBDocument> document = weak.lock())
            document->newConfiguration(accepted, mustRestart);
    });
}

// ---- a new configuration ----------------------------------------------------------------------

void QNBDocument::newConfiguration(const QNBConfiguration& configuration, bool mustRestart)
{
    if (!_configuration)
        return;
    QNBConfiguration previous(*_configuration);
    QNBConfiguration next(configuration);
    next.ClearDeviceImplementers();
    // A machine that could not be built or started is built from whatever the sheet gave.
    if (!_computer)
        mustRestart = true;
    if (!mustRestart) {
        // The document's own devices go on where their kind stays in the same place. One
        // that would lose its place (which the sheet counts as needing a restart) is
        // still attached to the machine: then the machine is built again after all.
        for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
            for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
                const QNBSlotDeviceConfig& live = previous.SlotDevice(slot, connection);
                QNBSlotDeviceConfig& entry = next.SlotDevice(slot, connection);
                if (!live.GetImplementer())
                    continue;
                if (live.GetDeviceType() == entry.GetDeviceType())
                    entry.SetImplementer(live.GetImplementer());
                else if (previous.GetSlotContents(slot) != AIICardSuperSerial)
                    mustRestart = true; // a serial connection is let go by the serial step below
            }
        }
        const QNBFixedDeviceConfig& deck = previous.FixedDevice(0);
        if (deck.GetHost()) {
            if (deck.GetDeviceType() == next.FixedDevice(0).GetDeviceType())
                next.SetFixedDeviceHost(0, deck.GetHost());
            else
                mustRestart = true;
        }
    }

    if (mustRestart) {
        // The copies hold the tape deck as well: it must go with the machine, which it still
        // calls as it takes its tape out, not after the machine was deleted.
        previous.ClearDeviceImplementers();
        next.ClearDeviceImplementers();
        const bool wasPaused = IsMachineFrozen();
        // The machine's end must not take a disk write with it, nor print unasked.
        if (_computer) {
            const bool froze = !_computer->IsFrozen();
            if (froze && !_computer->Freeze(true))
                tellMachineDidNotStop();
            if (!drivesFlushedOrDiscarded(MachineEnd::Restart) || !printoutsTakenAwaySavedOrDiscarded(next)) {
                if (froze)
                    _computer->Unfreeze(false);
                return;
            }
        } else if (!printoutsTakenAwaySavedOrDiscarded(next)) {
            return;
        }
        updateChangeCount(ChangeDone);
        if (_appleIIScreenView)
            _appleIIScreenView->onUnfreeze();
        destroyVirtualMachine(Printers::Kept);
        // The printers that stay go over into the new configuration; the rest go.
        for (const auto& [printer, slot, connection] : matrixPrinters()) {
            _configuration->TakeSlotDeviceImplementer(slot, connection);
            if (PrinterStays(previous, next, slot, connection))
                next.SetSlotDeviceImplementer(slot, connection, printer);
            else
                delete printer;
        }
        *_configuration = next;
        // There is no tape recorder at other speeds.
        if (_configuration->Get6502MHz() != 1)
            _configuration->SetFixedDevice(0, QNBFixedDeviceConfig());
        // A rebuild by a new configuration starts without the user's disks.
        mDisksToReInsert.clear();
        if (rebuildVirtualMachine() && wasPaused)
            pauseRecording(false);
        return;
    }

    updateChangeCount(ChangeDone);
    *_configuration = next;
    if (_computer)
        applyConfigurationInPlace(previous);
}

void QNBDocument::applyConfigurationInPlace(QNBConfiguration& previous)
{
    std::vector<std::function<void()>> alerts;
    std::vector<IAIIDevice*> released;
    {
        // Held across every step; alerts wait until it is let go.
        struct Locked {
            QNBDocument& document;
            AIIComputer& computer;
            Locked(QNBDocument& d, AIIComputer& c, std::vector<std::function<void()>>& alerts) : document(d), computer(c)
            {
                computer.Lock();
                document.mDeferredAlerts = &alerts;
            }
            ~Locked()
            {
                document.mDeferredAlerts = nullptr;
                computer.Unlock();
            }
        } locked(*this, *_computer, alerts);
        AIIComputer& computer = *_computer;
        const QNBConfiguration& configuration = *_configuration;
        computer.SetMonochromeMonitor(configuration.GetMonitorColor());
        computer.SetMonochromeColor(configuration.GetPhosphorColor().Word());
        computer.SetShowScanlines(configuration.GetShowScanlines());
        if (_appleIIScreenView) {
            _appleIIScreenView->setShowScanlines(computer.GetShowScanlines());
            _appleIIScreenView->update();
        }
        computer.SelectPrimaryVideo(configuration.GetBuiltInVideoPrimary());
        computer.SetAutoSwitchVideo(configuration.GetVideoSwitchEnabled());
        computer.SetCassetteInputThreshold(configuration.GetCassetteInAmpThreshold());
        updatePrinterConfiguration();
        std::string languageName;
        const int language = configuration.GetCurrentCharSet(&languageName);
        UseLanguage(language, languageName, false);
        computer.SetCanEnterLowercase(configuration.GetCanTypeLowercase());
        if (AIIKeyboardFeed* keyboard = computer.GetKeyboardFeed())
            keyboard->SetShiftKeyModEnabled(configuration.GetShiftConnectedToPB2());
        computer.SetSpeakerVolume(configuration.GetSpeakerVolume());
        computer.ApplySlotSettings(configuration);
        updateSerialDeviceConfig(previous, released);
    }
    // A connection closes only without the machine lock: its reader thread may be waiting
    // for that lock.
    for (IAIIDevice* device : released) {
        if (auto* port = dynamic_cast<IAIISerialPort*>(device))
            port->Close();
        LetGo(device);
    }
    for (const std::function<void()>& alert : alerts)
        alert();
}

void QNBDocument::updatePrinterConfiguration()
{
    if (!_configuration)
        return;
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            const QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, connection);
            if (entry.GetDeviceType() == QNBDeviceNone)
                continue;
            if (auto* printer = dynamic_cast<QNBPrinter*>(entry.GetImplementer()))
                printer->ApplyConfig(entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions{});
        }
    }
}

void QNBDocument::updateSerialDeviceConfig(QNBConfiguration& previous, std::vector<IAIIDevice*>& released)
{
    bool reconnect[AIIPrefs::kSlotCount] = {};
    for (int slot = 1; slot < AIIPrefs::kSlotCount; ++slot) {
        if (previous.GetSlotContents(slot) != AIICardSuperSerial)
            continue;
        IAIIDevice* connection = previous.SlotDevice(slot, 0).GetImplementer();
        auto* serial = dynamic_cast<QNBSerialImplementer*>(connection);
        const std::string previousName = serial ? serial->GetDeviceName().value_or("") : "";
        const bool stillSerial = _configuration->GetSlotContents(slot) == AIICardSuperSerial;
        if (stillSerial && previousName == TextOption(_configuration->SlotDevice(slot, 0), kConfiguredPortNameKey))
            continue;
        _computer->DetachSlotDevices(slot);
        IAIIDevice* taken = previous.TakeSlotDeviceImplementer(slot, 0);
        // The entry that carried it over forgets it too, whatever the slot holds now.
        if (taken && _configuration->SlotDevice(slot, 0).GetImplementer() == taken)
            _configuration->TakeSlotDeviceImplementer(slot, 0);
        if (stillSerial)
            reconnect[slot] = true;
        if (taken)
            released.push_back(taken);
    }
    for (int slot = 1; slot < AIIPrefs::kSlotCount; ++slot) {
        if (_configuration->GetSlotContents(slot) != AIICardSuperSerial)
            continue;
        if (reconnect[slot]) {
            SetupSerialImplementerForSlot(slot, false);
            continue;
        }
        const QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, 0);
        if (auto* serial = dynamic_cast<QNBSerialImplementer*>(entry.GetImplementer()))
            QNBSerialImplementerFactory::ApplyLineOptions(entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions{},
                                                          serial);
    }
}

bool QNBDocument::printoutsTakenAwaySavedOrDiscarded(const QNBConfiguration& next)
{
    std::vector<PlacedPrinter> takenAway;
    for (const PlacedPrinter& placed : matrixPrinters())
        if (!PrinterStays(*_configuration, next, placed.slot, placed.connection))
            takenAway.push_back(placed);
    return printoutsSavedOrDiscarded(takenAway, MachineEnd::Restart);
}

// ---- the restart ------------------------------------------------------------------------------

bool QNBDocument::rebuildVirtualMachine()
{
    destroyVirtualMachine(Printers::Kept);
    // A machine that cannot be built keeps the printers for the next one; the question
    // before the window closes still offers their paper.
    if (!constructVirtualMachineAndSwitchOn()) {
        destroyVirtualMachine(Printers::Kept);
        return false;
    }
    if (mMainWindowController)
        mMainWindowController->synchronizeWindowTitleWithDocumentName();
    return true;
}

void QNBDocument::OnRestart()
{
    // Without a machine (it could not be built or started) the restart starts it anew.
    if (!_computer) {
        if (_configuration)
            rebuildVirtualMachine();
        return;
    }
    if (_computer->IsFrozen())
        return;
    // Still while the drives write back, so that nothing is written after. Every printer
    // stays, with its paper.
    if (!_computer->Freeze(true))
        tellMachineDidNotStop();
    if (!drivesFlushedOrDiscarded(MachineEnd::Restart)) {
        _computer->Unfreeze(false);
        return;
    }
    mDisksToReInsert = mountedDisksNotInConfig();
    if (_inspectorController) {
        if (const QNBInspectorSettings* settings = _inspectorController->mInspectorSettings())
            mInspectorStateData = settings->Archive();
        _inspectorWindowStatus = std::make_shared<QNBInspectorWindowStatus>(_inspectorController->allWindowStatus());
    }
    rebuildVirtualMachine();
}

// ---- the default configuration ----------------------------------------------------------------

void QNBDocument::onMakeDefaultConfiguration()
{
    mMustSaveState = false;
    // The file written is not the document's: what the document's own file holds stays
    // as it was.
    const bool docHadState = mDocHasSavedMachineState;
    std::string whyNot;
    const std::optional<std::vector<uint8_t>> data = dataOfType(kDocumentTypeName, whyNot);
    mDocHasSavedMachineState = docHadState;
    const std::string path = AppFolders::DefaultConfigPath();
    if (data) {
        // A folder that cannot be made shows in the save's own error.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        if (const int error = PlatformFiles::SaveFile(path, *data))
            whyNot = LocalizedFileErrorText(error);
    }
    if (!data || !whyNot.empty()) {
        RunCriticalAlert(alertWindow(), std::nullopt, LocalizedFormat("CantCreateDefaultConfigErr"), std::nullopt,
                         std::nullopt, path, whyNot);
        return;
    }
    UserDefaults::Standard().setInteger(kStartupActionKey, 3);
}
