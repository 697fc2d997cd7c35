#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "libs/gamecontroller/KXHIDElement.h"
#include "libs/gamecontroller/KXHIDElementOwning.h"
#include "libs/gamecontroller/KXHIDPlatformDevice.h"

class KXGCHIDManager;

// One connected joystick or game pad: its identifying properties, its elements (read once,
// at creation), limited value reporting and the identifiers its configuration is kept under.
class KXHIDDevice : public KXHIDElementOwning {
public:
    // The identifiers under which the configuration store keeps this device's settings:
    // a type identifier never contains ".", an instance identifier always does.
    struct PrefIDs {
        std::string typeID;
        std::string instanceID;
    };

    // The device keeps the platform device alive, so that a device object held after its
    // removal still answers (with the values it had).
    static std::shared_ptr<KXHIDDevice> initWithHIDDeviceRef(std::shared_ptr<KXHIDPlatformDevice> ref,
                                                             std::weak_ptr<KXGCHIDManager> manager);

    std::optional<KXHIDElementList> ownedElements() const override { return mOwnedElements; }
    std::shared_ptr<KXHIDElementOwning> elementOwner() const override { return nullptr; }

    std::optional<std::string> productName() const { return stringPropertyWithKey("Product"); }
    int64_t productID() const { return integerPropertyWithKey("ProductID"); }
    std::optional<std::string> serialNo() const { return stringPropertyWithKey("SerialNumber"); }
    int64_t locationID() const { return integerPropertyWithKey("LocationID"); }
    int64_t vendorID() const { return integerPropertyWithKey("VendorID"); }
    int64_t vendorIDSource() const { return integerPropertyWithKey("VendorIDSource"); }
    int64_t uniqueID() const { return integerPropertyWithKey("UniqueID"); }
    int64_t physicalDeviceUniqueID() const { return integerPropertyWithKey("PhysicalDeviceUniqueID"); }

    std::optional<std::string> stringPropertyWithKey(const char* key) const;
    // A whole number read as signed 32-bit and widened; 0 when absent or not a whole number.
    int64_t integerPropertyWithKey(const char* key) const;
    double floatPropertyWithKey(const char* key) const;

    // "Gamepad", "Joystick" or "Unknown", from the device's primary usage.
    std::string kind() const;

    std::shared_ptr<KXHIDElement> elementWithCookie(int64_t cookie) const;
    // The element's value as last received; 0 when it cannot be had.
    int64_t valueForElement(const KXHIDElement& element) const;

    void startLimitedValueReportingWithHysteresis(double hysteresis);
    void endLimitedValueReporting();
    void startCalibration();
    void endCalibration();
    // Sets every element's hysteresis.
    void setEachHysteresis(double hysteresis);

    // The push buttons and moving controls, in list order; empty when the element list
    // could not be read (a plain list, so `for (auto& e : device->pushButtons())` is safe).
    KXHIDElementList pushButtons() const;
    KXHIDElementList movingControls() const;
    PrefIDs userPrefIDs() const;

    std::string description() const;
    // Writes every element's description to the system log.
    void reportElements() const;

    bool isInLimitedVRMode() const { return mIsInLimitedVRMode; }
    double limitedVRHysteresis() const { return mLimitedVRHysteresis; }
    const std::shared_ptr<KXHIDPlatformDevice>& ioHIDDeviceRef() const { return mRef; }
    std::shared_ptr<KXGCHIDManager> manager() const { return mManager.lock(); }
    const std::optional<std::map<int64_t, std::shared_ptr<KXHIDElement>>>& elementsByCookie() const
    {
        return mElementsByCookie;
    }

    // Use initWithHIDDeviceRef; public only for make_shared.
    KXHIDDevice(std::shared_ptr<KXHIDPlatformDevice> ref, std::weak_ptr<KXGCHIDManager> manager);

private:
    void setupElements();

    bool mIsInLimitedVRMode = false;
    std::shared_ptr<KXHIDPlatformDevice> mRef;
    double mLimitedVRHysteresis = 0.0;
    std::weak_ptr<KXGCHIDManager> mManager;
    std::optional<KXHIDElementList> mOwnedElements;
    std::optional<std::map<int64_t, std::shared_ptr<KXHIDElement>>> mElementsByCookie;
};
