#pragma once

#include <string>

// What the installer needs of its window. Every call comes on the main thread.
class InstallView {
public:
    virtual ~InstallView() = default;
    virtual void setButtonTitle(const std::string& title) = 0;
    virtual void setPopUpEnabled(bool enabled) = 0;
    // A determinate bar at 0-100.
    virtual void setProgress(double percent) = 0;
    // The bar turns indeterminate and stands still: the sending ended early.
    virtual void setProgressStopped() = 0;
    virtual void showCriticalAlert(const std::string& text) = 0;
};
