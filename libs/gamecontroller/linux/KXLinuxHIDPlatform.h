#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/gamecontroller/KXHIDPlatform.h"
#include "libs/gamecontroller/linux/KXEvdevDevice.h"

struct udev;
struct udev_monitor;
struct udev_device;

// The Linux HID platform: joysticks and game pads are the input devices udev marks with
// ID_INPUT_JOYSTICK; they are found at open, watched for arrival and removal through a udev
// monitor, and read through their event nodes. One reader thread waits on all of them and
// hands everything to the client; it stops by a flag and a join in close().
class KXLinuxHIDPlatform : public KXHIDPlatform {
public:
    enum class Discovery {
        Udev, // devices found and watched through udev
        None  // only devices handed in with attachDevice()
    };

    explicit KXLinuxHIDPlatform(Discovery discovery = Discovery::Udev);
    ~KXLinuxHIDPlatform() override;
    KXLinuxHIDPlatform(const KXLinuxHIDPlatform&) = delete;
    KXLinuxHIDPlatform& operator=(const KXLinuxHIDPlatform&) = delete;

    // Before open(). Any generic desktop joystick or game pad criterion selects the
    // ID_INPUT_JOYSTICK devices; udev makes no finer distinction.
    void setDeviceMatchingMultiple(std::vector<KXHIDDeviceMatch> criteria) override;
    int32_t open(KXHIDPlatformClient& client) override;
    void close() override;

    // Adds a device that did not come from udev (already described, with its own stream);
    // it is reported as matched and read like any other. Any thread; before open() it
    // waits for the reader to start.
    void attachDevice(std::shared_ptr<KXEvdevDevice> device);

private:
    void run();
    void wake();
    bool matchesJoysticks() const;
    void discoverPresentDevices(udev* context);
    void handleMonitorEvent(udev_monitor* monitor);
    void addFromUdev(udev_device* device);
    void addDevice(std::shared_ptr<KXEvdevDevice> device);
    void removeDevice(const std::shared_ptr<KXEvdevDevice>& device);

    const Discovery mDiscovery;
    std::vector<KXHIDDeviceMatch> mCriteria;
    KXHIDPlatformClient* mClient = nullptr;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    int mWakeFd = -1;

    // Devices handed in from other threads, picked up by the reader.
    std::mutex mPendingMutex;
    std::vector<std::shared_ptr<KXEvdevDevice>> mPending;

    // The reader's own.
    std::vector<std::shared_ptr<KXEvdevDevice>> mDevices;
};
