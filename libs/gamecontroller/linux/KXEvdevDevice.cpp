/*
 * Turns one evdev node into a HID-style device. Construction runs describe(), which fills the
 * property map and element list once; after that both are only read, so they need no lock. Events
 * then travel from readAvailable() through handleEvent() into libevdev's state and on to the sink,
 * with resync() stepping in when the kernel has dropped events. Only that libevdev state is shared
 * between the reading thread and getValue(), and mStateMutex guards it.
 */
#include "libs/gamecontroller/linux/KXEvdevDevice.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/gamecontroller/KXHIDUsages.h"
#include "libs/gamecontroller/linux/KXEvdevUsages.h"

// The unsigned char loop variable keeps bytes above 127 from being sign-extended, and the unsigned
// product wraps modulo 2^32 by design. Xor comes before multiply; swapping them would change the
// resulting ids. "a" hashes to 0xE40C292C.
uint32_t KXEvdevLocationHash(const std::string& phys)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : phys) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

KXEvdevDevice::KXEvdevDevice(libevdev* description, int fd, std::string node)
    : mDevice(description), mFd(fd), mNode(std::move(node))
{
    describe();
}

KXEvdevDevice::~KXEvdevDevice()
{
    // libevdev_free() does not close the descriptor it was made from, so the two are released
    // separately.
    if (mDevice)
        libevdev_free(mDevice);
    if (mFd >= 0)
        ::close(mFd);
}

std::shared_ptr<KXEvdevDevice> KXEvdevDevice::openNode(const std::string& node, int32_t& error)
{
    // O_NONBLOCK is required: readAvailable() reads until the kernel answers EAGAIN and would
    // otherwise hang there.
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = -errno;
        return nullptr;
    }
    libevdev* description = nullptr;
    int rc = libevdev_new_from_fd(fd, &description);
    // libevdev reports failure as a negative errno in its result, so closing fd first cannot
    // overwrite the code. From make_shared on, the device object owns both handles.
    if (rc < 0) {
        ::close(fd);
        error = rc;
        return nullptr;
    }
    error = 0;
    return std::make_shared<KXEvdevDevice>(description, fd, node);
}

void KXEvdevDevice::describe()
{
    // Without a handle the properties and elements stay empty, and copyMatchingElements() reports
    // the list as absent rather than empty.
    if (!mDevice)
        return;
    if (const char* name = libevdev_get_name(mDevice))
        mProperties["Product"] = std::string(name);
    mProperties["VendorID"] = static_cast<int64_t>(libevdev_get_id_vendor(mDevice));
    mProperties["ProductID"] = static_cast<int64_t>(libevdev_get_id_product(mDevice));
    // Most USB pads carry no serial number; an empty one counts as none, so that the
    // location tells two identical pads apart.
    if (const char* uniq = libevdev_get_uniq(mDevice); uniq && *uniq)
        mProperties["SerialNumber"] = std::string(uniq);
    if (const char* phys = libevdev_get_phys(mDevice); phys && *phys)
        mProperties["LocationID"] = static_cast<int64_t>(KXEvdevLocationHash(phys));
    // hid-input gives a game pad's buttons BTN_GAMEPAD codes and a joystick's BTN_JOYSTICK codes.
    if (libevdev_has_event_code(mDevice, EV_KEY, BTN_GAMEPAD)) {
        mProperties["PrimaryUsagePage"] = kHIDPageGenericDesktop;
        mProperties["PrimaryUsage"] = kHIDUsageGamePad;
    } else if (libevdev_has_event_code(mDevice, EV_KEY, BTN_JOYSTICK)) {
        mProperties["PrimaryUsagePage"] = kHIDPageGenericDesktop;
        mProperties["PrimaryUsage"] = kHIDUsageJoystick;
    }

    // Axes first, then keys, each in code order.
    for (uint16_t type : {uint16_t(EV_ABS), uint16_t(EV_KEY)}) {
        if (!libevdev_has_event_type(mDevice, type))
            continue;
        int maxCode = libevdev_event_type_get_max(type);
        for (int code = 0; code <= maxCode; ++code) {
            if (!libevdev_has_event_code(mDevice, type, static_cast<unsigned>(code)))
                continue;
            // Codes without a HID usage get no element. handleEvent() and resync() apply the same
            // test, so the sink sees no cookie that lacks an element.
            auto usage = KXEvdevUsageFor(type, static_cast<uint16_t>(code));
            if (!usage)
                continue;
            auto element = std::make_shared<KXHIDPlatformElement>();
            // The cookie packs type and code: button code 0x121 (BTN_JOYSTICK + 1) becomes cookie
            // 0x10121 with usage 2 on the button page.
            element->cookie = KXEvdevCookie(type, static_cast<uint16_t>(code));
            element->type = usage->elementType;
            element->collectionType = 0;
            element->usagePage = usage->usagePage;
            element->usage = usage->usage;
            element->hasPreferredState = usage->hasPreferredState;
            if (type == EV_ABS) {
                const input_absinfo* info = libevdev_get_abs_info(mDevice, static_cast<unsigned>(code));
                // Without axis info the range is the empty 0..0, which normalizedValue() maps to
                // 0.
                element->logicalMin = info ? info->minimum : 0;
                element->logicalMax = info ? info->maximum : 0;
            } else {
                element->logicalMin = 0;
                element->logicalMax = 1;
            }
            mElements.push_back(std::move(element));
        }
    }
}

KXHIDPropertyValue KXEvdevDevice::property(std::string_view key) const
{
    // The map's transparent comparator lets a string_view be looked up without building a string.
    // An unknown key yields the monostate alternative.
    auto found = mProperties.find(key);
    return found == mProperties.end() ? KXHIDPropertyValue{} : found->second;
}

std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> KXEvdevDevice::copyMatchingElements() const
{
    if (!mDevice)
        return std::nullopt;
    return mElements;
}

std::optional<int64_t> KXEvdevDevice::getValue(const KXHIDPlatformElement& element) const
{
    std::lock_guard lock(mStateMutex);
    if (!mDevice)
        return std::nullopt;
    int value = 0;
    // Splits the cookie back into type and code: 0x30001 is type 3 (EV_ABS), code 1 (ABS_Y). A
    // zero result means the device lacks that code.
    if (!libevdev_fetch_event_value(mDevice, element.cookie >> 16, element.cookie & 0xFFFF, &value))
        return std::nullopt;
    return value;
}

// Each pass appends to mBuffer, consumes the whole events and keeps a partial one for the next
// read. Less than one event is ever left over, so the read size is never zero and a count of 0
// really means end of stream.
int32_t KXEvdevDevice::readAvailable(const std::function<void(uint32_t, int64_t)>& sink)
{
    for (;;) {
        ssize_t count = ::read(mFd, mBuffer + mBuffered, sizeof mBuffer - mBuffered);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return -errno;
        }
        if (count == 0)
            return -ENODEV; // the writing end has gone
        mBuffered += static_cast<size_t>(count);
        size_t whole = mBuffered / sizeof(input_event);
        size_t index = 0;
        for (; index < whole; ++index) {
            input_event event;
            std::memcpy(&event, mBuffer + index * sizeof(input_event), sizeof event);
            if (event.type == EV_SYN && event.code == SYN_DROPPED) {
                // The kernel's queue overflowed: what follows up to the next report is
                // stale. A real device tells its current state instead; libevdev drains
                // the queue doing so, so the rest of this buffer goes too.
                if (resync(sink)) {
                    // Marks the remaining whole events as consumed; their changes are already part
                    // of the state resync() delivered.
                    index = whole;
                    break;
                }
                mDiscardingUntilReport = true;
                continue;
            }
            handleEvent(event, sink);
        }
        // With 24-byte events, 60 buffered bytes hold two whole ones: 48 are used and the last 12
        // move to the front.
        size_t used = index * sizeof(input_event);
        std::memmove(mBuffer, mBuffer + used, mBuffered - used);
        mBuffered -= used;
    }
}

void KXEvdevDevice::handleEvent(const input_event& event, const std::function<void(uint32_t, int64_t)>& sink)
{
    // The SYN_REPORT that ends the stale stretch is swallowed too; delivery resumes with the event
    // after it.
    if (mDiscardingUntilReport) {
        if (event.type == EV_SYN && event.code == SYN_REPORT)
            mDiscardingUntilReport = false;
        return;
    }
    if (event.type != EV_KEY && event.type != EV_ABS)
        return;
    {
        // The state is updated before the sink runs, so getValue() already returns the new value.
        // The lock ends first because the mutex is not recursive and the sink may call getValue().
        std::lock_guard lock(mStateMutex);
        if (libevdev_set_event_value(mDevice, event.type, event.code, event.value) != 0)
            return; // a code the device does not have
    }
    if (KXEvdevUsageFor(event.type, event.code))
        sink(KXEvdevCookie(event.type, event.code), event.value);
}

bool KXEvdevDevice::resync(const std::function<void(uint32_t, int64_t)>& sink)
{
    std::vector<input_event> changes;
    {
        std::lock_guard lock(mStateMutex);
        // A handle not made from a descriptor has nothing to query; the caller then falls back to
        // discarding until the next report.
        if (libevdev_get_fd(mDevice) < 0)
            return false;
        input_event event;
        // FORCE_SYNC makes libevdev act as if it had just seen SYN_DROPPED. The SYNC reads that
        // follow return the differences between its old state and the device's current one.
        if (libevdev_next_event(mDevice, LIBEVDEV_READ_FLAG_FORCE_SYNC, &event) != LIBEVDEV_READ_STATUS_SYNC)
            return false;
        while (libevdev_next_event(mDevice, LIBEVDEV_READ_FLAG_SYNC, &event) == LIBEVDEV_READ_STATUS_SYNC)
            changes.push_back(event);
    }
    mDiscardingUntilReport = false;
    // Delivered after the lock is released, for the same reason as in handleEvent().
    for (const input_event& event : changes)
        if ((event.type == EV_KEY || event.type == EV_ABS) && KXEvdevUsageFor(event.type, event.code))
            sink(KXEvdevCookie(event.type, event.code), event.value);
    return true;
}
