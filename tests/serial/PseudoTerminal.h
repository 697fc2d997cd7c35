#pragma once

#include <chrono>
#include <string>

#include <termios.h>

namespace quenby::test {

// A pseudo-terminal pair standing in for a serial device: the library opens the slave
// as a port (offered through PORTWELL_EXTRA_DEVICES), the test plays the far end on the
// master. The slave's settings are read and written through the master.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return mPath; } // "/dev/pts/N"
    std::string name() const { return mPath.substr(5); } // the port's name, "pts/N"
    int master() const { return mMaster; }

    termios slaveOptions() const;
    void setSlaveOptions(const termios& options) const;

    void send(const std::string& bytes) const;
    // What arrives from the slave within `wait` (until `count` bytes are there).
    std::string receive(size_t count, std::chrono::milliseconds wait) const;

    // The far end goes away: the slave is hung up.
    void closeMaster();

private:
    int mMaster = -1;
    std::string mPath;
};

// Offers the given paths as serial devices for as long as it lives.
class ScopedExtraDevices {
public:
    explicit ScopedExtraDevices(const std::string& paths);
    ~ScopedExtraDevices();
};

} // namespace quenby::test
