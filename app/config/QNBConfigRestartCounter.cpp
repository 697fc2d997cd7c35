#include "app/config/QNBConfigRestartCounter.h"

#include "platform/LocalizedStrings.h"

std::string QNBConfigRestartCounter::warningText() const
{
    return restartNeeded() ? LocalizedText("RestartWarning") : std::string();
}

std::string QNBConfigRestartCounter::okButtonTitle() const
{
    return restartNeeded() ? LocalizedText("RestartButtonText") : LocalizedText("OKButtonText");
}
