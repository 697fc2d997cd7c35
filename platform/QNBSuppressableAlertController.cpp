#include "platform/QNBSuppressableAlertController.h"

#include <mutex>
#include <set>

#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"

namespace {

std::mutex gRunMutex;
std::set<std::string> gSuppressedForRun;

} // namespace

std::string QNBSuppressableAlertController::SuppressionKey(const std::string& alertCode)
{
    return "SuppressMsg_" + alertCode;
}

bool QNBSuppressableAlertController::isMessageSuppressed(const std::string& suppressionKey)
{
    std::lock_guard lock(gRunMutex);
    return gSuppressedForRun.count(suppressionKey) != 0;
}

void QNBSuppressableAlertController::addSuppressedMessage(const std::string& suppressionKey)
{
    std::lock_guard lock(gRunMutex);
    gSuppressedForRun.insert(suppressionKey);
}

void QNBSuppressableAlertController::showSuppressableAlert(const std::string& messageKey,
                                                           const std::string& alertCode, bool onlyOncePerSession)
{
    const std::string key = SuppressionKey(alertCode);
    UserDefaults& defaults = UserDefaults::Standard();
    // Nobody would read it now; it stays due for the person's next turn.
    if (isMessageSuppressed(key) || defaults.boolForKey(key) || AlertsAnsweredAtOnce::InForce())
        return;
    const bool neverAgain = AlertPresenters::Current().RunSuppressableAlert(LocalizedText(messageKey));
    if (onlyOncePerSession)
        addSuppressedMessage(key);
    if (neverAgain)
        defaults.setBool(key, true);
}
