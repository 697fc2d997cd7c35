#include "media/WriteBackLog.h"

#include "platform/SystemLog.h"

#include <cstring>

void LogFailedWriteBack(const std::string& text)
{
    SystemLog(text);
}

void LogRefusedWriteBack(const std::string& file, int hostError)
{
    // Write-backs run on the main thread, a state's writer and an emergency end alike.
    char buffer[256];
    LogFailedWriteBack("The changes to \u201C" + file + "\u201D could not be saved (" +
                       strerror_r(hostError, buffer, sizeof buffer) + ").");
}
