#include "libs/serial/KXSerialTermios2.h"

#include <cerrno>
#include <climits>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace portwell {

namespace {

// An asynchronous receiver samples each bit in its middle, so over a ten-bit frame the two
// ends' clocks may differ by about 5 %; 2 % leaves the far end its own share.
bool CloseEnough(speed_t held, uint32_t asked)
{
    const uint64_t difference = held > asked ? held - asked : asked - held;
    return difference * 50 <= asked;
}

} // namespace

int SetAnyRate(int fd, uint32_t rate)
{
    if (rate > uint32_t(INT32_MAX))
        return EINVAL;
    termios2 before{};
    if (::ioctl(fd, TCGETS2, &before) != 0)
        return errno;
    termios2 wanted = before;
    // An input code of 0 makes the input rate follow the output rate.
    wanted.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    wanted.c_cflag |= BOTHER;
    wanted.c_ispeed = rate;
    wanted.c_ospeed = rate;
    if (::ioctl(fd, TCSETS2, &wanted) != 0)
        return errno;
    termios2 held{};
    if (::ioctl(fd, TCGETS2, &held) != 0)
        return errno;
    if (!CloseEnough(held.c_ospeed, rate)) {
        ::ioctl(fd, TCSETS2, &before);
        return EINVAL;
    }
    return 0;
}

int32_t CurrentRate(int fd)
{
    termios2 options{};
    if (::ioctl(fd, TCGETS2, &options) != 0 || options.c_ospeed > uint32_t(INT32_MAX))
        return -1;
    return static_cast<int32_t>(options.c_ospeed);
}

} // namespace portwell
