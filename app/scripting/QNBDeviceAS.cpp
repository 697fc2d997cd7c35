#include "app/scripting/QNBDeviceAS.h"

#include <QFileInfo>
#include <QStringList>

#include "app/cassette/QNBTapeDrive.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrintOutputController.h"
#include "app/printers/QNBPrinter.h"
#include "app/scripting/QNBScriptCommand.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBHardDisk.h"
#include "platform/LocalizedStrings.h"

using QNBDocumentScripting::DeviceRef;

namespace QNBDeviceAS {

namespace {

IAIIDevice* Implementer(QNBDocument& document, const DeviceRef& device)
{
    QNBConfiguration* configuration = document.configuration();
    if (!configuration || device.fixed)
        return nullptr;
    return configuration->SlotDevice(device.slot, device.connection).GetImplementer();
}

template <class Host>
Host* HostAs(QNBDocument& document, const DeviceRef& device)
{
    return dynamic_cast<Host*>(Implementer(document, device));
}

QNBTapeDrive* TapeDrive(QNBDocument& document)
{
    QNBConfiguration* configuration = document.configuration();
    return configuration ? dynamic_cast<QNBTapeDrive*>(configuration->FixedDevice(0).GetHost().get()) : nullptr;
}

bool IsMatrixPrinter(const DeviceRef& device)
{
    return device.deviceType == QNBDeviceEpsonFX80 || device.deviceType == QNBDeviceImageWriterII;
}

} // namespace

bool CanActOn(const QNBDocument& document, bool hostMade, QNBScriptCommand& command)
{
    if (QNBDocumentScripting::FailedAsSwitchedOff(document, command))
        return false;
    if (!hostMade)
        command.failWithKey(TEXT_KEY("ASDeviceNotMadeErr"));
    return hostMade;
}

std::optional<QString> preparePath(const QString& path, QNBScriptCommand& command)
{
    QString prepared = ExpandTilde(path);
    if (!QFileInfo(QFileInfo(prepared).absolutePath()).isDir()) {
        command.failWithKey(TEXT_KEY("ASPrintInvalidPath"));
        return std::nullopt;
    }
    if (QFileInfo(prepared).suffix().compare("pdf", Qt::CaseInsensitive) != 0)
        prepared += ".pdf";
    return prepared;
}

const char* ClassName(int deviceType)
{
    switch (deviceType) {
    case QNBDeviceSimplePrinter: return "QNBSimplePrinterAS";
    case QNBDeviceDiskII:
    case QNBDeviceHardDisk: return "QNBDriveAS";
    case QNBDeviceCassette: return "QNBCassetteRecorderAS";
    case QNBDeviceEpsonFX80:
    case QNBDeviceImageWriterII: return "QNBMatrixPrinterAS";
    default: return "QNBDeviceAS";
    }
}

bool IsDrive(const DeviceRef& device) { return !device.fixed && std::string(ClassName(device.deviceType)) == "QNBDriveAS"; }

bool IsCassetteRecorder(const DeviceRef& device) { return device.fixed && device.deviceType == QNBDeviceCassette; }

QStringList Keys(const DeviceRef& device)
{
    QStringList keys{"name", "devicetype", "active"};
    if (IsDrive(device))
        keys << "diskImage";
    else if (IsCassetteRecorder(device))
        keys << "tapeFile";
    else if (device.deviceType == QNBDeviceSimplePrinter)
        keys << "printerFile" << "online";
    else if (IsMatrixPrinter(device))
        keys << "autoLF" << "paperLength" << "online";
    return keys;
}

QStringList SettableKeys(const DeviceRef& device)
{
    if (device.deviceType == QNBDeviceSimplePrinter)
        return {"online"};
    if (IsMatrixPrinter(device))
        return {"autoLF", "paperLength", "online"};
    return {};
}

QStringList Commands(const DeviceRef& device)
{
    QStringList commands{"eject"};
    if (IsMatrixPrinter(device))
        commands << "formFeed" << "lineFeed" << "tearOff";
    return commands;
}

std::optional<QVariant> Get(QNBDocument& document, const DeviceRef& device, const QString& key)
{
    if (!Keys(device).contains(key))
        return std::nullopt;
    if (key == "name")
        return QString::fromStdString(device.name);
    if (key == "devicetype")
        return FourCharText(FourCharCode("DT00") + uint32_t(device.deviceType));
    if (key == "diskImage") {
        int kind = 0;
        if (device.deviceType == QNBDeviceDiskII) {
            QNBDiskDrive* drive = HostAs<QNBDiskDrive>(document, device);
            const std::string location = drive ? drive->GetDisketteLocation(kind) : std::string();
            return QString::fromStdString(kind == 0 ? std::string() : location);
        }
        if (device.deviceType == QNBDeviceHardDisk) {
            QNBHardDisk* hardDisk = HostAs<QNBHardDisk>(document, device);
            const std::string location = hardDisk ? hardDisk->GetVolumeLocation(kind) : std::string();
            return QString::fromStdString(kind == 0 ? std::string() : location);
        }
        return QVariant();
    }
    if (key == "tapeFile") {
        QNBTapeDrive* tape = TapeDrive(document);
        const std::optional<std::string> file = tape ? tape->TapeFile() : std::nullopt;
        return QString::fromStdString(file.value_or(std::string()));
    }
    if (key == "active") {
        if (device.deviceType == QNBDeviceDiskII) {
            QNBDiskDrive* drive = HostAs<QNBDiskDrive>(document, device);
            return drive && drive->IsMotorOn();
        }
        if (device.deviceType == QNBDeviceHardDisk) {
            QNBHardDisk* hardDisk = HostAs<QNBHardDisk>(document, device);
            return hardDisk && hardDisk->IsLightOn();
        }
        if (IsCassetteRecorder(device)) {
            QNBTapeDrive* tape = TapeDrive(document);
            return tape && (tape->IsRecording() || tape->IsPlaying());
        }
        if (device.deviceType == QNBDeviceSimplePrinter || IsMatrixPrinter(device)) {
            QNBPrinter* printer = HostAs<QNBPrinter>(document, device);
            return printer && printer->IsActive();
        }
        return false;
    }
    if (key == "printerFile") {
        QNBPrinter* printer = HostAs<QNBPrinter>(document, device);
        return QString::fromStdString(printer ? printer->GetName() : std::string());
    }
    if (key == "online") {
        QNBPrinter* printer = HostAs<QNBPrinter>(document, device);
        return printer && printer->IsOnline();
    }
    if (key == "autoLF") {
        QNBMatrixPrinter* printer = HostAs<QNBMatrixPrinter>(document, device);
        return printer && printer->GetAutoLF();
    }
    if (key == "paperLength") {
        QNBMatrixPrinter* printer = HostAs<QNBMatrixPrinter>(document, device);
        return printer ? printer->GetPageLength() : 0;
    }
    return std::nullopt;
}

bool Set(QNBDocument& document, const DeviceRef& device, const QString& key, const QVariant& value,
         QNBScriptCommand& command)
{
    const bool matrix = IsMatrixPrinter(device);
    if (key == "online" && (matrix || device.deviceType == QNBDeviceSimplePrinter)) {
        const std::optional<bool> online = ScriptBool(value);
        if (!online)
            command.failWrongKindOfValue();
        else if (QNBPrinter* printer = HostAs<QNBPrinter>(document, device); CanActOn(document, printer, command))
            printer->SetOnline(*online);
        return true;
    }
    if (key == "autoLF" && matrix) {
        const std::optional<bool> autoLF = ScriptBool(value);
        if (!autoLF)
            command.failWrongKindOfValue();
        else if (QNBMatrixPrinter* printer = HostAs<QNBMatrixPrinter>(document, device);
                 CanActOn(document, printer, command))
            printer->SetAutoLF(*autoLF);
        return true;
    }
    if (key == "paperLength" && matrix) {
        const std::optional<int64_t> inches = ScriptInteger(value);
        if (!inches || *inches < 2 || *inches > 14) {
            command.failWithKey(TEXT_KEY("ASInvalidPaperSizeErr"));
            return true;
        }
        if (QNBMatrixPrinter* printer = HostAs<QNBMatrixPrinter>(document, device);
            CanActOn(document, printer, command)) {
            printer->SetPageLength(int(*inches));
            QNBSlotDeviceConfig& entry = document.configuration()->SlotDevice(device.slot, device.connection);
            QNBDeviceOptions options = entry.GetOptions() ? *entry.GetOptions() : QNBDeviceOptions();
            printer->AdjustConfig(options);
            entry.SetOptions(std::make_shared<const QNBDeviceOptions>(std::move(options)));
        }
        return true;
    }
    return false;
}

bool Perform(QNBDocument& document, const DeviceRef& device, const QString& name, QNBScriptCommand& command)
{
    if (name == "eject") {
        if (!IsDrive(device) && !IsCassetteRecorder(device)) {
            command.failWithKey(TEXT_KEY("ASDeviceCannotEjectErr"));
            return true;
        }
        try {
            if (device.deviceType == QNBDeviceDiskII) {
                QNBDiskDrive* drive = HostAs<QNBDiskDrive>(document, device);
                if (CanActOn(document, drive, command) && drive->HasDiskette())
                    drive->EjectDiskette(false);
            } else if (device.deviceType == QNBDeviceHardDisk) {
                // As in the window: a hard disk whose changes cannot be saved stays in its
                // drive, and the script hears what failed and why.
                QNBHardDisk* hardDisk = HostAs<QNBHardDisk>(document, device);
                if (CanActOn(document, hardDisk, command) && hardDisk->HasVolume()) {
                    const std::vector<QNBWriteBackFailure> failures = hardDisk->WriteBackVolume();
                    if (failures.empty())
                        hardDisk->EjectVolume();
                    else
                        command.failWithText(QNBHardDisk::FailuresText(failures));
                }
            } else {
                // A recording that failed goes too, and the script hears what the window
                // says of it.
                QNBTapeDrive* tape = TapeDrive(document);
                if (CanActOn(document, tape, command) && tape->IsTapeLoaded())
                    if (const auto failure = tape->RemoveCassette())
                        command.failWithText(QNBTapeDrive::IncompleteText(*failure));
            }
        } catch (const KXException& error) {
            command.failWithException(error);
        }
        return true;
    }
    if (!IsMatrixPrinter(device) || (name != "formFeed" && name != "lineFeed" && name != "tearOff"))
        return false;
    // The tear-off's file is looked at first: what the script wrote, before the machine.
    std::optional<QString> saveAs;
    if (name == "tearOff" && command.hasArgument("SavePrintAs")) {
        const std::optional<QString> path = ScriptString(command.argument("SavePrintAs"));
        if (!path) {
            command.failWithKey(TEXT_KEY("ASTearOffWrongParamErr"));
            return true;
        }
        saveAs = preparePath(*path, command);
        if (!saveAs)
            return true;
    }
    QNBMatrixPrinter* printer = HostAs<QNBMatrixPrinter>(document, device);
    if (!CanActOn(document, printer, command))
        return true;
    if (name == "formFeed") {
        printer->FormFeed();
    } else if (name == "lineFeed") {
        printer->LineFeed();
    } else if (!saveAs) {
        printer->TearOffPaper();
    } else if (std::string why; !printer->SavePaperAs(saveAs->toStdString(), why)) {
        // Blank paper is refused as the window refuses it, before any file is chosen.
        if (!printer->HasPrint())
            command.failWithKey(TEXT_KEY("PrintOutputNothingToSave"));
        else
            command.failWithText(QNBPrintOutputController::SaveFailedText(saveAs->toStdString(), why));
    }
    return true;
}

} // namespace QNBDeviceAS
