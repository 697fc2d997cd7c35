/*
 * Checks KXHIDElement on its own: how raw values become 0..1, how usages become names and classes,
 * which values are worth reporting, how calibration moves the range, and how collections nest.
 * Most tests use a device with a single element and set the element's state directly. An element
 * does not keep its device alive, so the helper holds both, and one test lets the device go
 * deliberately. Limited reporting and calibration are switched on through the device and act on
 * its elements.
 */
#include <gtest/gtest.h>

#include "libs/gamecontroller/KXHIDDevice.h"
#include "libs/gamecontroller/KXHIDElement.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"

using joyvane::test::Element;
using joyvane::test::FakePlatformDevice;

namespace {

// A device holding one element; the element is its only flat element.
struct OneElement {
    std::shared_ptr<FakePlatformDevice> platform = std::make_shared<FakePlatformDevice>();
    std::shared_ptr<KXHIDDevice> device;
    std::shared_ptr<KXHIDElement> element;

    // The preferred flag decides whether an axis counts as self-centring, and so whether it has a
    // neutral value. Cookie 7 is also the key under which the calibration test stores the
    // platform's current value.
    OneElement(int32_t type, uint32_t page, uint32_t usage, int64_t min, int64_t max, bool preferred)
    {
        platform->add(7, type, page, usage, min, max, preferred);
        device = KXHIDDevice::initWithHIDDeviceRef(platform, {});
        element = device->elementWithCookie(7);
    }
};

// An X axis that centres itself: with the default range it rests at raw 0, which normalizes to
// 0.5.
OneElement Stick(int64_t min = -127, int64_t max = 127)
{
    return OneElement(KXHIDElementTypeMisc, 1, 0x30, min, max, true);
}

} // namespace

TEST(KXHIDElement, NormalizesIntoTheObservedRangeAndClamps)
{
    struct Case {
        int64_t min, max, raw;
        double expected;
    };
    // The result is (raw - min) / (max - min), held within 0..1, so in 0..255 raw 300 gives 1 and
    // raw -5 gives 0. The range 5..5 would otherwise divide by zero.
    const Case cases[] = {
        {0, 255, 127, 127.0 / 255.0}, {0, 255, 255, 1.0}, {0, 255, 300, 1.0}, {0, 255, -5, 0.0},
        {0, 255, 0, 0.0},             {-127, 127, 0, 0.5}, {-128, 127, -128, 0.0}, {5, 5, 5, 0.0},
        {5, 5, 100, 0.0},             {10, 4, 7, 0.0},   // an empty or inverted range gives 0
    };
    for (const Case& c : cases) {
        auto one = Stick(c.min, c.max);
        EXPECT_DOUBLE_EQ(one.element->normalizedValue(c.raw), c.expected)
            << c.min << ".." << c.max << " raw " << c.raw;
    }
}

TEST(KXHIDElement, NeutralIsTheMidpointTruncatedTowardZero)
{
    struct Case {
        int64_t min, max, neutral;
    };
    // Truncation shows when the sum of the bounds is odd and negative: -128 + 127 = -1 gives 0,
    // not -1, and -255 gives -127, not -128.
    const Case cases[] = {{0, 255, 127}, {-127, 127, 0}, {-128, 127, 0}, {-255, 0, -127}, {-32768, 32767, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Stick(c.min, c.max).element->observedNeutral(), c.neutral) << c.min << ".." << c.max;

    // Only a self-centring element has a neutral value.
    EXPECT_EQ(Stick(0, 255).element->neutralValue(), 127.0 / 255.0);
    EXPECT_FALSE(OneElement(KXHIDElementTypeMisc, 1, 0x36, 0, 255, false).element->neutralValue().has_value());
}

TEST(KXHIDElement, ClassificationNamesAndKeys)
{
    struct Case {
        int32_t type;
        uint32_t page, usage;
        bool pushButton, consumer, moving, directionPad;
        const char* name;
        const char* key;
    };
    // Type and usage page decide together: on page 9 a Misc element is a push button but an Axis
    // is not, and on page 1 usage 0x30 is an axis unless its type is Button. A usage without a
    // name falls back to page and usage in decimal, so 0x30 on a button reads "1 / 48". The key is
    // the name without its space, or page and usage joined by an underscore.
    const Case cases[] = {
        {KXHIDElementTypeButton, 9, 3, true, false, false, false, "Button 3", "KXHID_Button3"},
        {KXHIDElementTypeMisc, 9, 12, true, false, false, false, "Button 12", "KXHID_Button12"},
        {KXHIDElementTypeAxis, 9, 2, false, false, false, false, "9 / 2", "KXHID_9_2"},
        {KXHIDElementTypeMisc, 1, 0x30, false, false, true, false, "X", "KXHID_X"},
        {KXHIDElementTypeAxis, 1, 0x31, false, false, true, false, "Y", "KXHID_Y"},
        {KXHIDElementTypeMisc, 1, 0x33, false, false, true, false, "Rx", "KXHID_Rx"},
        {KXHIDElementTypeMisc, 1, 0x35, false, false, true, false, "Rz", "KXHID_Rz"},
        {KXHIDElementTypeMisc, 1, 0x36, false, false, true, false, "Slider", "KXHID_Slider"},
        {KXHIDElementTypeMisc, 1, 0x37, false, false, true, false, "Dial", "KXHID_Dial"},
        {KXHIDElementTypeMisc, 1, 0x38, false, false, true, false, "Wheel", "KXHID_Wheel"},
        {KXHIDElementTypeMisc, 1, 57, false, false, false, false, "1 / 57", "KXHID_1_57"},
        {KXHIDElementTypeButton, 1, 0x30, false, false, false, false, "1 / 48", "KXHID_1_48"},
        {KXHIDElementTypeButton, 1, 0x90, false, false, false, true, "Up", "KXHID_Up"},
        {KXHIDElementTypeButton, 1, 0x91, false, false, false, true, "Down", "KXHID_Down"},
        {KXHIDElementTypeButton, 1, 0x92, false, false, false, true, "Right", "KXHID_Right"},
        {KXHIDElementTypeMisc, 1, 0x93, false, false, false, true, "Left", "KXHID_Left"},
        {KXHIDElementTypeButton, 12, 0x223, false, true, false, false, "Home", "KXHID_Home"},
        {KXHIDElementTypeButton, 12, 548, false, true, false, false, "12 / 548", "KXHID_12_548"},
    };
    for (const Case& c : cases) {
        auto one = OneElement(c.type, c.page, c.usage, 0, 1, false);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one.element->isPushButton(), c.pushButton);
        EXPECT_EQ(one.element->isConsumerElement(), c.consumer);
        EXPECT_EQ(one.element->isMovingControl(), c.moving);
        EXPECT_EQ(one.element->isPartOfDirectionPad(), c.directionPad);
        EXPECT_EQ(one.element->name(), c.name);
        EXPECT_EQ(one.element->nameKey(), c.key);
    }
    EXPECT_TRUE(OneElement(KXHIDElementTypeMisc, 1, 0x30, 0, 1, false).element->isXAxis());
    EXPECT_TRUE(OneElement(KXHIDElementTypeMisc, 1, 0x31, 0, 1, false).element->isYAxis());
    EXPECT_TRUE(OneElement(KXHIDElementTypeMisc, 1, 0x32, 0, 1, false).element->isZAxis());
    EXPECT_TRUE(OneElement(KXHIDElementTypeMisc, 1, 0x35, 0, 1, false).element->isRzAxis());
    // The usage alone does not make an X axis; a button with the same usage is refused.
    EXPECT_FALSE(OneElement(KXHIDElementTypeButton, 1, 0x30, 0, 1, false).element->isXAxis());
}

TEST(KXHIDElement, ReportingFilter)
{
    struct Case {
        const char* what;
        bool twoState;
        double hysteresis;
        double limited; // < 0: not in limited reporting
        double last, v;
        bool qualifies;
    };
    // Normally a step must exceed the hysteresis: from 0.50, 0.51 is too close at 0.015 and 0.52
    // is far enough. Values at 0, 1 or rest skip that test but still have to differ from the last
    // one. Limited mode uses its own threshold and drops these exceptions, so 0.9 to 1.0 fails
    // against 0.2. Two-state elements report every change, whatever the limit.
    const Case cases[] = {
        {"small step under hysteresis", false, 0.015, -1, 0.50, 0.51, false},
        {"step over hysteresis", false, 0.015, -1, 0.50, 0.52, true},
        {"upper end always", false, 0.015, -1, 0.99, 1.0, true},
        {"lower end always", false, 0.015, -1, 0.005, 0.0, true},
        {"rest position always", false, 0.015, -1, 0.51, 0.5, true},
        {"same value never", false, 0.0, -1, 0.3, 0.3, false},
        {"limited: big move", false, 0.015, 0.2, 0.5, 1.0, true},
        {"limited: small move", false, 0.015, 0.2, 0.5, 0.6, false},
        {"limited: no end exception", false, 0.015, 0.2, 0.9, 1.0, false},
        {"limited: no rest exception", false, 0.015, 0.2, 0.6, 0.5, false},
        {"two-state pressed", true, 0.0, -1, 0.0, 1.0, true},
        {"two-state pressed again", true, 0.0, -1, 1.0, 1.0, false},
        {"two-state released", true, 0.0, -1, 1.0, 0.0, true},
        {"two-state ignores limited", true, 0.0, 0.9, 0.0, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto one = Stick();
        one.element->setTwoState(c.twoState);
        one.element->setHysteresis(c.hysteresis);
        // A negative limit marks the cases that stay out of limited mode, as 0 would be a valid
        // hysteresis.
        if (c.limited >= 0)
            one.device->startLimitedValueReportingWithHysteresis(c.limited);
        one.element->setLastReportedValue(c.last);
        EXPECT_EQ(one.element->valueQualifiesForReporting(c.v), c.qualifies);
        // The check also updates state: a value that qualifies becomes the new reference, while a
        // rejected one leaves the old reference in place. A slow drift therefore adds up, and 0.51
        // followed by 0.52 is reported as a step from 0.50.
        EXPECT_DOUBLE_EQ(one.element->lastReportedValue(), c.qualifies ? c.v : c.last);
    }
}

TEST(KXHIDElement, FirstValueAndGoneDevice)
{
    // A self-centring stick starts at rest, so a first value at rest is no news.
    auto stick = Stick();
    EXPECT_DOUBLE_EQ(stick.element->lastReportedValue(), 0.5);
    EXPECT_FALSE(stick.element->valueQualifiesForReporting(0.5));
    auto slider = OneElement(KXHIDElementTypeMisc, 1, 0x36, 0, 255, false);
    EXPECT_DOUBLE_EQ(slider.element->lastReportedValue(), 0.0);
    // The preferred flag alone is not enough: a hat is not a moving control, so it starts at 0 and
    // not at the middle of its range.
    auto hat = OneElement(KXHIDElementTypeMisc, 1, 0x39, -1, 1, true);
    EXPECT_DOUBLE_EQ(hat.element->lastReportedValue(), 0.0);

    // Without its device an element reports nothing, unless it is two-state.
    auto element = stick.element;
    // The temporary helper is destroyed at the end of this statement and takes the device with it,
    // so only the button is left.
    auto button = OneElement(KXHIDElementTypeButton, 9, 1, 0, 1, false).element;
    button->setTwoState(true);
    // Assigning a new helper releases the stick's device, while the copied pointer keeps the old
    // element alive.
    stick = OneElement(KXHIDElementTypeButton, 9, 2, 0, 1, false);
    ASSERT_EQ(element->device(), nullptr);
    EXPECT_FALSE(element->valueQualifiesForReporting(1.0));
    ASSERT_EQ(button->device(), nullptr);
    EXPECT_TRUE(button->valueQualifiesForReporting(1.0));
}

TEST(KXHIDElement, Calibration)
{
    struct Case {
        const char* what;
        std::vector<int64_t> values;
        std::optional<int64_t> deviceValue; // the platform's current value
        bool preferred;
        int64_t min, max, neutral;
    };
    // The first value sets only the minimum; later ones can move either bound. For 100 then 120
    // that gives 100..120. For 120 then 100 both values only lower the minimum, no maximum is ever
    // found, and the old range and neutral stay. When a range is accepted, the neutral comes from
    // the current device value, or from the middle if that reads 0: (-40 + 60) / 2 = 10.
    const Case cases[] = {
        {"range and current rest", {-50, 60, 10}, 7, true, -50, 60, 7},
        {"rest unknown: middle of new range", {-50, 60}, std::nullopt, true, -50, 60, 5},
        {"rest reads 0: middle of new range", {-40, 60}, 0, true, -40, 60, 10},
        {"not self-centring keeps its neutral", {10, 100}, 50, false, 10, 100, 0},
        {"no movement keeps the range", {}, 3, true, -127, 127, 0},
        {"one value keeps the range", {30}, 3, true, -127, 127, 0},
        // The first value lowers only the minimum, so two values can still leave the
        // bounds crossed.
        {"first value moves the minimum only", {100, 120}, 110, true, 100, 120, 110},
        {"descending pair", {120, 100}, 110, true, -127, 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto one = OneElement(KXHIDElementTypeMisc, 1, 0x30, -127, 127, c.preferred);
        // Left unset, the platform has no value for the element and the read gives 0, so an
        // unknown rest takes the same path as a rest of 0.
        if (c.deviceValue)
            one.platform->values[7] = *c.deviceValue;
        one.device->startCalibration();
        for (int64_t value : c.values)
            one.element->receivedNewCalibrationValue(value);
        one.device->endCalibration();
        EXPECT_EQ(one.element->observedMin(), c.min);
        EXPECT_EQ(one.element->observedMax(), c.max);
        EXPECT_EQ(one.element->observedNeutral(), c.neutral);
    }

    // Buttons are not calibrated.
    auto button = OneElement(KXHIDElementTypeButton, 9, 1, 0, 1, false);
    button.device->startCalibration();
    button.element->receivedNewCalibrationValue(-5);
    // For an axis, -5 followed by 9 would be accepted as a new range; the button keeps 0..1.
    button.element->receivedNewCalibrationValue(9);
    button.device->endCalibration();
    EXPECT_EQ(button.element->observedMin(), 0);
    EXPECT_EQ(button.element->observedMax(), 1);
}

TEST(KXHIDElement, CollectionBuildsItsOwnTree)
{
    auto platform = std::make_shared<FakePlatformDevice>();
    auto x = Element(2, KXHIDElementTypeMisc, 1, 0x30);
    auto inner = Element(3, KXHIDElementTypeCollection, 1, 0);
    inner->collectionType = KXHIDElementCollectionTypeLogical;
    // An empty list of children, unlike none at all, marks a collection that has nothing in it.
    // The axis x leaves its children unset for contrast.
    inner->children = std::vector<std::shared_ptr<const KXHIDPlatformElement>>{};
    auto outer = Element(1, KXHIDElementTypeCollection, 1, 5);
    outer->collectionType = KXHIDElementCollectionTypeApplication;
    outer->children = std::vector<std::shared_ptr<const KXHIDPlatformElement>>{x, inner};
    // The platform lists nested elements flat beside their collection, so x and inner can be
    // reached both here and through outer.
    platform->elements = std::vector<std::shared_ptr<const KXHIDPlatformElement>>{outer, x, inner};
    auto device = KXHIDDevice::initWithHIDDeviceRef(platform, {});

    auto flatOuter = device->elementWithCookie(1);
    ASSERT_TRUE(flatOuter);
    EXPECT_EQ(flatOuter->elementOwner(), device);
    EXPECT_EQ(flatOuter->collectionType(), KXHIDElementCollectionTypeApplication);
    auto children = flatOuter->ownedElements();
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 2u);
    // The tree's objects are separate from the flat ones and owned by the collection.
    EXPECT_NE((*children)[0], device->elementWithCookie(2));
    EXPECT_EQ((*children)[0]->elementOwner(), flatOuter);
    // The child's direct owner is the collection, so its device is the one that owns that
    // collection.
    EXPECT_EQ((*children)[0]->device(), device);
    ASSERT_TRUE((*children)[1]->ownedElements());
    EXPECT_TRUE((*children)[1]->ownedElements()->empty());
    EXPECT_FALSE(device->elementWithCookie(2)->ownedElements());
    EXPECT_EQ(device->elementWithCookie(2)->collectionType(), KXHIDElementCollectionTypeNone);
    // Only the flat elements count here; the separate child objects under outer do not add to the
    // three.
    EXPECT_EQ(device->ownedElements()->size(), 3u);

    std::string text = flatOuter->description();
    EXPECT_NE(text.find("cookie = 1, name = 1 / 5, nameKey = KXHID_1_5, type = 513"), std::string::npos) << text;
    // The children follow on lines of their own, indented by four spaces, between the two markers.
    EXPECT_NE(text.find(", collection type = 1. Children:\n--- begin collection ---\n    <KXHIDElement"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("usage = 0x0030, usagePage = 0x0001\n"), std::string::npos) << text;
    // The text ends with the closing marker itself, without a newline after it.
    EXPECT_TRUE(text.ends_with("\n--- end collection ---")) << text;
}
