// portwell-ls: prints one line per serial device the library finds, as
// "<name>\t<device path>\t<modem|rs232>", in enumeration order. Devices named in
// PORTWELL_EXTRA_DEVICES (colon-separated paths) are listed after the real ones.
// Exit status 0, 1 when the system could not be asked, 2 for a bad command line.
#include <cstdio>
#include <cstring>

#include "libs/serial/KXSerialPort.h"
#include "libs/serial/KXSerialPortManager.h"

int main(int argc, char** argv)
{
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--report") == 0) {
            report = true;
        } else {
            std::fprintf(stderr, "usage: %s [--report]\n"
                                 "  --report  also write every device's properties to the system log\n",
                         argv[0]);
            return 2;
        }
    }
    KXSerialPortManager& manager = KXSerialPortManager::sharedKXSerialPortManager();
    auto devices = manager.getAllPropertiesForSerialType(cKXSerialAnyType);
    if (!devices)
        return 1;
    for (const KXSerialDeviceProperties& device : *devices) {
        auto name = KXSerialPort::nameFromDeviceProperties(device);
        auto path = device.find(kKXSerialCalloutDeviceKey);
        auto type = device.find(kKXSerialTypeKey);
        const bool modem = type != device.end() && type->second == kKXSerialModemTypeValue;
        std::printf("%s\t%s\t%s\n", name.value_or("").c_str(),
                    path == device.end() ? "" : path->second.c_str(), modem ? "modem" : "rs232");
    }
    if (report)
        manager.reportAll();
    return 0;
}
