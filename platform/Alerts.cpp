#include "platform/Alerts.h"

#include <QtGlobal>

#include <atomic>

#include "platform/LocalizedStrings.h"

namespace {

class LoggingAlertPresenter : public IAlertPresenter {
public:
    bool RunAlert(const AlertRequest& request) override
    {
        qWarning("Quenby alert: %s%s%s", request.title.value_or("").c_str(),
                 request.title && request.text ? " " : "", request.text.value_or("").c_str());
        return !request.secondButton;
    }
    bool RunSuppressableAlert(const std::string& message) override
    {
        qWarning("Quenby alert: %s", message.c_str());
        return false;
    }
};

std::atomic<IAlertPresenter*> gInstalledPresenter{nullptr};
// The thread's own: alerts belong to the main thread, and only what runs there under one
// is answered by it.
thread_local AlertsAnsweredAtOnce* gAnsweredAtOnce = nullptr;

} // namespace

IAlertPresenter& AlertPresenters::Current()
{
    if (IAlertPresenter* installed = gInstalledPresenter.load())
        return *installed;
    static LoggingAlertPresenter presenter;
    return presenter;
}

void AlertPresenters::Install(IAlertPresenter* presenter) { gInstalledPresenter.store(presenter); }

bool RunAlert(const std::optional<std::string>& title, const std::optional<std::string>& text,
              const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
              AlertStyle style)
{
    return RunAlert(nullptr, title, text, firstButton, secondButton, style);
}

bool RunAlert(QWidget* window, const std::optional<std::string>& title, const std::optional<std::string>& text,
              const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
              AlertStyle style)
{
    AlertRequest request;
    request.window = window;
    request.title = title;
    request.text = text;
    request.firstButton = firstButton ? *firstButton : LocalizedText("OKButtonText");
    request.secondButton = secondButton;
    request.style = style;
    return RunAlert(request);
}

bool RunAlert(const AlertRequest& request)
{
    if (const AlertsAnsweredAtOnce* atOnce = AlertsAnsweredAtOnce::InForce())
        return atOnce->Answer(request) == AlertButton::First;
    return AlertPresenters::Current().RunAlert(request);
}

AlertButton RunAlertChoosing(const AlertRequest& request)
{
    if (const AlertsAnsweredAtOnce* atOnce = AlertsAnsweredAtOnce::InForce())
        return atOnce->Answer(request);
    return AlertPresenters::Current().RunAlertChoosing(request);
}

AlertsAnsweredAtOnce::AlertsAnsweredAtOnce(std::function<void(const AlertRequest& alert)> met)
    : mMet(std::move(met)), mOuter(gAnsweredAtOnce)
{
    gAnsweredAtOnce = this;
}

AlertsAnsweredAtOnce::~AlertsAnsweredAtOnce() { gAnsweredAtOnce = mOuter; }

AlertsAnsweredAtOnce* AlertsAnsweredAtOnce::InForce() { return gAnsweredAtOnce; }

AlertButton AlertsAnsweredAtOnce::Answer(const AlertRequest& alert) const
{
    if (mMet)
        mMet(alert);
    return alert.secondButton ? AlertButton::Second : AlertButton::First;
}
