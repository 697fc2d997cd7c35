#pragma once

#include <QString>
#include <QVariant>

#include <optional>

#include "app/scripting/QNBDocumentScripting.h"

class QNBDocument;
class QNBScriptCommand;

// The device objects of a machine (disk and hard-disk drives, the cassette recorder,
// printers, serial connections) as thin views on the document's configuration entries
// and the host devices attached to them. A device is named (QNBDocumentScripting::
// orderedDevices) and looked up again for every request, so that no object outlives a
// configuration change. Errors go to the command. Main thread only.
namespace QNBDeviceAS {

// The device class a device type gives ("QNBDriveAS" ...).
const char* ClassName(int deviceType);
bool IsDrive(const QNBDocumentScripting::DeviceRef& device);
bool IsCassetteRecorder(const QNBDocumentScripting::DeviceRef& device);

// "name", "devicetype", "active" for all; "diskImage" for drives; "tapeFile" for the
// cassette recorder; "printerFile" and "online" for the text printer; "autoLF",
// "paperLength" and "online" for matrix printers. None for a key the device lacks.
std::optional<QVariant> Get(QNBDocument& document, const QNBDocumentScripting::DeviceRef& device,
                            const QString& key);
// False for a key the device cannot set.
bool Set(QNBDocument& document, const QNBDocumentScripting::DeviceRef& device, const QString& key,
         const QVariant& value, QNBScriptCommand& command);
// The keys the device answers, and those of them Set takes.
QStringList Keys(const QNBDocumentScripting::DeviceRef& device);
QStringList SettableKeys(const QNBDocumentScripting::DeviceRef& device);
// The commands Perform knows for the device.
QStringList Commands(const QNBDocumentScripting::DeviceRef& device);

// Whether a command may act on a device: its machine runs and the device's host object was
// made as the machine started. When not, the command fails with why.
bool CanActOn(const QNBDocument& document, bool hostMade, QNBScriptCommand& command);

// "eject" for every device; "formFeed", "lineFeed", "tearOff" for matrix printers. False
// for a command the device does not know.
bool Perform(QNBDocument& document, const QNBDocumentScripting::DeviceRef& device, const QString& name,
             QNBScriptCommand& command);

// The PDF path of a torn-off paper: "~" expanded, its folder must exist, ".pdf" added
// unless it ends so (in any case).
std::optional<QString> preparePath(const QString& path, QNBScriptCommand& command);

} // namespace QNBDeviceAS
