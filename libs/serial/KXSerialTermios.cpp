#include "libs/serial/KXSerialTermios.h"

#include <sys/ioctl.h>

namespace portwell {

namespace {

struct SpeedRow {
    uint32_t rate;
    speed_t code;
};

// The fixed rates of the Linux terminal driver (termbits.h); any other rate has no code.
constexpr SpeedRow kSpeeds[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};

} // namespace

std::optional<speed_t> SpeedCodeForRate(uint32_t rate)
{
    for (const SpeedRow& row : kSpeeds)
        if (row.rate == rate)
            return row.code;
    return std::nullopt;
}

int32_t RateForSpeedCode(speed_t code)
{
    for (const SpeedRow& row : kSpeeds)
        if (row.code == code)
            return static_cast<int32_t>(row.rate);
    return -1;
}

void SetDataBits(termios& options, uint32_t bits)
{
    tcflag_t size = CS8;
    switch (bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    default: size = CS8; break;
    }
    options.c_cflag = (options.c_cflag & ~CSIZE) | size;
}

int32_t DataBits(const termios& options)
{
    switch (options.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    case CS8: return 8;
    }
    return -1;
}

void SetStopBits(termios& options, uint32_t bits)
{
    if (bits == 2)
        options.c_cflag |= CSTOPB;
    else
        options.c_cflag &= ~CSTOPB;
}

int32_t StopBits(const termios& options)
{
    return (options.c_cflag & CSTOPB) ? 2 : 1;
}

void SetParity(termios& options, uint32_t parity)
{
    options.c_cflag &= ~(PARENB | PARODD);
    if (parity == cKXSerialEvenParity)
        options.c_cflag |= PARENB;
    else if (parity == cKXSerialOddParity)
        options.c_cflag |= PARENB | PARODD;
}

int32_t Parity(const termios& options)
{
    if (!(options.c_cflag & PARENB))
        return cKXSerialNoParity;
    return (options.c_cflag & PARODD) ? cKXSerialOddParity : cKXSerialEvenParity;
}

// Linux has one flag for CTS output and RTS input flow control together.
void SetHardwareFlow(termios& options, bool on)
{
    if (on)
        options.c_cflag |= CRTSCTS;
    else
        options.c_cflag &= ~CRTSCTS;
}

int32_t HardwareFlow(const termios& options)
{
    return (options.c_cflag & CRTSCTS) ? 1 : 0;
}

void SetSoftwareFlow(termios& options, bool on)
{
    if (on)
        options.c_iflag |= IXON | IXOFF;
    else
        options.c_iflag &= ~(IXON | IXOFF);
}

int32_t SoftwareFlow(const termios& options)
{
    const tcflag_t both = options.c_iflag & (IXON | IXOFF);
    if (both == (IXON | IXOFF))
        return 1;
    return both == 0 ? 0 : -1;
}

void MakeRaw(termios& options)
{
    ::cfmakeraw(&options);
    // cfmakeraw leaves the receiver as it was; CLOCAL stands in for the callout device
    // of other systems: neither open nor read waits for carrier.
    options.c_cflag |= CREAD | CLOCAL;
}

KXSerialLinesIn LinesInFromModemBits(int bits)
{
    return KXSerialLinesIn{
        .CTS = static_cast<uint8_t>((bits & TIOCM_CTS) ? 1 : 0),
        .DCD = static_cast<uint8_t>((bits & TIOCM_CAR) ? 1 : 0),
        .DSR = static_cast<uint8_t>((bits & TIOCM_DSR) ? 1 : 0),
        .RI = static_cast<uint8_t>((bits & TIOCM_RNG) ? 1 : 0),
    };
}

KXSerialLinesOut LinesOutFromModemBits(int bits)
{
    return KXSerialLinesOut{
        .RTS = static_cast<uint8_t>((bits & TIOCM_RTS) ? 1 : 0),
        .DTR = static_cast<uint8_t>((bits & TIOCM_DTR) ? 1 : 0),
    };
}

int ModemBitsWithLinesOut(int bits, const KXSerialLinesOut& lines)
{
    bits &= ~(TIOCM_RTS | TIOCM_DTR);
    if (lines.RTS)
        bits |= TIOCM_RTS;
    if (lines.DTR)
        bits |= TIOCM_DTR;
    return bits;
}

} // namespace portwell
