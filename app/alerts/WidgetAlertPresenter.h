#pragma once

#include "platform/Alerts.h"

class QWidget;

// Alerts as Qt windows: a QMessageBox for RunAlert, the SuppressableAlert window for the
// suppressable alert. An alert about a window (AlertRequest::window) is that window's
// child: the window comes to the front, and the alert opens over it with the title of the
// machine window it belongs to. Main thread only.
class WidgetAlertPresenter : public IAlertPresenter {
public:
    bool RunAlert(const AlertRequest& request) override;
    AlertButton RunAlertChoosing(const AlertRequest& request) override;
    bool RunSuppressableAlert(const std::string& message) override;
};

// Brings the window a question or an alert is about to the front (out of the dock, when
// minimized), so that what opens over it is seen where it belongs.
void BringWindowForward(QWidget* window);
