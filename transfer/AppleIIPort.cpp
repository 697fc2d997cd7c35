#include "transfer/AppleIIPort.h"

#include <cerrno>

#include "libs/serial/KXSerialPort.h"

int PortNotConfiguredError()
{
    return ENXIO;
}

int OpenAppleIIPort(const std::string& name, uint32_t baudrate, std::shared_ptr<KXSerialPort>& port)
{
    port = name.empty() ? nullptr : KXSerialPort::portForDeviceWithName(name);
    if (!port)
        return PortNotConfiguredError();
    if (int error = port->open())
        return error;
    int error = port->setBaudrate(baudrate);
    if (!error)
        error = port->setNumDatabits(8);
    if (!error)
        error = port->setNumStopbits(1);
    if (!error)
        error = port->setParity(cKXSerialNoParity);
    if (!error)
        error = port->setHardwareFlowControl(false);
    if (!error)
        error = port->setSoftwareFlowControl(false);
    if (error)
        port->close();
    return error;
}

int WriteAll(KXSerialPort& port, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        uint64_t count = length;
        const int error = port.serialWrite(bytes, &count);
        if (error == EINTR)
            continue;
        if (error)
            return error;
        bytes += count;
        length -= static_cast<size_t>(count);
    }
    return 0;
}
