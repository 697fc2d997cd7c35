#pragma once

#include <chrono>

#include "libs/serial/PortwellExport.h"

// Closing a port waits for its pending output, but not for ever: tcdrain (and
// TCSAFLUSH) have no time limit, and a peer that holds CTS off, or a flow-controlled
// line that nobody reads, would keep the caller waiting for good. Exported for the
// library's tests only; not part of the interface.
namespace portwell {

// Waits while `fd`'s output queue (TIOCOUTQ) holds bytes, for as long as it keeps
// shrinking; gives up once it has not shrunk for `stallLimit`. True when the queue
// emptied (or the driver does not count it), false when the wait gave up.
PORTWELL_EXPORT bool DrainOutput(int fd, std::chrono::milliseconds stallLimit);

} // namespace portwell
