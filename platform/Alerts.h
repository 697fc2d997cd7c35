#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/TextFormat.h"

class QWidget;

// Modal alerts with a formatted text. They run on the main thread only; other threads
// hand their alerts over with QNBMainThreadAlerter or QNBAlertOnMainThread
// (MainThreadAlerter.h), which never wait for the user.

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

struct AlertRequest {
    std::optional<std::string> title; // the alert's message text
    std::optional<std::string> text;  // its informative text
    std::string firstButton;
    std::optional<std::string> secondButton;
    // A choice besides the first: the second stays the one that changes nothing.
    std::optional<std::string> thirdButton;
    AlertStyle style = AlertStyle::Warning;
    // What each button does, shown when the pointer rests on it.
    std::optional<std::string> firstButtonToolTip;
    std::optional<std::string> secondButtonToolTip;
    // The window the alert is about (a machine's, or a window of that machine): it comes to
    // the front first, and the alert shows over it with the machine window's title, so that
    // the user sees which machine it is about. Null: an alert of the whole application, in the middle
    // of the screen. A window that goes while the alert is up ends the alert with the
    // second button, the choice that changes nothing.
    QWidget* window = nullptr;
};

enum class AlertButton { First, Second, Third };

// Puts alerts on the screen: the application installs its windows, tests a recording
// presenter (RecordingAlertPresenter.h). Without one, alerts are written to the log and
// answered with the only button, or with the second, the choice that changes nothing.
class IAlertPresenter {
public:
    virtual ~IAlertPresenter() = default;
    // Runs the alert modally; true when the user chose the first button.
    virtual bool RunAlert(const AlertRequest& request) = 0;
    // Runs an alert that may have a third button; the button the user chose. A presenter
    // that knows only two answers gives the first or the second.
    virtual AlertButton RunAlertChoosing(const AlertRequest& request)
    {
        return RunAlert(request) ? AlertButton::First : AlertButton::Second;
    }
    // Runs the suppressable alert (an OK button and a never-again box) modally; true
    // when the box was on as the user pressed OK.
    virtual bool RunSuppressableAlert(const std::string& message) = 0;
};

class AlertPresenters {
public:
    static IAlertPresenter& Current();
    static void Install(IAlertPresenter* presenter);
};

// While one lives, no alert waits for a person: its caller is one whose answer must not wait
// (a script's command, whose reply holds the script). Each alert is handed to `met` as it
// comes and answered at once with the choice that changes nothing: the second button, or
// the only one. What becomes of it (the command's error, an alert shown for the person
// once the reply has gone) is the owner's. A suppressable alert, a reminder for a person
// at work in the window, is left out. It takes the alerts of its own thread (the main
// thread, where alerts run); the innermost one takes them.
class AlertsAnsweredAtOnce {
public:
    explicit AlertsAnsweredAtOnce(std::function<void(const AlertRequest& alert)> met);
    ~AlertsAnsweredAtOnce();
    AlertsAnsweredAtOnce(const AlertsAnsweredAtOnce&) = delete;
    AlertsAnsweredAtOnce& operator=(const AlertsAnsweredAtOnce&) = delete;

    // The one in force now, if any.
    static AlertsAnsweredAtOnce* InForce();
    // Takes the alert: the button that answers it.
    AlertButton Answer(const AlertRequest& alert) const;

private:
    std::function<void(const AlertRequest&)> mMet;
    AlertsAnsweredAtOnce* mOuter;
};

// The first button is titled with firstButton, or "OKButtonText"'s text when none is
// given; the second exists only when given. True when the user chose the first.
bool RunAlert(const std::optional<std::string>& title, const std::optional<std::string>& text,
              const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
              AlertStyle style);

// The whole request as it stands (button tool tips included); true when the user chose the
// first button.
bool RunAlert(const AlertRequest& request);
// The same with a third button; the button the user chose.
AlertButton RunAlertChoosing(const AlertRequest& request);

// The same alert about a window (AlertRequest::window): over it, the window brought forward.
bool RunAlert(QWidget* window, const std::optional<std::string>& title, const std::optional<std::string>& text,
              const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
              AlertStyle style);

// RunAlert with the text formatted from a literal or a text of the string table; a
// finished text from elsewhere is passed with the format "%@". Each also comes with the
// window the alert is about first: RunWarningAlert(window, title, format, ...).
template <typename... Arguments>
bool RunWarningAlert(const std::optional<std::string>& title, const FormatString& format,
                     const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
                     const Arguments&... arguments)
{
    return RunAlert(title, Format(format, arguments...), firstButton, secondButton, AlertStyle::Warning);
}

template <typename... Arguments>
bool RunInformationalAlert(const std::optional<std::string>& title, const FormatString& format,
                           const std::optional<std::string>& firstButton,
                           const std::optional<std::string>& secondButton, const Arguments&... arguments)
{
    return RunAlert(title, Format(format, arguments...), firstButton, secondButton, AlertStyle::Informational);
}

template <typename... Arguments>
bool RunCriticalAlert(const std::optional<std::string>& title, const FormatString& format,
                      const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
                      const Arguments&... arguments)
{
    return RunAlert(title, Format(format, arguments...), firstButton, secondButton, AlertStyle::Critical);
}

template <typename... Arguments>
bool RunWarningAlert(QWidget* window, const std::optional<std::string>& title, const FormatString& format,
                     const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
                     const Arguments&... arguments)
{
    return RunAlert(window, title, Format(format, arguments...), firstButton, secondButton, AlertStyle::Warning);
}

template <typename... Arguments>
bool RunInformationalAlert(QWidget* window, const std::optional<std::string>& title, const FormatString& format,
                           const std::optional<std::string>& firstButton,
                           const std::optional<std::string>& secondButton, const Arguments&... arguments)
{
    return RunAlert(window, title, Format(format, arguments...), firstButton, secondButton,
                    AlertStyle::Informational);
}

template <typename... Arguments>
bool RunCriticalAlert(QWidget* window, const std::optional<std::string>& title, const FormatString& format,
                      const std::optional<std::string>& firstButton, const std::optional<std::string>& secondButton,
                      const Arguments&... arguments)
{
    return RunAlert(window, title, Format(format, arguments...), firstButton, secondButton, AlertStyle::Critical);
}
