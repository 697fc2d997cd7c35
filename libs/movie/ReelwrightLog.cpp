/*
 * Sends each line to syslog first, then to one process-wide observer whose slot a mutex guards.
 */
#include "libs/movie/ReelwrightLog.h"

#include <mutex>

#include <syslog.h>

namespace {

std::mutex& ObserverMutex()
{
    static std::mutex mutex;
    return mutex;
}

ReelwrightLogObserver& Observer()
{
    static ReelwrightLogObserver observer;
    return observer;
}

} // namespace

ReelwrightLogObserver ReelwrightSetLogObserver(ReelwrightLogObserver observer)
{
    std::lock_guard<std::mutex> lock(ObserverMutex());
    std::swap(Observer(), observer);
    return observer;
}

void ReelwrightLogLine(const std::string& line)
{
    ::syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
    std::lock_guard<std::mutex> lock(ObserverMutex());
    // The mutex is still held during this call, so the observer must not log or replace itself.
    if (Observer())
        Observer()(line);
}
