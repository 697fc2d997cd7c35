#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "libs/serial/PortwellExport.h"

// What a port is set to when it opens; callers change what they need afterwards.
extern "C" {
PORTWELL_EXPORT extern const int32_t cDefaultBaudrate;
PORTWELL_EXPORT extern const int32_t cDefaultNumDatabits;
PORTWELL_EXPORT extern const uint8_t cDefaultMinBytesToRead;
PORTWELL_EXPORT extern const uint8_t cDefaultReadTimeout; // tenths of a second (VTIME)
}

// Parity values of KXSerialPort::setParity and getParity.
constexpr uint32_t cKXSerialNoParity = 0;
constexpr uint32_t cKXSerialEvenParity = 1;
constexpr uint32_t cKXSerialOddParity = 2;

// The modem-line calls return this when the device has no modem lines at all (a
// pseudo-terminal, for one): the caller treats it as "no lines", the port still works.
constexpr int cKXSerialNoModemLines = ENOTTY;

// Input modem lines, each flag 0 or 1.
struct KXSerialLinesIn {
    uint8_t CTS;
    uint8_t DCD;
    uint8_t DSR;
    uint8_t RI;
};

// Output modem lines, each flag 0 or 1.
struct KXSerialLinesOut {
    uint8_t RTS;
    uint8_t DTR;
};

using _KXSerialLinesIn = KXSerialLinesIn;
using _KXSerialLinesOut = KXSerialLinesOut;

// A serial device's properties, taken when it is enumerated. The keys below are the
// ones the library itself uses; a device may carry more, for reports only.
using KXSerialDeviceProperties = std::map<std::string, std::string>;

inline constexpr const char* kKXSerialBaseNameKey = "IOTTYBaseName";
inline constexpr const char* kKXSerialSuffixKey = "IOTTYSuffix";
inline constexpr const char* kKXSerialCalloutDeviceKey = "IOCalloutDevice";
inline constexpr const char* kKXSerialTypeKey = "IOSerialBSDClientType";
inline constexpr const char* kKXSerialModemTypeValue = "IOModemSerialStream";
inline constexpr const char* kKXSerialRS232TypeValue = "IORS232SerialStream";
inline constexpr const char* kKXSerialAnyTypeValue = "IOSerialStream";

// The serial type of the enumeration calls; any other value is a programming error.
enum KXSerialType : int {
    cKXSerialModemType = 0, // modems (USB CDC-ACM devices on Linux)
    cKXSerialRS232Type = 1, // every other serial port
    cKXSerialAnyType = 2,
};
