#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class KXSerialPort;

// The error number for a port name that names no serial device (ENXIO, "device not
// configured" on the BSDs).
int PortNotConfiguredError();

// Opens the serial device of that name for the Apple II: the speed, 8 data bits, 1 stop
// bit, no parity, no flow control. Every setting is checked, because Linux refuses a speed
// it has no code for and the port would otherwise stay at its opening speed; on any
// failure the port is closed again. 0 or the error number.
int OpenAppleIIPort(const std::string& name, uint32_t baudrate, std::shared_ptr<KXSerialPort>& port);

// Writes all the bytes, continuing after partial writes. 0 or the error number.
int WriteAll(KXSerialPort& port, const uint8_t* bytes, size_t length);
