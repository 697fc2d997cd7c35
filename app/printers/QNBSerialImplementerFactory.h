#pragma once

#include <memory>
#include <string>

#include "app/printers/QNBSerialImplementer.h"
#include "platform/archive/KXPlistValue.h"

class KXException;

// The options of a configuration's device entry: text keys to property-list values.
using QNBDeviceOptions = KXPlistValue::Dictionary;

// The one place that turns a slot's serial settings into a connection. The settings are
// the options of the slot's first device entry:
//   "CfgSerialPortName"  empty or absent: nothing attached; "file://…": the URL of the
//                        named pipes' folder; else the name of a host serial device
//   "CfgSerialForceCTSOn", "CfgSerialForceDCDOn", "CfgSerialForceDSROn",
//   "CfgSerialSyncSend"  the line options (a missing one is false)
//   "QNBConfSavedAsModernSerialPort"  present in entries of the current format
class QNBSerialImplementerFactory {
public:
    // A new connection holding one reference (the caller's). entry: the options of the
    // slot's first device entry (empty ones for an entry without options), or null for a
    // machine without a configuration. Throws KXException:
    // ("QNBSerialImplementerFactory", 1) the name is no usable file URL, (…, 2) something
    // other than a folder is at its path, (…, 3) the folder cannot be made or is not
    // private (another user's, or writable by others); ("QNBSerialPort", 1-4).
    static QNBSerialImplementer* CreateSerialImplementer(const std::weak_ptr<IQNBSerialDocument>& document,
                                                         const QNBDeviceOptions* entry, int slot);
    static QNBSerialImplementer* CreateSerialStream(const std::weak_ptr<IQNBSerialDocument>& document,
                                                    const QNBDeviceOptions& entry, int slot);
    static QNBSerialImplementer* CreateSerialPort(const std::weak_ptr<IQNBSerialDocument>& document,
                                                  const QNBDeviceOptions& entry, int slot);
    // Also for a running connection whose other settings changed.
    static void ApplyLineOptions(const QNBDeviceOptions& entry, QNBSerialImplementer* connection);

    // An option as a flag (a boolean, or a number other than 0; false when missing) and
    // as a text (empty when missing or no text).
    static bool BoolOption(const QNBDeviceOptions& entry, const std::string& key);
    static std::string TextOption(const QNBDeviceOptions& entry, const std::string& key);

    // The alert text for a failed set-up: "QNBSerialPort" texts name the configured
    // device and the slot; the factory's own follow "QNBSerialImplementerFactoryIDText".
    static std::string ErrorText(const KXException& error, const std::string& configuredName, int slot);
};
