#include "media/WriteBackLog.h"

#include "core/KXException.h"
#include "platform/SystemLog.h"

void LogFailedWriteBack(const std::string& where, const KXException& error)
{
    SystemLog("Error in " + where + ", " + error.Describe());
}
