#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "libs/gamecontroller/KXHIDElementOwning.h"
#include "libs/gamecontroller/KXHIDElementTypes.h"
#include "libs/gamecontroller/KXHIDPlatformElement.h"

class KXHIDDevice;

// One HID element of a device: classification, name, calibrated range, normalization to
// 0..1 and the reporting filter. Only the objects of a device's flat list receive values;
// a collection's children form a separate tree used for descriptions.
class KXHIDElement : public KXHIDElementOwning {
public:
    static constexpr double normalizedMin = 0.0;
    static constexpr double normalizedMax = 1.0;
    static constexpr const char* nameKeyPrefix = "KXHID_";

    // Builds the element and, for a collection, the tree of its children.
    static std::shared_ptr<KXHIDElement> initWithHIDElementRef(std::shared_ptr<const KXHIDPlatformElement> ref,
                                                               std::weak_ptr<KXHIDElementOwning> owner,
                                                               std::weak_ptr<KXHIDDevice> device);

    std::optional<KXHIDElementList> ownedElements() const override { return mOwnedElements; }
    std::shared_ptr<KXHIDElementOwning> elementOwner() const override { return mElementOwner.lock(); }

    // Platform properties.
    int64_t cookie() const { return mRef->cookie; }
    int32_t type() const { return mRef->type; }
    int32_t collectionType() const;
    int64_t usage() const { return mRef->usage; }
    int64_t usagePage() const { return mRef->usagePage; }
    int64_t theoreticalMin() const { return mRef->logicalMin; }
    int64_t theoreticalMax() const { return mRef->logicalMax; }
    bool hasPreferredState() const { return mRef->hasPreferredState; }

    bool isPushButton() const;
    bool isConsumerElement() const;
    bool isMovingControl() const;
    bool isXAxis() const;
    bool isYAxis() const;
    bool isZAxis() const;
    bool isRzAxis() const;
    bool isPartOfDirectionPad() const;
    bool isCollection() const;

    // The raw value placed in the observed range, clamped to 0..1; 0 for an empty range.
    double normalizedValue(int64_t raw) const;
    // Normalized rest value of a self-centring element; absent for any other.
    std::optional<double> neutralValue() const;
    // Whether v differs enough from the last reported value; records v when it does.
    bool valueQualifiesForReporting(double v);

    void startCalibration();
    void receivedNewCalibrationValue(int64_t raw);
    void endCalibration();

    std::string name() const;
    std::string nameKey() const;
    std::string description() const { return descriptionAtLevel(0); }
    std::string descriptionAtLevel(int32_t level) const;

    bool twoState() const { return mTwoState; }
    void setTwoState(bool value) { mTwoState = value; }
    const std::shared_ptr<const KXHIDPlatformElement>& ioHIDElementRef() const { return mRef; }
    std::shared_ptr<KXHIDDevice> device() const { return mDevice.lock(); }
    int64_t observedMin() const { return mObservedMin; }
    void setObservedMin(int64_t value) { mObservedMin = value; }
    int64_t observedMax() const { return mObservedMax; }
    void setObservedMax(int64_t value) { mObservedMax = value; }
    int64_t observedNeutral() const { return mObservedNeutral; }
    void setObservedNeutral(int64_t value) { mObservedNeutral = value; }
    double hysteresis() const { return mHysteresis; }
    void setHysteresis(double value) { mHysteresis = value; }
    double lastReportedValue() const { return mLastReportedValue; }
    void setLastReportedValue(double value) { mLastReportedValue = value; }
    int64_t calibrationMin() const { return mCalibrationMin; }
    int64_t calibrationMax() const { return mCalibrationMax; }

    // Use initWithHIDElementRef; public only for make_shared.
    KXHIDElement(std::shared_ptr<const KXHIDPlatformElement> ref, std::weak_ptr<KXHIDElementOwning> owner,
                 std::weak_ptr<KXHIDDevice> device);

private:
    void setupChildren();
    // The axis or direction name of a moving control or direction-pad part, else null.
    const char* usageName() const;

    bool mTwoState = false;
    std::shared_ptr<const KXHIDPlatformElement> mRef;
    std::weak_ptr<KXHIDDevice> mDevice;
    int64_t mObservedMin;
    int64_t mObservedMax;
    int64_t mObservedNeutral;
    double mHysteresis = 0.0;
    double mLastReportedValue;
    std::weak_ptr<KXHIDElementOwning> mElementOwner;
    std::optional<KXHIDElementList> mOwnedElements;
    int64_t mCalibrationMin = 0;
    int64_t mCalibrationMax = 0;
};
