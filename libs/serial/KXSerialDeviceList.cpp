/*
 * Lists the host's serial ports by asking udev, or by reading sysfs when no udev context can be
 * made, and then adds the paths from an environment variable. Both scans skip ttys without a
 * parent device and legacy slots without a chip, and build their entries through the same helper,
 * so callers get the same base keys either way. The extra paths come last because they are checked
 * against the names already in the list.
 */
#include "libs/serial/KXSerialDeviceList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/serial/KXSerialLog.h"

namespace portwell {

namespace {

// Joins base name and suffix again before comparing, the reverse of the split in
// MakeDeviceProperties: "ttyUSB" and "0" match "ttyUSB0". A missing suffix counts as empty.
bool IsListed(const DeviceList& list, const std::string& name)
{
    return std::any_of(list.begin(), list.end(), [&](const KXSerialDeviceProperties& p) {
        auto base = p.find(kKXSerialBaseNameKey);
        auto suffix = p.find(kKXSerialSuffixKey);
        std::string listed = base == p.end() ? std::string() : base->second;
        if (suffix != p.end())
            listed += suffix->second;
        return listed == name;
    });
}

std::optional<std::string> ReadAttribute(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    // getline drops the newline that ends a sysfs value.
    std::string value;
    std::getline(file, value);
    return value;
}

// Gives the last component of a link's target, so a driver link ending in "/drivers/serial8250"
// yields "serial8250". Empty when the link is absent or unreadable, which the callers take as no
// driver.
std::string LinkTargetName(const std::string& link)
{
    char target[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string path(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One deleter type for the three udev handles; the overload is picked by pointer type, and each
// drops one reference.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

} // namespace

KXSerialDeviceProperties MakeDeviceProperties(const std::string& name, const std::string& path)
{
    // Walks back over the trailing digits, leaving the index where the suffix starts: 6 for
    // "ttyUSB12", which splits into "ttyUSB" and "12".
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    KXSerialDeviceProperties properties;
    // A name without trailing digits, or made of digits alone, stays whole and gets no suffix key,
    // so the base name is empty only for an empty name.
    if (digits == 0 || digits == name.size()) {
        properties[kKXSerialBaseNameKey] = name;
    } else {
        properties[kKXSerialBaseNameKey] = name.substr(0, digits);
        properties[kKXSerialSuffixKey] = name.substr(digits);
    }
    properties[kKXSerialCalloutDeviceKey] = path;
    // Names of extra devices may contain a folder, as "pts/3" does; only the last part decides the
    // type.
    const size_t slash = name.rfind('/');
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    // CDC-ACM is the USB class of modems; everything else is a plain serial line.
    properties[kKXSerialTypeKey] =
        leaf.rfind("ttyACM", 0) == 0 ? kKXSerialModemTypeValue : kKXSerialRS232TypeValue;
    return properties;
}

bool IsPhantomLegacyPort(const std::optional<std::string>& typeAttribute, const std::string& driver,
                         const std::string& devPath)
{
    // The 8250 driver registers its legacy slots (ttyS0-ttyS31) whether or not a UART
    // answers there; an empty slot has type PORT_UNKNOWN (linux/serial.h).
    if (typeAttribute)
        return std::atoi(typeAttribute->c_str()) == PORT_UNKNOWN;
    // Only these drivers are probed, so other devices are not opened during a scan.
    if (driver != "serial8250" && driver != "serial")
        return false;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = ::open(devPath.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A port that cannot be opened, for lack of permission for instance, counts as real and stays
    // listed.
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool phantom = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    ::close(fd);
    return phantom;
}

ScanStatus ListDevicesWithUdev(DeviceList& out)
{
    // The handles are released in reverse order of declaration, so the context goes last.
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    // Returned without logging, since ListSerialDevices answers this status with the sysfs scan.
    if (!context)
        return ScanStatus::NoUdev;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerator(udev_enumerate_new(context.get()));
    if (!enumerator || udev_enumerate_add_match_subsystem(enumerator.get(), "tty") < 0) {
        SystemLog("Portwell: IOServiceMatching returned a NULL dictionary.");
        return ScanStatus::Failed;
    }
    const int result = udev_enumerate_scan_devices(enumerator.get());
    if (result < 0) {
        SystemLog("Portwell: IOServiceGetMatchingServices returned %d", result);
        return ScanStatus::Failed;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerator.get()))
    {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and this lookup; it is skipped and the scan goes
        // on.
        if (!device)
            continue;
        // Consoles, virtual terminals and pseudo-terminals have no parent device.
        udev_device* parent = udev_device_get_parent(device.get()); // owned by device
        const char* name = udev_device_get_sysname(device.get());
        if (!parent || !name)
            continue;
        const char* node = udev_device_get_devnode(device.get());
        const std::string path = node ? node : "/dev/" + std::string(name);
        // The driver is bound to the parent, not to the tty itself. The string belongs to the
        // parent, so it stays valid only while device lives.
        const char* driver = udev_device_get_driver(parent);
        const char* type = udev_device_get_sysattr_value(device.get(), "type");
        if (IsPhantomLegacyPort(type ? std::optional<std::string>(type) : std::nullopt,
                                driver ? driver : "", path))
            continue;
        KXSerialDeviceProperties properties = MakeDeviceProperties(name, path);
        properties["SysfsPath"] = udev_device_get_syspath(device.get());
        if (driver)
            properties["Driver"] = driver;
        out.push_back(std::move(properties));
    }
    return ScanStatus::Done;
}

bool ListDevicesInSysfs(const std::string& classDir, const std::string& devDir, DeviceList& out)
{
    DIR* folder = ::opendir(classDir.c_str());
    if (!folder) {
        SystemLog("Portwell: IOServiceGetMatchingServices returned %d", errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(folder)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back(name);
    }
    ::closedir(folder);
    // readdir promises no order. The sort is by characters, so "ttyS10" comes before "ttyS2".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dir = classDir + "/" + name;
        struct stat info {};
        if (::stat((dir + "/device").c_str(), &info) != 0) // no parent device
            continue;
        const std::string driver = LinkTargetName(dir + "/device/driver");
        const std::string path = devDir + "/" + name;
        if (IsPhantomLegacyPort(ReadAttribute(dir + "/type"), driver, path))
            continue;
        KXSerialDeviceProperties properties = MakeDeviceProperties(name, path);
        char resolved[4096];
        // Class entries are usually links; the resolved path names the device's real place in
        // sysfs, with the unresolved one as fallback.
        properties["SysfsPath"] = ::realpath(dir.c_str(), resolved) ? resolved : dir;
        if (!driver.empty())
            properties["Driver"] = driver;
        out.push_back(std::move(properties));
    }
    return true;
}

void AppendExtraDevices(const char* list, DeviceList& out)
{
    if (!list)
        return;
    const std::string paths = list;
    size_t start = 0;
    // For "a:b" start goes 0, 2, 4 and the loop ends past size 3. Empty items, as in "a::b", are
    // skipped.
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        const std::string path = paths.substr(start, end - start);
        start = end + 1;
        if (path.empty())
            continue;
        struct stat info {};
        // stat follows links, so a link to a character device is accepted under the link's own
        // name.
        if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
            continue;
        std::string name;
        if (path.rfind("/dev/", 0) == 0) {
            name = path.substr(5);
        } else {
            const size_t slash = path.rfind('/');
            name = slash == std::string::npos ? path : path.substr(slash + 1);
        }
        // Entries added earlier in this loop count too, so a path given twice is listed once.
        if (name.empty() || IsListed(out, name))
            continue;
        out.push_back(MakeDeviceProperties(name, path));
    }
}

// An empty list means the system was asked and has no ports; no value means the scan failed, and
// then the extra devices are not added either.
std::optional<DeviceList> ListSerialDevices()
{
    DeviceList devices;
    switch (ListDevicesWithUdev(devices)) {
    case ScanStatus::Done:
        break;
    case ScanStatus::NoUdev:
        if (!ListDevicesInSysfs("/sys/class/tty", "/dev", devices))
            return std::nullopt;
        break;
    case ScanStatus::Failed:
        return std::nullopt;
    }
    AppendExtraDevices(std::getenv("PORTWELL_EXTRA_DEVICES"), devices);
    return devices;
}

} // namespace portwell
