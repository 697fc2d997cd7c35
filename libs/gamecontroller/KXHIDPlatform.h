#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/gamecontroller/KXHIDPlatformDevice.h"

// One integer value of one element, as the platform delivers it.
struct KXHIDPlatformValue {
    std::shared_ptr<KXHIDPlatformDevice> device;
    uint32_t cookie = 0;
    int64_t integerValue = 0;
};

// Receiver of the platform's callbacks. A non-zero result is a failure (a negative errno
// on Linux) and comes without a usable device or value. Called on the platform's own
// thread, or on the caller's for a platform without one.
class KXHIDPlatformClient {
public:
    virtual ~KXHIDPlatformClient() = default;
    virtual void deviceMatched(int32_t result, std::shared_ptr<KXHIDPlatformDevice> device) = 0;
    virtual void deviceRemoved(int32_t result, std::shared_ptr<KXHIDPlatformDevice> device) = 0;
    virtual void inputValue(int32_t result, KXHIDPlatformValue value) = 0;
};

// A device-matching criterion: a device whose primary usage is this one matches.
struct KXHIDDeviceMatch {
    uint32_t deviceUsagePage = 0;
    uint32_t deviceUsage = 0;
};

// The platform's HID manager: matches devices, reports their arrival and removal and
// delivers their values. Devices present at open are reported as matched.
class KXHIDPlatform {
public:
    virtual ~KXHIDPlatform() = default;
    virtual void setDeviceMatchingMultiple(std::vector<KXHIDDeviceMatch> criteria) = 0;
    // Starts delivery to client; 0 on success. The client must outlive close().
    virtual int32_t open(KXHIDPlatformClient& client) = 0;
    // Stops delivery; when it returns, the client is called no more.
    virtual void close() = 0;
};
