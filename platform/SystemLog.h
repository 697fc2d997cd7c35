#pragma once

#include <functional>
#include <string>

// One line at error level to the system log (syslog, with the program's own identity and
// facility). A program may also watch the lines, a test to see that a failure was
// reported; the observer is called on the thread that logs.
void SystemLog(const std::string& line);

using SystemLogObserver = std::function<void(const std::string& line)>;

// Installs observer (an empty one removes it) and returns the one it replaces.
SystemLogObserver SetSystemLogObserver(SystemLogObserver observer);
