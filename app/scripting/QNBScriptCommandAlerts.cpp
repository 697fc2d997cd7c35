#include "app/scripting/QNBScriptCommandAlerts.h"

#include <QApplication>

#include <string>

#include "app/scripting/QNBScriptCommand.h"
#include "platform/MainThreadExecutor.h"

namespace {

// An alert's words as the person reads them: the title above the text.
std::string WordsOf(const AlertRequest& alert)
{
    if (alert.title && alert.text)
        return *alert.title + "\n\n" + *alert.text;
    return alert.title.value_or(alert.text.value_or(""));
}

} // namespace

QNBScriptCommandAlerts::QNBScriptCommandAlerts()
    : mAnswered([this](const AlertRequest& alert) { mMet.push_back({alert, alert.window}); })
{
}

QNBScriptCommandAlerts::~QNBScriptCommandAlerts()
{
    for (const Met& met : mMet) {
        // A question was answered for the script; shown now, its answer would do nothing.
        if (met.alert.secondButton || met.alert.thirdButton)
            continue;
        PostQueued(qApp, [alert = met.alert, window = met.window]() mutable {
            // A window closed meanwhile (gone, or hidden until it goes) leaves the alert in
            // the middle of the screen.
            alert.window = window && window->isVisible() ? window.data() : nullptr;
            RunAlert(alert);
        });
    }
}

void QNBScriptCommandAlerts::failIfItMetAny(QNBScriptCommand& command) const
{
    if (mMet.empty() || command.failed())
        return;
    std::string words;
    for (const Met& met : mMet)
        words += (words.empty() ? "" : "\n\n") + WordsOf(met.alert);
    command.failWithText(words);
}
