#pragma once

// Inside the machine document: what its host devices hold of it, and helpers that the
// device and media files share.

#include <memory>
#include <optional>
#include <string>

#include "app/configuration/QNBConfiguration.h"
#include "app/printers/IPrinterDocument.h"
#include "app/printers/QNBSerialImplementer.h"
#include "app/printers/QNBSerialPortButton.h"
#include "platform/ComputerLock.h"

class AIIComputer;
class QNBDocument;
class QNBHDImage;

// The printers and serial connections see the document through this; they hold it weakly
// with the document's own count, so it is gone for them as soon as the document is. The
// drives share the machine lock made here for the current computer.
class QNBDocumentDeviceLinks final : public IPrinterDocument,
                                     public IQNBSerialDocument,
                                     public IQNBSerialPortButtonDocument {
public:
    explicit QNBDocumentDeviceLinks(QNBDocument& document);

    QWidget* mainWindow() override;
    std::optional<PrinterConnection> FindSlotDeviceByImplementer(const IAIIPrinter* printer) override;
    // Settings changed in a printer's output window: the configuration takes them, and the
    // document has unsaved changes.
    void SetSlotDeviceOptions(const IAIIPrinter* printer, const QNBDeviceOptions& options) override;
    void onSerialError(const std::string& text, int slot) override;
    QWidget* alertWindow() override;
    // The serial-port button's menu: the next machine built starts with the line forced.
    void setSerialLineOption(int slot, const std::string& key, bool value) override;

    IMachineLock& machineLock(AIIComputer& computer);

private:
    QNBDocument& mDocument;
    std::unique_ptr<ComputerLock> mLock;
    const AIIComputer* mLockedComputer = nullptr;
};

inline bool ValidDrive(int slot, int connection)
{
    return slot >= 0 && slot < AIIPrefs::kSlotCount && connection >= 0 && connection < QNBConfiguration::kConnectionCount;
}

// The host device of (slot, connection) when it is of that drive kind, else null.
template <typename Drive>
Drive* DriveAt(const QNBConfiguration* configuration, int slot, int connection)
{
    if (!configuration || !ValidDrive(slot, connection))
        return nullptr;
    return dynamic_cast<Drive*>(configuration->SlotDevice(slot, connection).GetImplementer());
}

// The configuration entry's option that names the folder a ProDOS volume shows.
inline constexpr const char* kFixedVolumeKey = "FixededVolume";

// A critical alert that shows the text as it stands, over the window of the machine it is
// about (AlertRequest::window).
void CriticalAlert(QWidget* window, const std::string& text);

// The text of a hard-disk image's error code ("HDErr%02d").
std::string HardDiskErrorText(int code);

// A new blank hard-disk image of that many blocks, open and locked; none when it cannot be
// made, with the alert's text, which names the file and the reason, in whyNot.
std::unique_ptr<QNBHDImage> CreateBlankHardDisk(const std::string& path, uint64_t blocks, std::string& whyNot);
