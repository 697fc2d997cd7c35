#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

#include "platform/Alerts.h"

class QNBScriptCommand;

// What a script's command meets while its handler runs: no alert waits for the user
// then, or the script's reply would wait with it. Each alert is answered at once with the
// choice that changes nothing (a question is refused: what it asks is not done), and its
// words are the command's error. An alert that only tells (one button) still shows for
// the person once the reply has gone, over its window if that window is still there. Made
// on the main thread around one handler; the reply goes between failIfItMetAny and the end.
class QNBScriptCommandAlerts {
public:
    QNBScriptCommandAlerts();
    // The alerts that only tell show for the person, after what runs now (the reply).
    ~QNBScriptCommandAlerts();
    QNBScriptCommandAlerts(const QNBScriptCommandAlerts&) = delete;
    QNBScriptCommandAlerts& operator=(const QNBScriptCommandAlerts&) = delete;

    // The command fails with the words of the alerts it met, each as the alert says them,
    // unless it failed already with words of its own, which say more. Nothing when it met
    // none.
    void failIfItMetAny(QNBScriptCommand& command) const;

private:
    struct Met {
        AlertRequest alert;
        QPointer<QWidget> window;
    };
    std::vector<Met> mMet;
    AlertsAnsweredAtOnce mAnswered;
};
