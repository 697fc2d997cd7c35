#pragma once

#include <functional>
#include <memory>
#include <string>

class IMachineDocument;
class QWidget;

// Alerts from threads that must never wait for the user (the processor thread, serial
// readers): the alert is handed to the main thread (MainThreadExecutors) and the caller
// goes on at once.

class QNBMainThreadAlerter {
public:
    // A critical alert with the text of the string table's key.
    void runAlertWithMessage(const std::string& messageKey);
};

class QNBAlertOnMainThread {
public:
    // A critical alert with the finished text: on the main thread it is shown before this
    // returns; from any other thread it is handed over. An alert about a machine shows over
    // its window (IMachineDocument::alertWindow), found when it shows; a machine gone by
    // then leaves it in the middle of the screen.
    void showCriticalAlert(const std::string& text, std::weak_ptr<IMachineDocument> about = {});
    // The same over the window that window() finds as the alert shows (a window of the
    // machine: a printer's); null, the machine being gone, leaves it in the middle.
    void showCriticalAlert(const std::string& text, std::function<QWidget*()> window);
};
