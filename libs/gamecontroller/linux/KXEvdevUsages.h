#pragma once

#include <cstdint>
#include <optional>

// The HID usage behind an evdev key or axis: the kernel's HID input mapping
// (drivers/hid/hid-input.c) read backwards, so a device read through evdev describes
// itself as it would over HID.
struct KXEvdevUsage {
    uint32_t usagePage;
    uint32_t usage;
    int32_t elementType;     // a KXHIDElementType value
    bool hasPreferredState;  // returns to rest by itself
};

// The usage of an EV_KEY or EV_ABS code; absent for codes the library does not describe.
std::optional<KXEvdevUsage> KXEvdevUsageFor(uint16_t type, uint16_t code);

// The element cookie of an evdev event code.
constexpr uint32_t KXEvdevCookie(uint16_t type, uint16_t code)
{
    return (static_cast<uint32_t>(type) << 16) | code;
}
