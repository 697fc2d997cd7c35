#pragma once

#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/gamecontroller/KXHIDPlatformDevice.h"

struct libevdev;

// An evdev input device seen as a HID device: its description (name, ids, uniq, phys and
// capabilities) is taken from a libevdev handle once, at creation; its events are read from
// its file descriptor without blocking, and kept in the libevdev handle as the device's
// current state.
class KXEvdevDevice : public KXHIDPlatformDevice {
public:
    // Takes ownership of both. fd is read for events and must be non-blocking; when
    // description was made from fd (libevdev_new_from_fd), a lost-events resync goes
    // through it.
    KXEvdevDevice(libevdev* description, int fd, std::string node);
    ~KXEvdevDevice() override;
    KXEvdevDevice(const KXEvdevDevice&) = delete;
    KXEvdevDevice& operator=(const KXEvdevDevice&) = delete;

    // Opens an event node (/dev/input/eventN); null with a negative errno in error.
    static std::shared_ptr<KXEvdevDevice> openNode(const std::string& node, int32_t& error);

    KXHIDPropertyValue property(std::string_view key) const override;
    std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> copyMatchingElements() const override;
    std::optional<int64_t> getValue(const KXHIDPlatformElement& element) const override;

    int fd() const { return mFd; }
    const std::string& node() const { return mNode; }

    // Reads everything waiting and hands each described key or axis value to sink (cookie,
    // value). Returns 0 when nothing more waits, -ENODEV when the device or the stream has
    // gone, another negative errno on a read failure. One reader at a time.
    int32_t readAvailable(const std::function<void(uint32_t cookie, int64_t value)>& sink);

private:
    void describe();
    void handleEvent(const input_event& event, const std::function<void(uint32_t, int64_t)>& sink);
    // After lost events: the device's current state, through libevdev; false when the
    // handle has no device behind it.
    bool resync(const std::function<void(uint32_t, int64_t)>& sink);

    // libevdev's state is written by the reading thread and read by getValue().
    mutable std::mutex mStateMutex;
    libevdev* mDevice;
    int mFd;
    std::string mNode;

    std::map<std::string, KXHIDPropertyValue, std::less<>> mProperties;
    std::vector<std::shared_ptr<const KXHIDPlatformElement>> mElements;

    // Reading state, touched by the reader only.
    alignas(input_event) unsigned char mBuffer[64 * sizeof(input_event)];
    size_t mBuffered = 0;
    bool mDiscardingUntilReport = false;
};

// The location of a device: a 32-bit FNV-1a hash of its physical path, so identical pads on
// different ports tell apart.
uint32_t KXEvdevLocationHash(const std::string& phys);
