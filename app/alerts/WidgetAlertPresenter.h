#pragma once

#include "platform/Alerts.h"

// Alerts as Qt windows: a QMessageBox for RunAlert, the SuppressableAlert window for the
// suppressable alert. Main thread only.
class WidgetAlertPresenter : public IAlertPresenter {
public:
    bool RunAlert(const AlertRequest& request) override;
    AlertButton RunAlertChoosing(const AlertRequest& request) override;
    bool RunSuppressableAlert(const std::string& message) override;
};
