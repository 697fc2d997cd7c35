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
    const auto show = [text, about = std::move(about)] {
        const std::shared_ptr<IMachineDocument> machine = about.lock();
        RunCriticalAlert(machine ? machine->alertWindow() : nullptr, std::nullopt, "%@", std::nullopt, std::nullopt,
                         text);
    };
    IMainThreadExecutor& executor = MainThreadExecutors::Current();
    if (executor.IsMainThread()) {
        show();
        return;
    }
    executor.Post(show);
}
