#include "libs/serial/KXSerialPortManager.h"

#include <cassert>

#include "libs/serial/KXSerialDeviceList.h"
#include "libs/serial/KXSerialLog.h"
#include "libs/serial/KXSerialPort.h"

namespace {

std::string DescribeProperties(const KXSerialDeviceProperties& properties)
{
    std::string text = "{\n";
    for (const auto& [key, value] : properties)
        text += "    " + key + " = \"" + value + "\";\n";
    return text + "}";
}

} // namespace

KXSerialPortManager& KXSerialPortManager::sharedKXSerialPortManager()
{
    // Static initialisation is the class's lock: exactly one instance, made on first use.
    static KXSerialPortManager* const shared = new KXSerialPortManager();
    return *shared;
}

std::optional<std::vector<KXSerialDeviceProperties>>
KXSerialPortManager::getAllPropertiesForSerialType(int type)
{
    assert(type >= cKXSerialModemType && type <= cKXSerialAnyType && "serial type");
    if (type < cKXSerialModemType || type > cKXSerialAnyType)
        return std::nullopt;
    std::optional<portwell::DeviceList> devices = portwell::ListSerialDevices();
    if (!devices)
        return std::nullopt;
    if (type == cKXSerialAnyType)
        return devices;
    const std::string wanted = type == cKXSerialModemType ? kKXSerialModemTypeValue
                                                          : kKXSerialRS232TypeValue;
    std::vector<KXSerialDeviceProperties> matching;
    for (KXSerialDeviceProperties& device : *devices)
        if (device[kKXSerialTypeKey] == wanted)
            matching.push_back(std::move(device));
    return matching;
}

std::optional<std::vector<std::string>> KXSerialPortManager::getDeviceNamesForSerialType(int type)
{
    auto devices = getAllPropertiesForSerialType(type);
    if (!devices)
        return std::nullopt;
    std::vector<std::string> names;
    for (const KXSerialDeviceProperties& device : *devices) {
        std::optional<std::string> name = KXSerialPort::nameFromDeviceProperties(device);
        assert(name && "lDeviceName");
        if (name)
            names.push_back(*name);
    }
    return names;
}

std::optional<KXSerialDeviceProperties>
KXSerialPortManager::getPropertiesForDeviceWithName(const std::string& name)
{
    auto devices = getAllPropertiesForSerialType(cKXSerialAnyType);
    if (!devices)
        return std::nullopt;
    for (KXSerialDeviceProperties& device : *devices)
        if (KXSerialPort::nameFromDeviceProperties(device) == name)
            return std::move(device);
    return std::nullopt;
}

void KXSerialPortManager::reportAll()
{
    auto devices = getAllPropertiesForSerialType(cKXSerialAnyType);
    if (!devices)
        return;
    for (const KXSerialDeviceProperties& device : *devices)
        portwell::SystemLog("%s", DescribeProperties(device).c_str());
}

std::shared_ptr<KXSerialPort> KXSerialPortManager::findPortWithName(const std::string& name)
{
    std::shared_ptr<KXSerialPort> port;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto entry = mPortRegistry.find(name);
        if (entry != mPortRegistry.end())
            port = entry->second.port();
    }
    // Released, if at all, outside the lock: a port's destructor deregisters it.
    return port;
}

void KXSerialPortManager::registerPort(const std::shared_ptr<KXSerialPort>& port,
                                       const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto entry = mPortRegistry.find(name);
    if (entry == mPortRegistry.end()) {
        mPortRegistry.emplace(name, KXSerialPortWrapper(port));
        return;
    }
    // isGone, not port(): taking a reference here could make this lock's holder the
    // port's last owner, and its destructor needs the lock.
    assert(entry->second.isGone() && "[self.portRegistry objectForKey : aDeviceName] == nil");
    entry->second = KXSerialPortWrapper(port);
}

void KXSerialPortManager::deregisterPort(const KXSerialPort* port)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto entry = mPortRegistry.find(port->getDeviceName());
    if (entry != mPortRegistry.end() && entry->second.holds(port))
        mPortRegistry.erase(entry);
}
