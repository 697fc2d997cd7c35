#pragma once

#include <cstdint>

// The Generic Desktop usage page and its primary usages that tell joysticks and game pads
// apart (HID Usage Tables 1.12, sections 3 and 4).
inline constexpr int64_t kHIDPageGenericDesktop = 0x01;
inline constexpr int64_t kHIDUsageJoystick = 0x04;
inline constexpr int64_t kHIDUsageGamePad = 0x05;
