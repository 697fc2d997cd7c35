#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/serial/KXSerialDefinitions.h"
#include "libs/serial/KXSerialPortWrapper.h"
#include "libs/serial/PortwellExport.h"

class KXSerialPort;

// The process's one view of the host's serial devices and the registry of the port
// objects that exist, open or not, by device name.
class PORTWELL_EXPORT KXSerialPortManager {
public:
    // Made on first use and never destroyed: ports may outlive every static object.
    static KXSerialPortManager& sharedKXSerialPortManager();

    KXSerialPortManager(const KXSerialPortManager&) = delete;
    KXSerialPortManager& operator=(const KXSerialPortManager&) = delete;

    // One property record per device of the type, in enumeration order; nothing when
    // the system could not be asked (logged).
    std::optional<std::vector<KXSerialDeviceProperties>> getAllPropertiesForSerialType(int type);
    std::optional<std::vector<std::string>> getDeviceNamesForSerialType(int type);
    // The first device of any type whose name equals `name` exactly.
    std::optional<KXSerialDeviceProperties> getPropertiesForDeviceWithName(const std::string& name);
    // Writes every device's properties to the system log.
    void reportAll();

    // The live port registered under the name, or null.
    std::shared_ptr<KXSerialPort> findPortWithName(const std::string& name);
    // Enters the port under the name. A live port under the same name is a programming
    // error; an entry whose port is gone (being destroyed right now) is replaced.
    void registerPort(const std::shared_ptr<KXSerialPort>& port, const std::string& name);
    // Removes the port's own entry, if there is one.
    void deregisterPort(const KXSerialPort* port);

private:
    KXSerialPortManager() = default;

    std::mutex mLock; // guards mPortRegistry
    std::map<std::string, KXSerialPortWrapper> mPortRegistry;
};
