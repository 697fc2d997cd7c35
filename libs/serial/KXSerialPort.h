#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <termios.h>

#include "libs/serial/KXSerialDefinitions.h"
#include "libs/serial/PortwellExport.h"

// One host serial device: its open descriptor, terminal settings, modem lines and
// blocking reads and writes. Every int result is 0 or an errno value; nothing throws.
// Callers serialise their own use of a port, except that a reader thread may sit in a
// read while another thread writes or changes settings (the tty driver allows that).
// Every operation from getBaudrate to serialSendBreak needs an open port: calling one on
// a closed port is a programming error.
class PORTWELL_EXPORT KXSerialPort {
public:
    // The port object of that name, the existing one or a new, closed one; null (and
    // logged) when no serial device has that name. The only way to get a port.
    static std::shared_ptr<KXSerialPort> portForDeviceWithName(const std::string& name);
    // The base name followed by the suffix, if any; nothing without a base name.
    static std::optional<std::string> nameFromDeviceProperties(const KXSerialDeviceProperties& properties);

    // Closes the port, restoring the settings it found, and leaves the registry.
    ~KXSerialPort();
    KXSerialPort(const KXSerialPort&) = delete;
    KXSerialPort& operator=(const KXSerialPort&) = delete;

    // Opens the device exclusively at 9600 baud, 8N1, raw, with hardware flow control;
    // 0 at once when already open. A device held by anyone else gives EBUSY.
    int open();
    // Waits a little for pending output, discards what is left, restores the settings
    // found at open and closes. Nothing when closed.
    void close();

    const std::string& getDeviceName() const { return mDeviceName; }

    // Getters return -1 when the settings cannot be read.
    int32_t getBaudrate();
    // Any rate: one without a speed code goes through termios2; EINVAL when the driver
    // refuses it or runs another rate instead.
    int setBaudrate(uint32_t rate);
    int32_t getNumDatabits();
    int setNumDatabits(uint32_t bits);
    int32_t getNumStopbits();
    int setNumStopbits(uint32_t bits);
    int32_t getParity();
    int setParity(uint32_t parity);
    int32_t getHardwareFlowControl();
    int setHardwareFlowControl(bool on);
    int32_t getSoftwareFlowControl();
    int setSoftwareFlowControl(bool on);
    int setMinBytesToRead(uint8_t minBytes, uint8_t timeout);

    // cKXSerialNoModemLines (ENOTTY) when the device has no modem lines.
    int getInputLineState(KXSerialLinesIn* lines);
    int getOutputLineState(KXSerialLinesOut* lines);
    int setOutputLineState(const KXSerialLinesOut* lines);

    // One read of at most *count bytes; *count becomes the number read, 0 when the read
    // timed out. A hung-up device gives EIO, not an empty read.
    int serialRead(void* buffer, uint64_t* count);
    // One write of *count bytes; *count becomes the number written.
    int serialWrite(const void* bytes, uint64_t* count);
    int serialDrain();
    int serialFlushInput();
    int serialFlushOutput();
    int serialSendBreak();

    void incrementReaderCount();
    void decrementReaderCount();
    int32_t getReaderCount();

    // The two steps of opening.
    int setDefaultProperties();
    int setupInternalProperties();

private:
    friend class KXSerialReader; // polls the descriptor

    explicit KXSerialPort(KXSerialDeviceProperties properties);
    static std::shared_ptr<KXSerialPort> initWithName(const std::string& name);

    // Reads the settings, lets `change` alter them and writes them back at once.
    template <typename Change>
    int changeOptions(Change change);
    std::optional<termios> readOptions();

    const KXSerialDeviceProperties mDeviceProperties; // as enumerated, never refreshed
    int32_t mFileDesc = -1;
    termios mOriginalOptions{}; // as found at the last open
    int32_t mReaderCount = 0;
    const std::string mDeviceName;
    std::mutex mLock; // reader count and output lines
};
