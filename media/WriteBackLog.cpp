#include "media/WriteBackLog.h"

#include "core/KXException.h"
#include "platform/SystemLog.h"

#include <cstring>

void LogFailedWriteBack(const std::string& where, const KXException& error, int hostError)
{
    if (hostError == 0) {
        SystemLog("Error in " + where + ", " + error.Describe());
        return;
    }
    // Write-backs run on the main thread, a state's writer and an emergency end alike.
    char buffer[256];
    const std::string text =
        std::string(error.GetText() ? error.GetText() : "") + ": " + strerror_r(hostError, buffer, sizeof buffer);
    const KXException withReason(error.GetContext() ? error.GetContext() : "", error.GetCode(), text);
    SystemLog("Error in " + where + ", " + withReason.Describe());
}
