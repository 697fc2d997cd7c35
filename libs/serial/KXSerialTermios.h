#pragma once

#include <cstdint>
#include <optional>

#include <termios.h>

#include "libs/serial/KXSerialDefinitions.h"
#include "libs/serial/PortwellExport.h"

// How each port setting maps onto a termios record and each modem-line record onto the
// TIOCMGET bits. Kept apart from the port so that every mapping can be checked on its
// own: a pseudo-terminal, the only device a test has, forces 8 data bits and no parity.
// Exported for the library's tests only; not part of the interface.
namespace portwell {

// The speed code of a rate in bits per second, or nothing for a rate the terminal
// driver has no code for.
PORTWELL_EXPORT std::optional<speed_t> SpeedCodeForRate(uint32_t rate);
// The rate of a speed code, or -1 for a code without a fixed rate.
PORTWELL_EXPORT int32_t RateForSpeedCode(speed_t code);

// Each setter changes only its own bits (the CSIZE field is cleared first); each getter
// returns -1 when the bits hold no valid value.
PORTWELL_EXPORT void SetDataBits(termios& options, uint32_t bits); // 5-8
PORTWELL_EXPORT int32_t DataBits(const termios& options);
PORTWELL_EXPORT void SetStopBits(termios& options, uint32_t bits); // 1 or 2
PORTWELL_EXPORT int32_t StopBits(const termios& options);
PORTWELL_EXPORT void SetParity(termios& options, uint32_t parity); // cKXSerial...Parity
PORTWELL_EXPORT int32_t Parity(const termios& options);
PORTWELL_EXPORT void SetHardwareFlow(termios& options, bool on);
PORTWELL_EXPORT int32_t HardwareFlow(const termios& options);
PORTWELL_EXPORT void SetSoftwareFlow(termios& options, bool on);
PORTWELL_EXPORT int32_t SoftwareFlow(const termios& options);

// Raw mode as an open port uses it: no processing, receiver on, modem control lines
// ignored.
PORTWELL_EXPORT void MakeRaw(termios& options);

PORTWELL_EXPORT KXSerialLinesIn LinesInFromModemBits(int bits);
PORTWELL_EXPORT KXSerialLinesOut LinesOutFromModemBits(int bits);
// `bits` with RTS and DTR taken from `lines` and every other bit left alone.
PORTWELL_EXPORT int ModemBitsWithLinesOut(int bits, const KXSerialLinesOut& lines);

} // namespace portwell
