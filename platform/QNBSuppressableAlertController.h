#pragma once

#include <string>

// Alerts the user may silence: for the rest of the run (the caller asks for that) or for
// good (the never-again box, kept in the user defaults as true under the suppression
// key "SuppressMsg_<alert code>"). Main thread only; the window itself is the installed
// alert presenter's (Alerts.h).
class QNBSuppressableAlertController {
public:
    // Shows the text of the message key unless the alert is suppressed.
    static void showSuppressableAlert(const std::string& messageKey, const std::string& alertCode,
                                      bool onlyOncePerSession);
    static std::string SuppressionKey(const std::string& alertCode);

    // The suppression keys silenced until the application quits.
    static bool isMessageSuppressed(const std::string& suppressionKey);
    static void addSuppressedMessage(const std::string& suppressionKey);
};
