/*
 * Checks how Linux evdev devices come out as HID devices: the table from event codes to usages,
 * the elements, kind and identifiers derived from a description, and the reading of events. The
 * device tests declare capabilities on an EvdevPipe and then call open(); most wrap the result in
 * a KXHIDDevice. The reading test works on the opened device directly and wraps it only at the
 * end, to show that the values read have become its state.
 */
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libs/gamecontroller/KXHIDDevice.h"
#include "libs/gamecontroller/linux/KXEvdevDevice.h"
#include "libs/gamecontroller/linux/KXEvdevUsages.h"
#include "tests/gamecontroller/EvdevPipe.h"

using joyvane::test::EvdevPipe;

TEST(KXEvdevUsages, KeysAndAxesReadAsHIDUsages)
{
    struct Case {
        uint16_t type, code;
        uint32_t page, usage;
        bool preferred;
    };
    // The kernel's HID mapping backwards: Generic Desktop X..Rz, slider, dial, wheel, hat
    // and direction pad; Consumer AC Home; Button 1..16 from BTN_JOYSTICK or BTN_GAMEPAD,
    // 17 onwards from BTN_TRIGGER_HAPPY.
    const Case cases[] = {
        {EV_ABS, ABS_X, 1, 0x30, true},        {EV_ABS, ABS_Y, 1, 0x31, true},
        {EV_ABS, ABS_Z, 1, 0x32, true},        {EV_ABS, ABS_RX, 1, 0x33, true},
        {EV_ABS, ABS_RY, 1, 0x34, true},       {EV_ABS, ABS_RZ, 1, 0x35, true},
        {EV_ABS, ABS_THROTTLE, 1, 0x36, false}, {EV_ABS, ABS_RUDDER, 1, 0x37, false},
        {EV_ABS, ABS_WHEEL, 1, 0x38, false},   {EV_ABS, ABS_HAT0X, 1, 0x39, true},
        {EV_ABS, ABS_HAT0Y, 1, 0x39, true},    {EV_KEY, BTN_DPAD_UP, 1, 0x90, false},
        {EV_KEY, BTN_DPAD_DOWN, 1, 0x91, false}, {EV_KEY, BTN_DPAD_RIGHT, 1, 0x92, false},
        {EV_KEY, BTN_DPAD_LEFT, 1, 0x93, false}, {EV_KEY, KEY_HOMEPAGE, 12, 0x223, false},
        {EV_KEY, BTN_TRIGGER, 9, 1, false},    {EV_KEY, BTN_THUMB, 9, 2, false},
        {EV_KEY, BTN_BASE6, 9, 12, false},     {EV_KEY, BTN_JOYSTICK + 15, 9, 16, false},
        {EV_KEY, BTN_SOUTH, 9, 1, false},      {EV_KEY, BTN_EAST, 9, 2, false},
        {EV_KEY, BTN_NORTH, 9, 4, false},      {EV_KEY, BTN_MODE, 9, 13, false},
        {EV_KEY, BTN_THUMBR, 9, 15, false},    {EV_KEY, BTN_TRIGGER_HAPPY1, 9, 17, false},
        {EV_KEY, BTN_TRIGGER_HAPPY40, 9, 56, false},
    };
    // Button numbers count from the start of a block of codes. BTN_BASE6 lies 11 past BTN_JOYSTICK
    // and so is button 12; BTN_TRIGGER_HAPPY40 lies 39 past the first of its block, which is 17,
    // and so is button 56.
    for (const Case& c : cases) {
        auto usage = KXEvdevUsageFor(c.type, c.code);
        ASSERT_TRUE(usage) << c.type << "/" << c.code;
        EXPECT_EQ(usage->usagePage, c.page) << c.code;
        EXPECT_EQ(usage->usage, c.usage) << c.code;
        EXPECT_EQ(usage->hasPreferredState, c.preferred) << c.code;
    }
    // A code without a usage must give an empty result rather than a made-up one, because that is
    // what keeps it out of a device's elements.
    const std::pair<uint16_t, uint16_t> undescribed[] = {
        {EV_ABS, ABS_GAS}, {EV_ABS, ABS_HAT1X}, {EV_ABS, ABS_MT_POSITION_X}, {EV_KEY, KEY_A},
        {EV_KEY, BTN_LEFT}, {EV_KEY, BTN_DIGI}, {EV_REL, REL_X},
    };
    for (const auto& [type, code] : undescribed)
        EXPECT_FALSE(KXEvdevUsageFor(type, code)) << type << "/" << code;
}

TEST(KXEvdevDevice, CapabilitiesBecomeElements)
{
    EvdevPipe pad("Test Pad", 0x045e, 0x028e, "", "usb-0000:00:14.0-1/input0");
    pad.axis(ABS_X, -32768, 32767);
    pad.axis(ABS_Y, -32768, 32767);
    pad.axis(ABS_THROTTLE, 0, 255);
    pad.axis(ABS_HAT0X, -1, 1);
    pad.axis(ABS_GAS, 0, 255); // not described
    for (unsigned key : {unsigned(BTN_SOUTH), unsigned(BTN_EAST), unsigned(BTN_NORTH), unsigned(BTN_DPAD_LEFT),
                         unsigned(KEY_HOMEPAGE), unsigned(KEY_A)})
        pad.key(key);
    auto device = KXHIDDevice::initWithHIDDeviceRef(pad.open(), {});

    struct Expected {
        uint32_t cookie;
        const char* name;
        int32_t type;
        int64_t min, max;
        bool preferred;
    };
    // The order is part of the check: axes first, then keys, each by rising code and not by the
    // order of declaration. KEY_HOMEPAGE, declared after the buttons, therefore precedes them. A
    // cookie holds the event type in its upper 16 bits and the code in the lower, so ABS_HAT0X
    // gives 0x30010. The hat's usage has no name and shows as page / usage, where 57 is 0x39.
    const Expected expected[] = {
        {(EV_ABS << 16) | ABS_X, "X", KXHIDElementTypeMisc, -32768, 32767, true},
        {(EV_ABS << 16) | ABS_Y, "Y", KXHIDElementTypeMisc, -32768, 32767, true},
        {(EV_ABS << 16) | ABS_THROTTLE, "Slider", KXHIDElementTypeMisc, 0, 255, false},
        {(EV_ABS << 16) | ABS_HAT0X, "1 / 57", KXHIDElementTypeMisc, -1, 1, true},
        {(EV_KEY << 16) | KEY_HOMEPAGE, "Home", KXHIDElementTypeButton, 0, 1, false},
        {(EV_KEY << 16) | BTN_SOUTH, "Button 1", KXHIDElementTypeButton, 0, 1, false},
        {(EV_KEY << 16) | BTN_EAST, "Button 2", KXHIDElementTypeButton, 0, 1, false},
        {(EV_KEY << 16) | BTN_NORTH, "Button 4", KXHIDElementTypeButton, 0, 1, false},
        {(EV_KEY << 16) | BTN_DPAD_LEFT, "Left", KXHIDElementTypeButton, 0, 1, false},
    };
    auto elements = device->ownedElements();
    ASSERT_TRUE(elements);
    // The size must match before the loop indexes both lists; it also shows that ABS_GAS and KEY_A
    // left no element.
    ASSERT_EQ(elements->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& element = (*elements)[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(element->cookie(), expected[i].cookie);
        EXPECT_EQ(element->name(), expected[i].name);
        EXPECT_EQ(element->type(), expected[i].type);
        EXPECT_EQ(element->theoreticalMin(), expected[i].min);
        EXPECT_EQ(element->theoreticalMax(), expected[i].max);
        EXPECT_EQ(element->hasPreferredState(), expected[i].preferred);
    }
    EXPECT_EQ(device->productName(), "Test Pad");
    EXPECT_EQ(device->kind(), "Gamepad");
    EXPECT_EQ(device->serialNo(), std::nullopt); // an empty uniq counts as none
    auto ids = device->userPrefIDs();
    // The type identifier is vendor and product in decimal: 0x045e is 1118 and 0x028e is 654.
    EXPECT_EQ(ids.typeID, "1118-654");
    EXPECT_EQ(ids.instanceID,
              "1118-654." + std::string(KXGCFormatHex(KXEvdevLocationHash("usb-0000:00:14.0-1/input0"))));
}

TEST(KXEvdevDevice, KindSerialAndLocation)
{
    struct Case {
        unsigned key;
        const char* uniq;
        const char* phys;
        const char* kind;
    };
    // The kind follows from the keys present: a joystick button, a gamepad button, or neither. A
    // direction pad key alone does not make a gamepad.
    const Case cases[] = {
        {BTN_TRIGGER, "", "usb-1/input0", "Joystick"},
        {BTN_SOUTH, "00:11:22:33:44:55", "usb-2/input0", "Gamepad"},
        {BTN_DPAD_UP, nullptr, nullptr, "Unknown"},
    };
    std::vector<std::string> instances;
    for (const Case& c : cases) {
        EvdevPipe pad("Pad", 0x0079, 0x0006, c.uniq, c.phys);
        pad.key(c.key);
        auto device = KXHIDDevice::initWithHIDDeviceRef(pad.open(), {});
        EXPECT_EQ(device->kind(), c.kind);
        instances.push_back(device->userPrefIDs().instanceID);
    }
    // This pad has both a serial number and a location, and the serial number wins. The prefix is
    // 0x0079 and 0x0006 in decimal.
    EXPECT_EQ(instances[1], "121-6.00:11:22:33:44:55");
    EXPECT_EQ(instances[2], "121-6.0"); // no phys: no location
    // Identical pads on two ports tell apart by location.
    EvdevPipe a("Pad", 0x0079, 0x0006, "", "usb-1/input0");
    EvdevPipe b("Pad", 0x0079, 0x0006, "", "usb-3/input0");
    // The same port gives the same identifier for a newly made device, so settings stored under it
    // can be found again.
    EXPECT_EQ(KXHIDDevice::initWithHIDDeviceRef(a.open(), {})->userPrefIDs().instanceID, instances[0]);
    EXPECT_NE(KXHIDDevice::initWithHIDDeviceRef(b.open(), {})->userPrefIDs().instanceID, instances[0]);
    EXPECT_NE(instances[0], "121-6.0");
}

TEST(KXEvdevDevice, ReadsWholeEventsAndSkipsWhatFollowsLostEvents)
{
    EvdevPipe pad("Pad", 1, 2, "", "p");
    pad.axis(ABS_X, -100, 100);
    pad.key(BTN_SOUTH);
    pad.key(KEY_A);
    auto device = pad.open();
    std::vector<std::pair<uint32_t, int64_t>> seen;
    // Collects what the device reports over all the reads below, so one comparison at the end
    // covers both order and content.
    auto sink = [&seen](uint32_t cookie, int64_t value) { seen.emplace_back(cookie, value); };
    const uint32_t x = (EV_ABS << 16) | ABS_X;
    const uint32_t south = (EV_KEY << 16) | BTN_SOUTH;

    EXPECT_EQ(device->readAvailable(sink), 0); // nothing waiting: no block
    pad.write(EV_ABS, ABS_X, 40);
    pad.write(EV_KEY, KEY_A, 1); // not described: kept out
    pad.write(EV_SYN, SYN_REPORT, 0);
    pad.writeHalf(EV_KEY, BTN_SOUTH, 1);
    // Half a record is no error and yields no event. The device has to keep those bytes, because
    // the next read starts in the middle of the record.
    EXPECT_EQ(device->readAvailable(sink), 0);
    pad.writeRest();
    // After SYN_DROPPED everything up to and including the next SYN_REPORT is discarded, so -7
    // never arrives. The button press completed just before it still counts, and -100 is delivered
    // although no report follows it.
    pad.write(EV_SYN, SYN_DROPPED, 0);
    pad.write(EV_ABS, ABS_X, -7); // stale, up to the next report
    pad.write(EV_SYN, SYN_REPORT, 0);
    pad.write(EV_ABS, ABS_X, -100);
    EXPECT_EQ(device->readAvailable(sink), 0);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int64_t>>{{x, 40}, {south, 1}, {x, -100}}));

    // The values read are the device's current state.
    auto described = KXHIDDevice::initWithHIDDeviceRef(device, {});
    EXPECT_EQ(described->valueForElement(*described->elementWithCookie(x)), -100);
    EXPECT_EQ(described->valueForElement(*described->elementWithCookie(south)), 1);

    pad.closeWriter();
    // With the writer closed, the pipe reports end of file, which has to differ from an empty
    // pipe: that gave 0 above, while this means the device is gone.
    EXPECT_EQ(device->readAvailable(sink), -ENODEV);
}

TEST(KXEvdevDevice, LocationHashIsFnv1a)
{
    // Published FNV-1a 32-bit test vectors.
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
    // The hash forms part of instance identifiers, so another algorithm would give a pad on the
    // same port a new identifier and part it from its stored settings.
    for (const auto& [text, hash] : cases)
        EXPECT_EQ(KXEvdevLocationHash(text), hash) << text;
}
