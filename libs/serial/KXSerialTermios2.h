#pragma once

#include <cstdint>

#include "libs/serial/PortwellExport.h"

// Bit rates that the terminal driver has no speed code for (the 6551's 1800, 3600 and
// 7200 baud among them) go through the kernel's termios2 record, whose BOTHER code takes
// the rate itself (TCGETS2 and TCSETS2, ioctl_tty(2); asm/termbits.h). Kept apart from
// KXSerialTermios because <asm/termbits.h> and glibc's <termios.h> define the same names
// and cannot meet in one file. Exported for the library's tests only; not part of the
// interface.
namespace portwell {

// Sets the input and output rate of the terminal `fd` to `rate` bits per second. Returns
// 0, or the errno of the request; EINVAL also for a rate beyond int32 and when the
// driver put another rate in place of the one asked (more than 2 % off, as drivers do
// with a rate their clock cannot reach): the earlier settings are then restored.
PORTWELL_EXPORT int SetAnyRate(int fd, uint32_t rate);
// The output rate the terminal `fd` runs at, or -1 when it cannot be read.
PORTWELL_EXPORT int32_t CurrentRate(int fd);

} // namespace portwell
