#pragma once

#include <functional>
#include <string>

// The library's failure lines go to the system log (syslog, facility user, level error).
// A process may also watch them, for instance to show them in its own log window; the
// observer is called on the thread that logs, so it must be quick and thread-safe.
using ReelwrightLogObserver = std::function<void(const std::string& line)>;

// Installs `observer` (an empty one removes it) and returns the one it replaces.
ReelwrightLogObserver ReelwrightSetLogObserver(ReelwrightLogObserver observer);

// Writes one line to the system log and to the observer.
void ReelwrightLogLine(const std::string& line);
