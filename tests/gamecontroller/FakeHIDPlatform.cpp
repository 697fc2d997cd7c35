/*
 * Builds HID element descriptions and a ready-made game pad for tests that need no real hardware.
 * GamePad() fills in the identifying properties and adds its controls through add(), which uses
 * Element() for each description. The pad starts without current values, so reading one gives
 * nothing until the test sets it.
 */
#include "tests/gamecontroller/FakeHIDPlatform.h"

namespace joyvane::test {

std::shared_ptr<KXHIDPlatformElement> Element(uint32_t cookie, int32_t type, uint32_t page, uint32_t usage,
                                              int64_t min, int64_t max, bool preferred)
{
    auto element = std::make_shared<KXHIDPlatformElement>();
    element->cookie = cookie;
    element->type = type;
    element->usagePage = page;
    element->usage = usage;
    element->logicalMin = min;
    element->logicalMax = max;
    element->hasPreferredState = preferred;
    return element;
}

std::shared_ptr<KXHIDPlatformElement> FakePlatformDevice::add(uint32_t cookie, int32_t type, uint32_t page,
                                                              uint32_t usage, int64_t min, int64_t max, bool preferred)
{
    auto element = Element(cookie, type, page, usage, min, max, preferred);
    // The list and the caller share one object, so later changes to the returned description show
    // in the device. The list must be present, not nullopt.
    elements->push_back(element);
    return element;
}

std::shared_ptr<FakePlatformDevice> FakePlatformDevice::GamePad(int vendor, int product, int buttons)
{
    auto device = std::make_shared<FakePlatformDevice>();
    device->properties["VendorID"] = int64_t{vendor};
    device->properties["ProductID"] = int64_t{product};
    device->properties["PrimaryUsagePage"] = int64_t{1};
    device->properties["PrimaryUsage"] = int64_t{5};
    device->properties["LocationID"] = int64_t{0x14200000};
    device->add(10, KXHIDElementTypeMisc, 1, 0x30, -127, 127, true);
    device->add(11, KXHIDElementTypeMisc, 1, 0x31, -127, 127, true);
    device->add(12, KXHIDElementTypeMisc, 1, 0x32, -127, 127, true);
    device->add(13, KXHIDElementTypeMisc, 1, 0x35, -127, 127, true);
    // Usage i gets cookie 19 + i, so six buttons take 20 to 25.
    for (int i = 1; i <= buttons; ++i)
        device->add(19 + i, KXHIDElementTypeButton, 9, i, 0, 1);
    return device;
}

} // namespace joyvane::test
