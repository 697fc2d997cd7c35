#include "libs/gamecontroller/linux/KXEvdevUsages.h"

#include <linux/input-event-codes.h>

#include "libs/gamecontroller/KXHIDElementTypes.h"

namespace {

constexpr uint32_t kGenericDesktop = 0x01;
constexpr uint32_t kButton = 0x09;
constexpr uint32_t kConsumer = 0x0C;

struct Row {
    uint16_t type;
    uint16_t code;
    KXEvdevUsage usage;
};

// One row per code that hid-input produces from a Generic Desktop or Consumer usage.
// Sticks and hats centre themselves; throttle, rudder and wheel stay where they are put.
constexpr Row kSingleCodes[] = {
    {EV_ABS, ABS_X, {kGenericDesktop, 0x30, KXHIDElementTypeMisc, true}},
    {EV_ABS, ABS_Y, {kGenericDesktop, 0x31, KXHIDElementTypeMisc, true}},
    {EV_ABS, ABS_Z, {kGenericDesktop, 0x32, KXHIDElementTypeMisc, true}},
    {EV_ABS, ABS_RX, {kGenericDesktop, 0x33, KXHIDElementTypeMisc, true}},
    {EV_ABS, ABS_RY, {kGenericDesktop, 0x34, KXHIDElementTypeMisc, true}},
    {EV_ABS, ABS_RZ, {kGenericDesktop, 0x35, KXHIDElementTypeMisc, true}},
    {EV_ABS, ABS_THROTTLE, {kGenericDesktop, 0x36, KXHIDElementTypeMisc, false}}, // Slider
    {EV_ABS, ABS_RUDDER, {kGenericDesktop, 0x37, KXHIDElementTypeMisc, false}},   // Dial
    {EV_ABS, ABS_WHEEL, {kGenericDesktop, 0x38, KXHIDElementTypeMisc, false}},    // Wheel
    {EV_ABS, ABS_HAT0X, {kGenericDesktop, 0x39, KXHIDElementTypeMisc, true}},     // Hat switch
    {EV_ABS, ABS_HAT0Y, {kGenericDesktop, 0x39, KXHIDElementTypeMisc, true}},
    {EV_KEY, BTN_DPAD_UP, {kGenericDesktop, 0x90, KXHIDElementTypeButton, false}},
    {EV_KEY, BTN_DPAD_DOWN, {kGenericDesktop, 0x91, KXHIDElementTypeButton, false}},
    {EV_KEY, BTN_DPAD_RIGHT, {kGenericDesktop, 0x92, KXHIDElementTypeButton, false}},
    {EV_KEY, BTN_DPAD_LEFT, {kGenericDesktop, 0x93, KXHIDElementTypeButton, false}},
    {EV_KEY, KEY_HOMEPAGE, {kConsumer, 0x223, KXHIDElementTypeButton, false}}, // AC Home
};

// Button page usages: hid-input puts buttons 1..16 of a joystick at BTN_JOYSTICK, of a
// game pad at BTN_GAMEPAD, and buttons 17 and up of either at BTN_TRIGGER_HAPPY.
struct ButtonRange {
    uint16_t first;
    uint16_t last;
    uint32_t firstUsage;
};
constexpr ButtonRange kButtonRanges[] = {
    {BTN_JOYSTICK, BTN_JOYSTICK + 15, 1},
    {BTN_GAMEPAD, BTN_GAMEPAD + 15, 1},
    {BTN_TRIGGER_HAPPY, BTN_TRIGGER_HAPPY40, 17},
};

} // namespace

std::optional<KXEvdevUsage> KXEvdevUsageFor(uint16_t type, uint16_t code)
{
    for (const Row& row : kSingleCodes)
        if (row.type == type && row.code == code)
            return row.usage;
    if (type == EV_KEY) {
        for (const ButtonRange& range : kButtonRanges)
            if (code >= range.first && code <= range.last)
                return KXEvdevUsage{kButton, range.firstUsage + (code - range.first), KXHIDElementTypeButton, false};
    }
    return std::nullopt;
}
