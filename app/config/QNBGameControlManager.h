#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/config/QNBGamePadActionSender.h"
#include "libs/gamecontroller/KXGCHIDManagerDelegate.h"

class KXGCConfigurationManager;
class KXGCExecutor;
class KXGCHIDManager;
class KXGCUserDefaults;
class KXHIDPlatform;
struct Notification;

// The application's one binding between Joyvane and the emulator: it hands Joyvane the
// table of actions, prepares each controller that arrives, turns every mapped value into
// a game-pad action for the active machine window (GamePadActionTargets) and republishes
// arrivals, removals and raw values as notifications (NotificationCenter, sender: the
// manager). Made once at launch on the main thread, kept until the process ends; every
// call and every notification happens on the main thread.
class QNBGameControlManager : public KXGCHIDManagerDelegate {
public:
    // Posted after a controller arrived and was prepared; "GameDevice": the KXHIDDevice.
    static const char* gameDeviceConnectedNotification() { return "QNBGameDeviceConnected"; }
    // Posted after a controller left; "GameDevice": the KXHIDDevice. The capital C is
    // the name observers must use.
    static const char* gameDeviceDisconnectedNotification() { return "QNBGameDeviceDisConnected"; }
    // Posted for a raw value while raw reporting is on; "GameDeviceElement": the
    // KXHIDElement, which knows its device and value.
    static constexpr const char* kGameDeviceElementValueNotification = "QNBGameDeviceElementValue";
    static constexpr const char* kGameDeviceKey = "GameDevice";
    static constexpr const char* kGameDeviceElementKey = "GameDeviceElement";
    static constexpr double kMaxCallbackFrequency = 20.0;
    // A stick is reported again only after it moved this much of its range (or reached an
    // end or its rest position): small enough for a paddle's 256 steps to feel smooth,
    // large enough to hide the noise of a worn potentiometer.
    static constexpr double kMovingControlHysteresis = 0.015;

    // The application's manager: the mappings stored in the user defaults, the controllers
    // udev finds, delivery on the main thread's event loop (whose nested loops deliver
    // too, so a modal window keeps receiving). Never fails: without access to the
    // controllers no device is ever reported and the emulator runs without them.
    QNBGameControlManager();
    // Its own settings, event loop and device layer (tests); a null executor is the main
    // thread's, a null platform Linux's.
    QNBGameControlManager(std::shared_ptr<KXGCUserDefaults> userDefaults, std::shared_ptr<KXGCExecutor> executor,
                          std::unique_ptr<KXHIDPlatform> platform);
    ~QNBGameControlManager() override;
    QNBGameControlManager(const QNBGameControlManager&) = delete;
    QNBGameControlManager& operator=(const QNBGameControlManager&) = delete;

    // The screen view takes the game pad for paddles and buttons only while this is above 0.
    int64_t numConnectedGameDevices() const;
    // The connected controllers; the order holds while none arrives or leaves.
    std::vector<std::shared_ptr<KXHIDDevice>> gameDevices() const;
    // The store every value is mapped with. Installing one saves nothing.
    std::shared_ptr<KXGCConfigurationManager> configManager() const;
    void setConfigManager(std::shared_ptr<KXGCConfigurationManager> store);
    // Writes the store in use to the user defaults; the application calls it when it quits.
    void saveUserDefaults();
    // For the game-controller window, which switches the reporting while it is open.
    KXGCHIDManager& hidManager() { return *mHidManager; }

    // The device or element a notification of this manager carries; null when it carries
    // none or something else.
    static std::shared_ptr<KXHIDDevice> GameDeviceOf(const Notification& notification);
    static std::shared_ptr<KXHIDElement> GameDeviceElementOf(const Notification& notification);

    // Joyvane's delegate operations.
    void hidManagerDeviceConnected(KXGCHIDManager& manager, const std::shared_ptr<KXHIDDevice>& device) override;
    void hidManagerDeviceDisconnected(KXGCHIDManager& manager, const std::shared_ptr<KXHIDDevice>& device) override;
    void hidManagerHidError(KXGCHIDManager& manager, int32_t code) override;
    void hidManagerActionNewValue(KXGCHIDManager& manager, const std::string& action, double newValue) override;
    void hidManagerElementNewRawValue(KXGCHIDManager& manager, const std::shared_ptr<KXHIDElement>& element,
                                      int64_t newRawValue) override;

private:
    // Joyvane holds its delegate weakly; the delegate reference it gets shares this
    // token's life, which ends with the manager.
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
    std::shared_ptr<KXGCHIDManager> mHidManager;
    QNBGamePadActionSender mGamepadActionSender;
};
