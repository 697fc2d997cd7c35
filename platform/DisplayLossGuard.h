#pragma once

#include <QtGlobal>

#include <chrono>

// When the display goes away (the X server ended, or the session without a signal), Qt's
// platform says so in a warning and calls exit(1) at once: the static objects would then be
// destroyed while the machines' threads still use them, and the disks' changes since their
// last write-back would be lost. While a guard lives, that warning ends the program as a
// termination signal does when the main thread cannot end it in order: the EmergencyEnd
// tasks run (the drives write back and let go of their disks) and the process ends with
// status 1, also when a task hangs (after the limit). Every other message goes on to the
// handler that was installed before.
class DisplayLossGuard {
public:
    explicit DisplayLossGuard(std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~DisplayLossGuard();
    DisplayLossGuard(const DisplayLossGuard&) = delete;
    DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;

    // Whether the message is the one Qt's platform gives just before it ends the program
    // for a lost display.
    static bool SaysTheDisplayWentAway(QtMsgType type, const QString& message);
};
