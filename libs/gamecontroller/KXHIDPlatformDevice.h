#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/gamecontroller/KXHIDPlatformElement.h"

// A device property as the platform gives it: absent, text, integer or floating-point.
using KXHIDPropertyValue = std::variant<std::monostate, std::string, int64_t, double>;

// One connected HID device as the platform layer presents it. Its address is the device
// handle the manager keys its devices by. Methods may be called from any thread.
class KXHIDPlatformDevice {
public:
    virtual ~KXHIDPlatformDevice() = default;

    // Property keys: "Product", "ProductID", "SerialNumber", "LocationID", "VendorID",
    // "VendorIDSource", "UniqueID", "PhysicalDeviceUniqueID", "PrimaryUsagePage",
    // "PrimaryUsage".
    virtual KXHIDPropertyValue property(std::string_view key) const = 0;

    // Every element, flat, collections and their contents alike; absent when the list
    // cannot be read.
    virtual std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> copyMatchingElements() const = 0;

    // The element's value as last received, without asking the device; absent on failure.
    virtual std::optional<int64_t> getValue(const KXHIDPlatformElement& element) const = 0;
};
