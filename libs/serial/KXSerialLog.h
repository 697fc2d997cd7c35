#pragma once

#include "libs/serial/PortwellExport.h"

namespace portwell {

// Writes one line to the system log (syslog, user facility, error level) and to standard
// error, as the library's few reported failures require. The format is printf's.
PORTWELL_EXPORT void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace portwell
