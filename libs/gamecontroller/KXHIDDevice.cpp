/*
 * Wraps a platform device: reads its element list once, asks the platform device anew for each
 * property or value, and passes calibration and hysteresis calls on to the listed elements. The
 * element list and the cookie map are filled together, or both stay unset when the list cannot be
 * read. The limited-reporting state kept here is read back by KXHIDElement when it judges a value.
 */
#include "libs/gamecontroller/KXHIDDevice.h"

#include <syslog.h>

#include <algorithm>

#include "libs/gamecontroller/KXGCFormat.h"
#include "libs/gamecontroller/KXHIDUsages.h"

namespace {

std::string TextOrNull(const std::optional<std::string>& text)
{
    return text ? *text : "(null)";
}

} // namespace

KXHIDDevice::KXHIDDevice(std::shared_ptr<KXHIDPlatformDevice> ref, std::weak_ptr<KXGCHIDManager> manager)
    : mRef(std::move(ref)), mManager(std::move(manager))
{
}

std::shared_ptr<KXHIDDevice> KXHIDDevice::initWithHIDDeviceRef(std::shared_ptr<KXHIDPlatformDevice> ref,
                                                               std::weak_ptr<KXGCHIDManager> manager)
{
    auto device = std::make_shared<KXHIDDevice>(std::move(ref), std::move(manager));
    // shared_from_this works only once a shared_ptr owns the device, so this cannot run in the
    // constructor.
    device->setupElements();
    return device;
}

void KXHIDDevice::setupElements()
{
    if (!mRef)
        return;
    // No list leaves both members unset, whereas a list without elements sets them to empty
    // containers.
    auto platformElements = mRef->copyMatchingElements();
    if (!platformElements)
        return;
    auto self = std::static_pointer_cast<KXHIDDevice>(shared_from_this());
    KXHIDElementList elements;
    std::map<int64_t, std::shared_ptr<KXHIDElement>> byCookie;
    for (const auto& platformElement : *platformElements) {
        // The device is passed as both owner and device; elements hold it weakly, so the two do
        // not keep each other alive.
        auto element = KXHIDElement::initWithHIDElementRef(platformElement, self, self);
        if (!element)
            continue;
        elements.push_back(element);
        // With duplicate cookies the later element takes the map entry, while the list keeps both.
        // Children that a collection creates for itself are not entered here.
        byCookie[element->cookie()] = element;
    }
    mOwnedElements = std::move(elements);
    mElementsByCookie = std::move(byCookie);
}

std::optional<std::string> KXHIDDevice::stringPropertyWithKey(const char* key) const
{
    if (!mRef)
        return std::nullopt;
    auto value = mRef->property(key);
    if (auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::nullopt;
}

int64_t KXHIDDevice::integerPropertyWithKey(const char* key) const
{
    if (!mRef)
        return 0;
    auto value = mRef->property(key);
    // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF gives -1.
    if (auto* number = std::get_if<int64_t>(&value))
        return static_cast<int32_t>(static_cast<uint32_t>(*number));
    return 0;
}

double KXHIDDevice::floatPropertyWithKey(const char* key) const
{
    if (!mRef)
        return 0.0;
    auto value = mRef->property(key);
    if (auto* number = std::get_if<double>(&value))
        return *number;
    return 0.0;
}

std::string KXHIDDevice::kind() const
{
    // Usage numbers have meaning only within their page, so the page is checked first.
    if (integerPropertyWithKey("PrimaryUsagePage") == kHIDPageGenericDesktop) {
        int64_t usage = integerPropertyWithKey("PrimaryUsage");
        if (usage == kHIDUsageGamePad)
            return "Gamepad";
        if (usage == kHIDUsageJoystick)
            return "Joystick";
    }
    return "Unknown";
}

std::shared_ptr<KXHIDElement> KXHIDDevice::elementWithCookie(int64_t cookie) const
{
    if (!mElementsByCookie)
        return nullptr;
    auto found = mElementsByCookie->find(cookie);
    return found == mElementsByCookie->end() ? nullptr : found->second;
}

int64_t KXHIDDevice::valueForElement(const KXHIDElement& element) const
{
    if (!mRef)
        return 0;
    // A failed read looks the same as a real 0; KXHIDElement::endCalibration treats 0 as no
    // reading.
    return mRef->getValue(*element.ioHIDElementRef()).value_or(0);
}

void KXHIDDevice::startLimitedValueReportingWithHysteresis(double hysteresis)
{
    mIsInLimitedVRMode = true;
    // Elements compare this with the distance between two values on the 0..1 scale, so 1.5 becomes
    // 1.0, which no such distance exceeds.
    mLimitedVRHysteresis = std::clamp(hysteresis, 0.0, 1.0);
}

void KXHIDDevice::endLimitedValueReporting()
{
    mIsInLimitedVRMode = false;
}

void KXHIDDevice::startCalibration()
{
    if (mOwnedElements)
        for (const auto& element : *mOwnedElements)
            element->startCalibration();
}

void KXHIDDevice::endCalibration()
{
    if (mOwnedElements)
        for (const auto& element : *mOwnedElements)
            element->endCalibration();
}

void KXHIDDevice::setEachHysteresis(double hysteresis)
{
    if (mOwnedElements)
        for (const auto& element : *mOwnedElements)
            element->setHysteresis(hysteresis);
}

KXHIDElementList KXHIDDevice::pushButtons() const
{
    KXHIDElementList result;
    if (!mOwnedElements)
        return result;
    std::copy_if(mOwnedElements->begin(), mOwnedElements->end(), std::back_inserter(result),
                 [](const auto& element) { return element->isPushButton(); });
    return result;
}

KXHIDElementList KXHIDDevice::movingControls() const
{
    KXHIDElementList result;
    if (!mOwnedElements)
        return result;
    std::copy_if(mOwnedElements->begin(), mOwnedElements->end(), std::back_inserter(result),
                 [](const auto& element) { return element->isMovingControl(); });
    return result;
}

KXHIDDevice::PrefIDs KXHIDDevice::userPrefIDs() const
{
    PrefIDs ids;
    std::string suffix;
    int64_t vendor = vendorID();
    int64_t product = productID();
    // One nonzero ID is enough. Vendor 10, product 20 and serial AB give 10-20 and 10-20.AB.
    if (vendor != 0 || product != 0) {
        ids.typeID = std::to_string(vendor) + "-" + std::to_string(product);
        if (auto serial = serialNo())
            suffix = *serial;
        else
            suffix = KXGCFormat("%x", static_cast<unsigned>(static_cast<uint32_t>(locationID())));
    } else {
        // Devices of one kind without IDs share their identifiers, such as generic_Gamepad and
        // generic_Gamepad.0.
        ids.typeID = "generic_" + kind();
        suffix = "0";
    }
    ids.instanceID = ids.typeID + "." + suffix;
    return ids;
}

std::string KXHIDDevice::description() const
{
    std::string self = KXGCFormat("<KXHIDDevice: %p>", static_cast<const void*>(this));
    // The temporary strings behind the c_str pointers live until this full expression ends, so
    // they outlast the formatting.
    return KXGCFormat("%s, %s, product name %s, product ID %ld, serial no. %s, location ID %ld, vendor ID %ld, "
                      "vendor ID source %ld, unique ID %ld, physical device unique ID %ld",
                      self.c_str(), kind().c_str(), TextOrNull(productName()).c_str(), static_cast<long>(productID()),
                      TextOrNull(serialNo()).c_str(), static_cast<long>(locationID()), static_cast<long>(vendorID()),
                      static_cast<long>(vendorIDSource()), static_cast<long>(uniqueID()),
                      static_cast<long>(physicalDeviceUniqueID()));
}

// Logs only the heading when the element list is unset.
void KXHIDDevice::reportElements() const
{
    syslog(LOG_NOTICE, "All elements, hierarchical:");
    if (mOwnedElements)
        for (const auto& element : *mOwnedElements)
            syslog(LOG_NOTICE, "%s", element->description().c_str());
}
