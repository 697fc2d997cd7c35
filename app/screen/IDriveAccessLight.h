#pragma once

#include "platform/NotificationCenter.h"

// A drive's access light among the devices drawer's buttons. The screen view counts the lit
// ones for its I/O dot: it looks for these among the devices view's children and follows
// the changes each posts.
class IDriveAccessLight {
public:
    // Posted on the main thread with the light (IDriveAccessLight*) as sender; userInfo
    // "Activity" is true when the light went on, false when it went off.
    static constexpr const char* kIOActivityNotification = "QNB_IOActivityNotification";
    static constexpr const char* kActivityKey = "Activity";

    virtual ~IDriveAccessLight() = default;
    virtual bool isAccessLightOn() const = 0;

    // Main thread: announces the light's change.
    void postIOActivity(bool on) const
    {
        NotificationCenter::Default().Post(kIOActivityNotification, static_cast<const IDriveAccessLight*>(this),
                                           {{kActivityKey, on}});
    }
};
