// The setting and modem-line mappings, checked against the termios and TIOCM
// constants of the C library, field by field.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include "libs/serial/KXSerialTermios.h"

using namespace portwell;

namespace {

termios Filled()
{
    // Every bit set, so that a setter that clears more than its own field shows.
    termios options{};
    options.c_iflag = ~tcflag_t{0};
    options.c_oflag = ~tcflag_t{0};
    options.c_cflag = ~tcflag_t{0};
    options.c_lflag = ~tcflag_t{0};
    return options;
}

// Each size is set from an empty and from a full c_cflag: the first shows that its bits are set,
// the second that the old size is cleared. On Linux CSIZE is 0x30 and CS7 is 0x20, so a setter
// that only ORed would leave 0x30 for 7 bits and fail.
TEST(KXSerialTermios, DataBitsFillTheSizeFieldOnly)
{
    const struct {
        uint32_t bits;
        tcflag_t size;
    } cases[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};
    for (const auto& c : cases) {
        for (termios options : {termios{}, Filled()}) {
            const tcflag_t others = options.c_cflag & ~CSIZE;
            SetDataBits(options, c.bits);
            EXPECT_EQ(options.c_cflag & CSIZE, c.size) << c.bits;
            EXPECT_EQ(options.c_cflag & ~CSIZE, others) << c.bits;
            EXPECT_EQ(DataBits(options), static_cast<int32_t>(c.bits));
        }
    }
}

TEST(KXSerialTermios, ParityAndStopBits)
{
    // Even parity is PARENB with PARODD clear, so from the full start the setter has to clear
    // PARODD too; if it stayed, the result would be odd parity.
    const struct {
        uint32_t parity;
        tcflag_t flags;
    } parities[] = {{cKXSerialNoParity, 0}, {cKXSerialEvenParity, PARENB}, {cKXSerialOddParity, PARENB | PARODD}};
    for (const auto& c : parities) {
        for (termios options : {termios{}, Filled()}) {
            const tcflag_t others = options.c_cflag & ~(PARENB | PARODD);
            SetParity(options, c.parity);
            EXPECT_EQ(options.c_cflag & (PARENB | PARODD), c.flags) << c.parity;
            EXPECT_EQ(options.c_cflag & ~(PARENB | PARODD), others);
            EXPECT_EQ(Parity(options), static_cast<int32_t>(c.parity));
        }
    }
    // PARODD alone means nothing while parity is off.
    termios oddOnly{};
    oddOnly.c_cflag = PARODD;
    EXPECT_EQ(Parity(oddOnly), static_cast<int32_t>(cKXSerialNoParity));

    // One stop bit is CSTOPB clear, two is CSTOPB set; from the full start, 1 has to clear the
    // flag and 2 has to leave it.
    for (uint32_t bits : {1u, 2u}) {
        termios options = Filled();
        SetStopBits(options, bits);
        EXPECT_EQ((options.c_cflag & CSTOPB) != 0, bits == 2);
        EXPECT_EQ(StopBits(options), static_cast<int32_t>(bits));
    }
}

TEST(KXSerialTermios, FlowControlFlags)
{
    // Both fields start at zero, so comparing a whole field also shows a stray flag set beside the
    // expected one.
    termios options{};
    SetHardwareFlow(options, true);
    EXPECT_EQ(options.c_cflag, CRTSCTS);
    EXPECT_EQ(HardwareFlow(options), 1);
    SetHardwareFlow(options, false);
    EXPECT_EQ(options.c_cflag, 0u);
    EXPECT_EQ(HardwareFlow(options), 0);

    SetSoftwareFlow(options, true);
    EXPECT_EQ(options.c_iflag, static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(SoftwareFlow(options), 1);
    options.c_iflag = IXON; // only one of the pair: not a setting this library makes
    EXPECT_EQ(SoftwareFlow(options), -1);
    // The other half of the pair alone is mixed too. ICRNL shares the field and has to survive the
    // switch-off below.
    options.c_iflag = IXOFF | ICRNL;
    EXPECT_EQ(SoftwareFlow(options), -1);
    SetSoftwareFlow(options, false);
    EXPECT_EQ(options.c_iflag, static_cast<tcflag_t>(ICRNL));
    EXPECT_EQ(SoftwareFlow(options), 0);
}

TEST(KXSerialTermios, RatesMapToTheirSpeedCodes)
{
    // Speed codes are constants of their own, not the rates as numbers, so the pairs are checked
    // in both directions.
    const struct {
        uint32_t rate;
        speed_t code;
    } cases[] = {{50, B50}, {300, B300}, {1200, B1200}, {9600, B9600}, {19200, B19200},
                 {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {4000000, B4000000}};
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedCodeForRate(c.rate), c.code) << c.rate;
        EXPECT_EQ(RateForSpeedCode(c.code), static_cast<int32_t>(c.rate)) << c.rate;
    }
    // There is no rounding to a near rate: 9601 has no code although 9600 has one, and 4000001 is
    // one past the highest rate in the table above.
    for (uint32_t rate : {1u, 9601u, 31250u, 4000001u})
        EXPECT_FALSE(SpeedCodeForRate(rate).has_value()) << rate;
    EXPECT_EQ(RateForSpeedCode(static_cast<speed_t>(0010000)), -1); // BOTHER, asm/termbits.h
}

TEST(KXSerialTermios, RawModeKeepsTheReceiverOnAndIgnoresCarrier)
{
    termios options{};
    options.c_lflag = ICANON | ECHO | ISIG;
    options.c_oflag = OPOST;
    // PARENB and CS7 are there to be undone, as raw mode means 8 bits without parity; CRTSCTS and
    // CSTOPB are there to be kept.
    options.c_cflag = PARENB | CS7 | CRTSCTS | CSTOPB;
    MakeRaw(options);
    EXPECT_EQ(options.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(options.c_oflag & OPOST, 0u);
    EXPECT_EQ(options.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    // Neither flag was set at the start, so MakeRaw itself has to add them. Without CREAD nothing
    // is received, and without CLOCAL a plain open may block until carrier comes up.
    EXPECT_EQ(options.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    // The settings made before raw mode stay.
    EXPECT_EQ(options.c_cflag & (CRTSCTS | CSTOPB), static_cast<tcflag_t>(CRTSCTS | CSTOPB));
}

TEST(KXSerialTermios, InputLinesFromModemBits)
{
    // A line has to read as 1 or 0, not as the masked bit: on Linux TIOCM_CAR is 0x40, yet DCD has
    // to be 1.
    const struct {
        int bits;
        KXSerialLinesIn lines;
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {TIOCM_CTS, {1, 0, 0, 0}},
        {TIOCM_CAR, {0, 1, 0, 0}},
        {TIOCM_DSR, {0, 0, 1, 0}},
        {TIOCM_RNG, {0, 0, 0, 1}},
        // Output lines and the rest say nothing about the input lines.
        {TIOCM_RTS | TIOCM_DTR | TIOCM_LE | TIOCM_ST | TIOCM_SR, {0, 0, 0, 0}},
        {~0, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const KXSerialLinesIn lines = LinesInFromModemBits(c.bits);
        EXPECT_EQ(lines.CTS, c.lines.CTS) << std::hex << c.bits;
        EXPECT_EQ(lines.DCD, c.lines.DCD) << std::hex << c.bits;
        EXPECT_EQ(lines.DSR, c.lines.DSR) << std::hex << c.bits;
        EXPECT_EQ(lines.RI, c.lines.RI) << std::hex << c.bits;
    }
    const KXSerialLinesOut out = LinesOutFromModemBits(TIOCM_DTR | TIOCM_CTS);
    EXPECT_EQ(out.RTS, 0);
    EXPECT_EQ(out.DTR, 1);
}

TEST(KXSerialTermios, SettingOutputLinesLeavesEveryOtherBit)
{
    const int others = TIOCM_LE | TIOCM_ST | TIOCM_SR | TIOCM_CTS | TIOCM_CAR | TIOCM_RNG | TIOCM_DSR;
    // Lines are given as RTS, then DTR. In the first case DTR is up and {1, 0} has to raise RTS
    // and drop DTR in one call, while the bits in others pass through.
    const struct {
        int before;
        KXSerialLinesOut lines;
        int after;
    } cases[] = {
        {others | TIOCM_DTR, {1, 0}, others | TIOCM_RTS},
        {others | TIOCM_RTS, {0, 1}, others | TIOCM_DTR},
        {TIOCM_RTS | TIOCM_DTR, {0, 0}, 0},
        {TIOCM_ST, {1, 1}, TIOCM_ST | TIOCM_RTS | TIOCM_DTR},
        {0, {7, 9}, TIOCM_RTS | TIOCM_DTR}, // any non-zero flag is set
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModemBitsWithLinesOut(c.before, c.lines), c.after) << std::hex << c.before;
}

} // namespace
