#pragma once

#include <memory>

#include "libs/serial/PortwellExport.h"

class KXSerialPort;

// The registry's entry for one port. It holds the port weakly, so that a port lives
// exactly as long as its users hold it, and remembers the port's address, so that a
// port being destroyed removes its own entry and never a newer port's.
class PORTWELL_EXPORT KXSerialPortWrapper {
public:
    explicit KXSerialPortWrapper(const std::shared_ptr<KXSerialPort>& port)
        : mPort(port), mAddress(port.get())
    {
    }

    // The port, or null once it is gone.
    std::shared_ptr<KXSerialPort> port() const { return mPort.lock(); }

    bool isGone() const { return mPort.expired(); }
    bool holds(const KXSerialPort* port) const { return mAddress == port; }

private:
    std::weak_ptr<KXSerialPort> mPort;
    const KXSerialPort* mAddress;
};
