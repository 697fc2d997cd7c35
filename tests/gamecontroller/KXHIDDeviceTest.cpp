/*
 * Checks what KXHIDDevice derives from a platform handle: identifiers, typed properties, element
 * lists, limited reporting and current values. Each test fills in a fake platform device and wraps
 * it directly, so no manager or executor takes part. Missing or unsuitable data is expected to
 * give defaults such as 0 or an empty list rather than an error.
 */
#include <gtest/gtest.h>

#include "libs/gamecontroller/KXHIDDevice.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"

using joyvane::test::FakePlatformDevice;

namespace {

std::shared_ptr<KXHIDDevice> Describe(std::shared_ptr<FakePlatformDevice> platform)
{
    return KXHIDDevice::initWithHIDDeviceRef(std::move(platform), {});
}

} // namespace

TEST(KXHIDDevice, IdentifiersTellInstanceFromType)
{
    struct Case {
        int64_t vendor, product;
        std::optional<std::string> serial;
        int64_t location;
        int64_t primaryUsage;
        const char* type;
        const char* instance;
    };
    // IDs are written in decimal, followed by the serial number or, without one, the location in
    // lowercase hexadecimal: 255 gives "ff". An empty serial still counts as present and leaves
    // nothing after the dot. Only when vendor and product are both 0 does the primary usage name
    // the type, and then serial and location are ignored in favour of ".0".
    const Case cases[] = {
        {12, 34, "AB", 255, 5, "12-34", "12-34.AB"},
        {12, 34, std::nullopt, 255, 5, "12-34", "12-34.ff"},
        {12, 34, "", 255, 5, "12-34", "12-34."},
        {1118, 654, std::nullopt, 0xA1B2, 4, "1118-654", "1118-654.a1b2"},
        {1118, 654, std::nullopt, 0xFFFFFFFF, 4, "1118-654", "1118-654.ffffffff"},
        {0, 7, std::nullopt, 0, 4, "0-7", "0-7.0"},
        {0, 0, "ignored", 99, 5, "generic_Gamepad", "generic_Gamepad.0"},
        {0, 0, std::nullopt, 99, 4, "generic_Joystick", "generic_Joystick.0"},
        {0, 0, std::nullopt, 99, 2, "generic_Unknown", "generic_Unknown.0"},
    };
    for (const Case& c : cases) {
        auto platform = std::make_shared<FakePlatformDevice>();
        platform->properties["VendorID"] = c.vendor;
        platform->properties["ProductID"] = c.product;
        if (c.serial)
            platform->properties["SerialNumber"] = *c.serial;
        platform->properties["LocationID"] = c.location;
        platform->properties["PrimaryUsagePage"] = int64_t{1};
        platform->properties["PrimaryUsage"] = c.primaryUsage;
        auto ids = Describe(platform)->userPrefIDs();
        EXPECT_EQ(ids.typeID, c.type);
        EXPECT_EQ(ids.instanceID, c.instance);
        // The type never contains a dot, so the first dot in an instance ID marks where the type
        // part ends.
        EXPECT_EQ(ids.typeID.find('.'), std::string::npos);
    }
}

TEST(KXHIDDevice, PropertiesReadOnlyTheirKind)
{
    auto platform = std::make_shared<FakePlatformDevice>();
    platform->properties["Product"] = std::string("Pad");
    // Only the low 32 bits are kept, which leaves 5.
    platform->properties["VendorID"] = int64_t{0x1'0000'0005}; // read as 32 bits
    platform->properties["ProductID"] = 2.5;                   // floating point is no integer
    platform->properties["SerialNumber"] = int64_t{42};        // a number is no text
    platform->properties["LocationID"] = int64_t{0xFFFFFFFE};  // signed 32 bits, widened
    platform->properties["UniqueID"] = std::string("7");
    platform->properties["Weight"] = 1.25;
    auto device = Describe(platform);
    EXPECT_EQ(device->productName(), "Pad");
    EXPECT_EQ(device->vendorID(), 5);
    EXPECT_EQ(device->productID(), 0);
    EXPECT_EQ(device->serialNo(), std::nullopt);
    EXPECT_EQ(device->locationID(), -2);
    // The text "7" is not parsed as a number, so the ID falls back to 0.
    EXPECT_EQ(device->uniqueID(), 0);
    EXPECT_EQ(device->physicalDeviceUniqueID(), 0);
    EXPECT_EQ(device->floatPropertyWithKey("Weight"), 1.25);
    // An integer property is not converted to floating point either.
    EXPECT_EQ(device->floatPropertyWithKey("LocationID"), 0.0);
    EXPECT_EQ(device->kind(), "Unknown");
    // The serial number was no text, so the location is used. It reads as -2 but is printed as the
    // unsigned 32-bit pattern. A product ID of 0 does not make the device generic, because the
    // vendor is 5.
    EXPECT_EQ(device->userPrefIDs().instanceID, "5-0.fffffffe");
    EXPECT_NE(device->description().find(", Unknown, product name Pad, product ID 0, serial no. (null), "
                                         "location ID -2, vendor ID 5, vendor ID source 0, unique ID 0, "
                                         "physical device unique ID 0"),
              std::string::npos)
        << device->description();
}

TEST(KXHIDDevice, ElementListsByKindAndCookie)
{
    auto platform = FakePlatformDevice::GamePad(1, 2, 3);
    platform->add(30, KXHIDElementTypeMisc, 1, 0x39, 0, 7);     // hat
    platform->add(21, KXHIDElementTypeButton, 9, 9, 0, 1);      // same cookie as button 2
    auto device = Describe(platform);
    ASSERT_TRUE(device->ownedElements());
    // Four axes and three buttons from the game pad, plus the hat and the second element with
    // cookie 21.
    EXPECT_EQ(device->ownedElements()->size(), 9u);

    std::vector<int64_t> moving, buttons;
    auto movingControls = device->movingControls();
    auto pushButtons = device->pushButtons();
    for (const auto& element : movingControls)
        moving.push_back(element->cookie());
    for (const auto& element : pushButtons)
        buttons.push_back(element->cookie());
    EXPECT_EQ(moving, (std::vector<int64_t>{10, 11, 12, 13}));
    // Both elements with cookie 21 stay in the list, in platform order; only the lookup by cookie
    // has to choose. The hat appears in neither list.
    EXPECT_EQ(buttons, (std::vector<int64_t>{20, 21, 22, 21}));
    // The later element with a cookie wins the lookup.
    EXPECT_EQ(device->elementWithCookie(21)->usage(), 9);
    EXPECT_EQ(device->elementWithCookie(99), nullptr);
    // The device is the root of the ownership chain, so it has no owner itself, while its flat
    // elements name it as theirs.
    EXPECT_EQ(device->elementOwner(), nullptr);
    EXPECT_EQ(device->elementWithCookie(10)->elementOwner(), device);
}

TEST(KXHIDDevice, UnreadableElementListGivesNoElements)
{
    auto platform = FakePlatformDevice::GamePad(1, 2);
    // No list at all differs from an empty one: ownedElements() then has no value, yet the derived
    // lists are simply empty.
    platform->elements = std::nullopt;
    auto device = Describe(platform);
    EXPECT_FALSE(device->ownedElements());
    EXPECT_TRUE(device->pushButtons().empty());
    EXPECT_TRUE(device->movingControls().empty());
    EXPECT_EQ(device->elementWithCookie(10), nullptr);
    // Calibration has nothing to work on here and must simply return.
    device->startCalibration();
    device->endCalibration();
}

TEST(KXHIDDevice, LimitedReportingClampsAndKeepsHysteresis)
{
    // The hysteresis is clamped to 0..1, the span of normalized values: 1.5 becomes 1.0 and -0.1
    // becomes 0.0.
    const std::pair<double, double> cases[] = {{0.2, 0.2}, {1.5, 1.0}, {-0.1, 0.0}};
    for (const auto& [given, kept] : cases) {
        auto device = Describe(FakePlatformDevice::GamePad(1, 2));
        EXPECT_FALSE(device->isInLimitedVRMode());
        device->startLimitedValueReportingWithHysteresis(given);
        EXPECT_TRUE(device->isInLimitedVRMode());
        EXPECT_EQ(device->limitedVRHysteresis(), kept);
        device->endLimitedValueReporting();
        EXPECT_FALSE(device->isInLimitedVRMode());
        // Ending the mode clears only the flag; the clamped value stays readable.
        EXPECT_EQ(device->limitedVRHysteresis(), kept);
    }
}

TEST(KXHIDDevice, ValueForElementIsZeroWhenUnknown)
{
    auto platform = FakePlatformDevice::GamePad(1, 2);
    platform->values[10] = -40;
    auto device = Describe(platform);
    EXPECT_EQ(device->valueForElement(*device->elementWithCookie(10)), -40);
    // The fake holds no value for cookie 11. The resulting 0 looks the same as a real reading of
    // 0, so callers cannot tell the two apart.
    EXPECT_EQ(device->valueForElement(*device->elementWithCookie(11)), 0);
    // A failed read hides the stored -40 as well.
    platform->valueFails = true;
    EXPECT_EQ(device->valueForElement(*device->elementWithCookie(10)), 0);
}
