#include "platform/SystemLog.h"

#include <mutex>

#include <syslog.h>

namespace {

// Never destroyed: a diskette released while the program ends still logs.
std::mutex& ObserverMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

SystemLogObserver& Observer()
{
    static auto* observer = new SystemLogObserver;
    return *observer;
}

}  // namespace

void SystemLog(const std::string& line)
{
    ::syslog(LOG_ERR, "%s", line.c_str());
    std::lock_guard lock(ObserverMutex());
    if (Observer())
        Observer()(line);
}

SystemLogObserver SetSystemLogObserver(SystemLogObserver observer)
{
    std::lock_guard lock(ObserverMutex());
    std::swap(Observer(), observer);
    return observer;
}
