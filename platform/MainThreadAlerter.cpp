#include "platform/MainThreadAlerter.h"

#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"

void QNBMainThreadAlerter::runAlertWithMessage(const std::string& messageKey)
{
    MainThreadExecutors::Current().Post(
        [messageKey] { RunCriticalAlert(std::nullopt, LocalizedFormat(messageKey), std::nullopt, std::nullopt); });
}

void QNBAlertOnMainThread::showCriticalAlert(const std::string& text)
{
    IMainThreadExecutor& executor = MainThreadExecutors::Current();
    if (executor.IsMainThread()) {
        RunCriticalAlert(std::nullopt, "%@", std::nullopt, std::nullopt, text);
        return;
    }
    executor.Post([text] { RunCriticalAlert(std::nullopt, "%@", std::nullopt, std::nullopt, text); });
}
