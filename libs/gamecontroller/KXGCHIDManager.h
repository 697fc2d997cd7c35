#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/gamecontroller/KXGCConfigurationManager.h"
#include "libs/gamecontroller/KXGCExecutor.h"
#include "libs/gamecontroller/KXGCHIDManagerDelegate.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "libs/gamecontroller/KXHIDPlatform.h"

// The library's entry point: keeps one KXHIDDevice per connected joystick or game pad,
// turns each platform value into 0..1 and reports it to the delegate as the value of a
// mapped action (and, when asked, raw). Everything runs on the thread that set it up,
// reached through the application's executor; the platform layer may deliver from a
// thread of its own, and its callbacks wait in an inbox until that thread drains it.
// Create, use and drop the manager on that one thread.
class KXGCHIDManager : public std::enable_shared_from_this<KXGCHIDManager> {
public:
    using Clock = std::chrono::steady_clock;
    using DeviceMap = std::map<const KXHIDPlatformDevice*, std::shared_ptr<KXHIDDevice>>;

    // platform: the device layer; null selects the Linux one (udev discovery, evdev reading).
    static std::shared_ptr<KXGCHIDManager> initWithConfigurationManager(
        std::shared_ptr<KXGCConfigurationManager> configManager, double maxCallbackFrequency,
        std::shared_ptr<KXGCExecutor> executor, std::unique_ptr<KXHIDPlatform> platform = nullptr);
    ~KXGCHIDManager();

    // Sets the delegate and starts matching and delivery; returns the platform's result of
    // opening (0 is success), or -EINVAL when the manager was made without an executor.
    int32_t setupWithDelegate(std::weak_ptr<KXGCHIDManagerDelegate> delegate);

    bool reportRawValues() const { return mReportRawValues; }
    void setReportRawValues(bool value) { mReportRawValues = value; }
    bool reportMappedValues() const { return mReportMappedValues; }
    void setReportMappedValues(bool value) { mReportMappedValues = value; }
    bool modalMode() const { return mModalMode; }
    // Moves delivery to the other executor mode.
    void setModalMode(bool value);
    std::shared_ptr<KXGCConfigurationManager> configManager() const;
    void setConfigManager(std::shared_ptr<KXGCConfigurationManager> value);
    std::shared_ptr<KXGCHIDManagerDelegate> delegate() const { return mDelegate.lock(); }
    void setDelegate(std::weak_ptr<KXGCHIDManagerDelegate> value) { mDelegate = std::move(value); }

    // The connected devices, in no defined order.
    std::vector<std::shared_ptr<KXHIDDevice>> devices() const;

    void startCalibration();
    void endCalibration();
    void startLimitedValueReportingWithHysteresis(double hysteresis);
    void endLimitedValueReporting();

    bool successfullySetUp() const { return mSuccessfullySetUp; }
    void setSuccessfullySetUp(bool value) { mSuccessfullySetUp = value; }
    bool calibrationMode() const { return mCalibrationMode; }
    void setCalibrationMode(bool value) { mCalibrationMode = value; }
    // Whole seconds between two reported values of elements that are not two-state.
    int8_t minCallbackInterval() const { return mMinCallbackInterval; }
    void setMinCallbackInterval(int8_t value) { mMinCallbackInterval = value; }
    Clock::time_point lastValueReportingTime() const;
    void setLastValueReportingTime(Clock::time_point value);
    KXHIDPlatform* gameControllerHidManager() const { return mGameControllerHidManager.get(); }
    DeviceMap connectedDevices() const;
    void setConnectedDevices(DeviceMap value);

    // Use initWithConfigurationManager; public only for make_shared.
    KXGCHIDManager(std::shared_ptr<KXGCConfigurationManager> configManager, double maxCallbackFrequency,
                   std::shared_ptr<KXGCExecutor> executor, std::unique_ptr<KXHIDPlatform> platform);

private:
    class Inbox;
    friend class Inbox;
    enum class EventKind { Matched, Removed, Value };

    void matchWithGameControllers();
    void registerConnectionCallbacks();
    void scheduleWithRunLoop();
    void unscheduleFromRunLoop();
    void deviceConnected(const std::shared_ptr<KXHIDPlatformDevice>& device);
    void deviceDisconnected(const std::shared_ptr<KXHIDPlatformDevice>& device);
    void inputValueUpdate(const KXHIDPlatformValue& value);
    void inputValueUpdateRegular(const KXHIDPlatformValue& value);
    void inputValueUpdateForCalibration(const KXHIDPlatformValue& value);
    bool valuePassesFrequencyRestriction(double value, const KXHIDElement& element);
    std::shared_ptr<KXHIDElement> elementForValueRef(const KXHIDPlatformValue& value) const;
    void hidError(int32_t code);
    void handleEvent(EventKind kind, int32_t result, const std::shared_ptr<KXHIDPlatformDevice>& device,
                     const KXHIDPlatformValue& value);

    bool mModalMode = false;
    bool mReportRawValues = false;
    bool mReportMappedValues = true;
    bool mSuccessfullySetUp = false;
    bool mCalibrationMode = false;
    int8_t mMinCallbackInterval = 0;
    std::shared_ptr<KXGCConfigurationManager> mConfigManager;
    std::weak_ptr<KXGCHIDManagerDelegate> mDelegate;
    Clock::time_point mLastValueReportingTime;
    std::unique_ptr<KXHIDPlatform> mGameControllerHidManager;
    DeviceMap mConnectedDevices;
    // Guards the three whole-reference properties above against torn reads.
    mutable std::mutex mPropertyMutex;
    std::shared_ptr<Inbox> mInbox;
};
