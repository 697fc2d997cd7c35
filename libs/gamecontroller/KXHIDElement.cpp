/*
 * Models one input element, or a collection with child elements, and decides which of its values
 * are worth reporting. The observed bounds start as the platform's logical bounds, and
 * normalizedValue maps raw values through them. valueQualifiesForReporting compares a normalized
 * value with the last one reported and asks the device for its reporting mode. Calibration runs as
 * start, raw values, then end; only the end step changes the observed bounds.
 */
#include "libs/gamecontroller/KXHIDElement.h"

#include <cmath>

#include "libs/gamecontroller/KXGCFormat.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "libs/gamecontroller/KXHIDUsages.h"

namespace {

// HID usage pages and Generic Desktop usages (HID Usage Tables 1.12, sections 3 and 4).
constexpr uint32_t kPageButton = 0x09;
constexpr uint32_t kPageConsumer = 0x0C;
constexpr uint32_t kUsageX = 0x30;
constexpr uint32_t kUsageWheel = 0x38;
constexpr uint32_t kUsageRz = 0x35;
constexpr uint32_t kUsageDPadUp = 0x90;
constexpr uint32_t kUsageDPadLeft = 0x93;
constexpr uint32_t kUsageConsumerHome = 0x223; // "AC Home", Consumer page

// Names of the moving-control usages X (0x30) .. Wheel (0x38) and of the direction-pad
// parts Up (0x90) .. Left (0x93), in usage order.
constexpr const char* kAxisNames[] = {"X", "Y", "Z", "Rx", "Ry", "Rz", "Slider", "Dial", "Wheel"};
constexpr const char* kDirectionNames[] = {"Up", "Down", "Right", "Left"};

} // namespace

KXHIDElement::KXHIDElement(std::shared_ptr<const KXHIDPlatformElement> ref, std::weak_ptr<KXHIDElementOwning> owner,
                           std::weak_ptr<KXHIDDevice> device)
    : mRef(std::move(ref)), mDevice(std::move(device)), mElementOwner(std::move(owner))
{
    // mRef is dereferenced from here on, so null must be turned away before construction, as
    // initWithHIDElementRef does.
    mObservedMin = mRef->logicalMin;
    mObservedMax = mRef->logicalMax;
    // Integer division truncates toward zero: -128..127 rests at 0, not -1.
    mObservedNeutral = (mObservedMin + mObservedMax) / 2;
    // A control that returns to rest starts at mid-scale, so its first value near rest is not
    // taken for a move away from 0.
    mLastReportedValue = (isMovingControl() && hasPreferredState()) ? 0.5 : 0.0;
}

std::shared_ptr<KXHIDElement> KXHIDElement::initWithHIDElementRef(std::shared_ptr<const KXHIDPlatformElement> ref,
                                                                  std::weak_ptr<KXHIDElementOwning> owner,
                                                                  std::weak_ptr<KXHIDDevice> device)
{
    if (!ref)
        return nullptr;
    auto element = std::make_shared<KXHIDElement>(std::move(ref), std::move(owner), std::move(device));
    // weak_from_this is empty until a shared_ptr owns the element, so children are made after
    // construction.
    element->setupChildren();
    return element;
}

void KXHIDElement::setupChildren()
{
    if (!isCollection() || !mRef->children)
        return;
    KXHIDElementList children;
    for (const auto& child : *mRef->children) {
        // Recurses through nested collections: the owner is the direct parent, the device stays
        // the same at every depth.
        if (auto element = initWithHIDElementRef(child, weak_from_this(), mDevice))
            children.push_back(std::move(element));
    }
    mOwnedElements = std::move(children);
}

int32_t KXHIDElement::collectionType() const
{
    return isCollection() ? mRef->collectionType : KXHIDElementCollectionTypeNone;
}

bool KXHIDElement::isPushButton() const
{
    return (type() == KXHIDElementTypeMisc || type() == KXHIDElementTypeButton) && usagePage() == kPageButton;
}

bool KXHIDElement::isConsumerElement() const
{
    return usagePage() == kPageConsumer;
}

bool KXHIDElement::isMovingControl() const
{
    // The hat switch (0x39) reports directions, not positions: no moving control.
    return (type() == KXHIDElementTypeMisc || type() == KXHIDElementTypeAxis) && usagePage() == kHIDPageGenericDesktop &&
           usage() >= kUsageX && usage() <= kUsageWheel;
}

bool KXHIDElement::isXAxis() const { return isMovingControl() && usage() == kUsageX; }
bool KXHIDElement::isYAxis() const { return isMovingControl() && usage() == kUsageX + 1; }
bool KXHIDElement::isZAxis() const { return isMovingControl() && usage() == kUsageX + 2; }
bool KXHIDElement::isRzAxis() const { return isMovingControl() && usage() == kUsageRz; }

bool KXHIDElement::isPartOfDirectionPad() const
{
    return usagePage() == kHIDPageGenericDesktop && usage() >= kUsageDPadUp && usage() <= kUsageDPadLeft;
}

bool KXHIDElement::isCollection() const
{
    return type() == KXHIDElementTypeCollection;
}

double KXHIDElement::normalizedValue(int64_t raw) const
{
    int64_t range = mObservedMax - mObservedMin;
    // Equal bounds would divide by zero; reversed ones give 0.0 as well.
    if (range <= 0)
        return 0.0;
    // With bounds 10..245, raw 69 gives 59/235, about 0.25; raw 5 gives about -0.02 and is raised
    // to the lower end.
    double v = normalizedMin + normalizedMax * static_cast<double>(raw - mObservedMin) / static_cast<double>(range);
    if (v < normalizedMin)
        return normalizedMin;
    if (v > normalizedMax)
        return normalizedMax;
    return v;
}

std::optional<double> KXHIDElement::neutralValue() const
{
    if (!hasPreferredState())
        return std::nullopt;
    return normalizedValue(mObservedNeutral);
}

// Not a pure test: a true result also stores v as the last reported value, so asking again with
// the same v gives false.
bool KXHIDElement::valueQualifiesForReporting(double v)
{
    // Ends and rest pass below regardless of hysteresis and would otherwise be reported again on
    // every event.
    if (v == mLastReportedValue)
        return false;
    bool qualifies;
    if (mTwoState) {
        // Only a change between zero and nonzero counts: 0 to 0.3 qualifies, 0.3 to 0.8 does not.
        qualifies = (v != 0.0 && mLastReportedValue == 0.0) || (v == 0.0 && mLastReportedValue != 0.0);
    } else {
        auto owner = mDevice.lock();
        if (!owner)
            return false;
        // Measured from the last reported value, not the last received, so slow movement adds up:
        // with hysteresis 0.05 after 0.50, 0.53 is dropped and 0.56 passes.
        double d = std::fabs(v - mLastReportedValue);
        if (owner->isInLimitedVRMode()) {
            // The window's coarse filter: only a real move counts, ends and rest included.
            qualifies = d > owner->limitedVRHysteresis();
        } else {
            // Ends and rest pass even after a tiny step, or a slowly released control could stay
            // reported just short of them.
            qualifies = d > mHysteresis || v == normalizedMin || v == normalizedMax ||
                        (hasPreferredState() && v == normalizedValue(mObservedNeutral));
        }
    }
    if (qualifies)
        mLastReportedValue = v;
    return qualifies;
}

void KXHIDElement::startCalibration()
{
    if (!isMovingControl())
        return;
    // Start from the wrong ends so the first values widen the bounds.
    mCalibrationMin = mRef->logicalMax;
    mCalibrationMax = mRef->logicalMin;
}

// Moves at most one bound per value. For logical bounds 0..255 the search starts at 255 and 0;
// readings 100 and then 180 leave 100 and 180.
void KXHIDElement::receivedNewCalibrationValue(int64_t raw)
{
    if (raw < mCalibrationMin)
        mCalibrationMin = raw;
    else if (raw > mCalibrationMax)
        mCalibrationMax = raw;
}

void KXHIDElement::endCalibration()
{
    // Bounds still crossed or equal hold no usable range, so the former observed bounds stay in
    // force.
    if (!isMovingControl() || mCalibrationMin >= mCalibrationMax)
        return;
    mObservedMin = mCalibrationMin;
    mObservedMax = mCalibrationMax;
    if (hasPreferredState()) {
        auto owner = mDevice.lock();
        // The current reading becomes the rest position, so the control must be at rest when
        // calibration ends. A reading of 0, or a device that is gone, leads to the middle instead:
        // bounds 12 and 240 give 126.
        mObservedNeutral = owner ? owner->valueForElement(*this) : 0;
        if (mObservedNeutral == 0)
            mObservedNeutral = (mObservedMin + mObservedMax) / 2;
    }
}

const char* KXHIDElement::usageName() const
{
    // The check keeps the index inside the table: 0x35 - 0x30 = 5 gives Rz. Widening the usage
    // range needs matching table entries.
    if (isMovingControl())
        return kAxisNames[usage() - kUsageX];
    if (isPartOfDirectionPad())
        return kDirectionNames[usage() - kUsageDPadUp];
    return nullptr;
}

std::string KXHIDElement::name() const
{
    if (isPushButton())
        return "Button " + std::to_string(usage());
    if (const char* axisOrDirection = usageName())
        return axisOrDirection;
    if (isConsumerElement() && usage() == kUsageConsumerHome)
        return "Home";
    // The hat switch, usage 0x39 on page 1, ends up here as 1 / 57.
    return std::to_string(usagePage()) + " / " + std::to_string(usage());
}

std::string KXHIDElement::nameKey() const
{
    std::string key = nameKeyPrefix;
    if (isPushButton())
        return key + "Button" + std::to_string(usage());
    if (const char* axisOrDirection = usageName())
        return key + axisOrDirection;
    if (usagePage() == kPageConsumer && usage() == kUsageConsumerHome)
        return key + "Home";
    return key + std::to_string(usagePage()) + "_" + std::to_string(usage());
}

std::string KXHIDElement::descriptionAtLevel(int32_t level) const
{
    std::string indent;
    for (int32_t i = 0; i < level; ++i)
        indent += "    ";
    std::string self = KXGCFormat("<KXHIDElement: %p>", static_cast<const void*>(this));
    std::string text = KXGCFormat(
        "%s%s; cookie = %ld, name = %s, nameKey = %s, type = %d, logmin/max = %ld/%ld, usage = 0x%04lx, usagePage = 0x%04lx",
        indent.c_str(), self.c_str(), static_cast<long>(cookie()), name().c_str(), nameKey().c_str(), type(),
        static_cast<long>(theoreticalMin()), static_cast<long>(theoreticalMax()), static_cast<long>(usage()),
        static_cast<long>(usagePage()));
    if (isCollection()) {
        text += KXGCFormat(", collection type = %d. Children:\n", collectionType());
        text += indent + "--- begin collection ---\n";
        if (mOwnedElements) {
            // Each level indents four more spaces; a child's text has no final newline, so one is
            // added.
            for (const auto& child : *mOwnedElements)
                text += child->descriptionAtLevel(level + 1) + "\n";
        }
        text += indent + "--- end collection ---";
    }
    return text;
}
