#include "platform/MainThreadAlerter.h"

#include "platform/Alerts.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"

void QNBMainThreadAlerter::runAlertWithMessage(const std::string& messageKey)
{
    MainThreadExecutors::Current().Post(
        [messageKey] { RunCriticalAlert(std::nullopt, LocalizedFormat(messageKey), std::nullopt, std::nullopt); });
}

void QNBAlertOnMainThread::showCriticalAlert(const std::string& text, std::weak_ptr<IMachineDocument> about)
{
    showCriticalAlert(text, [about = std::move(about)] { return AlertWindowOf(about); });
}

void QNBAlertOnMainThread::showCriticalAlert(const std::string& text, std::function<QWidget*()> window)
{
    const auto show = [text, window = std::move(window)] {
        RunCriticalAlert(window ? window() : nullptr, std::nullopt, "%@", std::nullopt, std::nullopt, text);
    };
    IMainThreadExecutor& executor = MainThreadExecutors::Current();
    if (executor.IsMainThread()) {
        show();
        return;
    }
    executor.Post(show);
}
