#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KXGCHIDManager;
class KXHIDDevice;
class KXHIDElement;

// Receiver of everything the HID manager reports, on the thread that set it up.
class KXGCHIDManagerDelegate {
public:
    virtual ~KXGCHIDManagerDelegate() = default;
    virtual void hidManagerDeviceConnected(KXGCHIDManager& manager, const std::shared_ptr<KXHIDDevice>& device) = 0;
    // device is null when the removed device was not among the connected ones.
    virtual void hidManagerDeviceDisconnected(KXGCHIDManager& manager,
                                              const std::shared_ptr<KXHIDDevice>& device) = 0;
    virtual void hidManagerHidError(KXGCHIDManager& manager, int32_t code) = 0;
    // A mapped element's value, 0..1, after reversal and two-state folding.
    virtual void hidManagerActionNewValue(KXGCHIDManager& manager, const std::string& action, double newValue) = 0;
    // The platform's integer value, untouched.
    virtual void hidManagerElementNewRawValue(KXGCHIDManager& manager, const std::shared_ptr<KXHIDElement>& element,
                                              int64_t newRawValue) = 0;
};
