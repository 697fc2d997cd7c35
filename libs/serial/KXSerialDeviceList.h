#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/serial/KXSerialDefinitions.h"
#include "libs/serial/PortwellExport.h"

// Finding the host's serial devices on Linux: every tty with a real parent device (a
// UART, a USB adapter, a modem), through libudev, or through sysfs where no udev context
// can be made, then the devices named in PORTWELL_EXTRA_DEVICES (a colon-separated list
// of paths; it lets tests offer pseudo-terminals as ports). Exported for the library's
// tests only; not part of the interface.
namespace portwell {

using DeviceList = std::vector<KXSerialDeviceProperties>;

// All serial devices, of every type, in enumeration order; nothing when the system could
// not be asked (the failure is logged).
PORTWELL_EXPORT std::optional<DeviceList> ListSerialDevices();

enum class ScanStatus { Done, NoUdev, Failed };
// Appends the devices udev knows. NoUdev: no udev context, nothing logged; Failed: the
// failure is logged.
PORTWELL_EXPORT ScanStatus ListDevicesWithUdev(DeviceList& out);
// Appends the devices of a sysfs tty class folder ("/sys/class/tty"), whose device nodes
// are in devDir ("/dev"), sorted by name. False, logged, when the folder cannot be read.
PORTWELL_EXPORT bool ListDevicesInSysfs(const std::string& classDir, const std::string& devDir,
                                        DeviceList& out);
// Appends the character devices of a colon-separated list of paths whose names are not
// listed yet. A path under /dev/ is named by the rest of it ("pts/3"), any other by its
// file name.
PORTWELL_EXPORT void AppendExtraDevices(const char* list, DeviceList& out);

// The properties of a device of this kernel name and node: the name split into base name
// and numeric suffix, the node as callout device, ttyACM devices as modems.
PORTWELL_EXPORT KXSerialDeviceProperties MakeDeviceProperties(const std::string& name,
                                                              const std::string& path);

// True for a legacy UART slot that the kernel reserves but that has no chip behind it:
// its port type is unknown. typeAttribute is the sysfs "type" of the tty when it has
// one; otherwise a "serial8250" or "serial" driver's port is asked with TIOCGSERIAL.
PORTWELL_EXPORT bool IsPhantomLegacyPort(const std::optional<std::string>& typeAttribute,
                                         const std::string& driver, const std::string& devPath);

} // namespace portwell
