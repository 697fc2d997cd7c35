/*
 * Finds joysticks through udev, takes already opened devices through attachDevice(), and reports
 * both to one client from a single background thread. open() creates the wake descriptor and
 * starts run(), which polls that descriptor, the udev monitor and the devices; close() stops and
 * joins it. While the thread runs, mDevices is its own and needs no lock, whereas mPending is
 * filled by other threads under mPendingMutex. The matching criteria are read on the thread
 * without a lock, so set them before open().
 */
#include "libs/gamecontroller/linux/KXLinuxHIDPlatform.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace {

// The generic desktop joystick and game pad usages (HID Usage Tables 1.12, section 4)
// that udev's input_id builtin folds into ID_INPUT_JOYSTICK.
bool IsJoystickOrGamePad(const KXHIDDeviceMatch& match)
{
    return match.deviceUsagePage == 1 && (match.deviceUsage == 4 || match.deviceUsage == 5);
}

// Only the event nodes: the joydev nodes (/dev/input/jsN) of the same device speak
// another protocol.
bool IsEventNode(udev_device* device)
{
    // Accepts "event5" but not "js0". The device node is checked here because addFromUdev() builds
    // a string from it without testing for null.
    const char* sysname = udev_device_get_sysname(device);
    return sysname && std::strncmp(sysname, "event", 5) == 0 && udev_device_get_devnode(device);
}

bool IsJoystick(udev_device* device)
{
    const char* flag = udev_device_get_property_value(device, "ID_INPUT_JOYSTICK");
    return flag && std::strcmp(flag, "1") == 0;
}

} // namespace

KXLinuxHIDPlatform::KXLinuxHIDPlatform(Discovery discovery) : mDiscovery(discovery) {}

KXLinuxHIDPlatform::~KXLinuxHIDPlatform()
{
    close();
}

void KXLinuxHIDPlatform::setDeviceMatchingMultiple(std::vector<KXHIDDeviceMatch> criteria)
{
    mCriteria = std::move(criteria);
}

// One matching criterion admits every device udev flags, joystick or game pad. With no criteria,
// nothing found by udev is added; devices from attachDevice() are not filtered.
bool KXLinuxHIDPlatform::matchesJoysticks() const
{
    return std::any_of(mCriteria.begin(), mCriteria.end(), IsJoystickOrGamePad);
}

int32_t KXLinuxHIDPlatform::open(KXHIDPlatformClient& client)
{
    // Already open: the first client stays in place and the new one is ignored.
    if (mThread.joinable())
        return 0;
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return -errno;
    {
        // attachDevice() may be testing mWakeFd on another thread at this moment.
        std::lock_guard lock(mPendingMutex);
        mWakeFd = wakeFd;
    }
    // Set before the thread starts, since run() uses both without further checks. Resetting mStop
    // is what allows opening again after close().
    mClient = &client;
    mStop = false;
    try {
        mThread = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        std::lock_guard lock(mPendingMutex);
        ::close(mWakeFd);
        mWakeFd = -1;
        mClient = nullptr;
        // A zero code becomes EAGAIN, so a failed start is never returned as 0, which means
        // success.
        return -(error.code().value() ? error.code().value() : EAGAIN);
    }
    return 0;
}

// Must not be called from a client callback: those run on mThread, which cannot join itself.
// Devices still connected are dropped without a deviceRemoved() call, and those still pending are
// discarded.
void KXLinuxHIDPlatform::close()
{
    if (!mThread.joinable())
        return;
    // The flag goes up before the wake, so the woken thread is sure to see it. The client and
    // device list are cleared only after the join, because the thread uses them unlocked.
    mStop = true;
    wake();
    mThread.join();
    mClient = nullptr;
    mDevices.clear();
    std::lock_guard lock(mPendingMutex);
    ::close(mWakeFd);
    mWakeFd = -1;
    mPending.clear();
}

void KXLinuxHIDPlatform::wake()
{
    uint64_t one = 1;
    // A full counter still wakes the reader, so a failed write loses nothing.
    (void)!::write(mWakeFd, &one, sizeof one);
}

void KXLinuxHIDPlatform::attachDevice(std::shared_ptr<KXEvdevDevice> device)
{
    if (!device)
        return;
    std::lock_guard lock(mPendingMutex);
    mPending.push_back(std::move(device));
    // Testing and writing under the lock keeps close() from closing the descriptor in between.
    // Before open() there is none, and the device waits in mPending for the first pass of run().
    if (mWakeFd >= 0)
        wake();
}

void KXLinuxHIDPlatform::addDevice(std::shared_ptr<KXEvdevDevice> device)
{
    mDevices.push_back(device);
    mClient->deviceMatched(0, std::move(device));
}

// Does nothing for a device already gone, so a udev removal and a read failure together yield one
// deviceRemoved().
void KXLinuxHIDPlatform::removeDevice(const std::shared_ptr<KXEvdevDevice>& device)
{
    auto found = std::find(mDevices.begin(), mDevices.end(), device);
    if (found == mDevices.end())
        return;
    // The argument may refer to an entry of mDevices itself, as it does from handleMonitorEvent(),
    // and erase() would change or destroy it. The copy keeps the device alive through the
    // callback.
    auto keep = *found;
    mDevices.erase(found);
    mClient->deviceRemoved(0, keep);
}

void KXLinuxHIDPlatform::addFromUdev(udev_device* device)
{
    if (!IsEventNode(device) || !IsJoystick(device) || !matchesJoysticks())
        return;
    std::string node = udev_device_get_devnode(device);
    // A device plugged in between the start of the monitor and the scan turns up in both; the node
    // name keeps it from being opened twice.
    for (const auto& known : mDevices)
        if (known->node() == node)
            return;
    int32_t error = 0;
    auto opened = KXEvdevDevice::openNode(node, error);
    if (!opened) {
        // Usually a node the user may not read; the application learns of it as an error.
        mClient->deviceMatched(error, nullptr);
        return;
    }
    addDevice(std::move(opened));
}

void KXLinuxHIDPlatform::discoverPresentDevices(udev* context)
{
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (!enumerate)
        return;
    udev_enumerate_add_match_subsystem(enumerate, "input");
    udev_enumerate_add_match_property(enumerate, "ID_INPUT_JOYSTICK", "1");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        // The udev filter also lets through nodes that are not event nodes, so addFromUdev()
        // checks again. It keeps only a copy of the node name, so the reference can be dropped
        // right after.
        addFromUdev(device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
}

void KXLinuxHIDPlatform::handleMonitorEvent(udev_monitor* monitor)
{
    // Takes one event per call. Others stay queued and make the next poll() return at once.
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    const char* action = udev_device_get_action(device);
    if (action && std::strcmp(action, "add") == 0) {
        addFromUdev(device);
    } else if (action && std::strcmp(action, "remove") == 0) {
        if (const char* node = udev_device_get_devnode(device)) {
            auto found = std::find_if(mDevices.begin(), mDevices.end(),
                                      [node](const auto& known) { return known->node() == node; });
            if (found != mDevices.end())
                removeDevice(*found);
        }
    }
    udev_device_unref(device);
}

void KXLinuxHIDPlatform::run()
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    if (mDiscovery == Discovery::Udev) {
        context = udev_new();
        if (context) {
            // Watch before looking, so that a device plugged in meanwhile is not missed.
            monitor = udev_monitor_new_from_netlink(context, "udev");
            if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
                            udev_monitor_enable_receiving(monitor) < 0)) {
                udev_monitor_unref(monitor);
                monitor = nullptr;
            }
            if (!monitor)
                mClient->deviceMatched(-ENOTSUP, nullptr); // found once, never hot-plugged
            discoverPresentDevices(context);
        } else {
            mClient->deviceMatched(-ENOMEM, nullptr);
        }
    }

    std::vector<pollfd> fds;
    while (!mStop) {
        std::vector<std::shared_ptr<KXEvdevDevice>> arrived;
        {
            // Swapping the list out keeps the lock short and lets the client call attachDevice()
            // from deviceMatched() without deadlock.
            std::lock_guard lock(mPendingMutex);
            arrived.swap(mPending);
        }
        for (auto& device : arrived)
            addDevice(std::move(device));

        fds.clear();
        // Slot 0 is the wake descriptor and slot 1 the monitor if there is one, so devices start
        // at 2 with a monitor and at 1 without.
        fds.push_back({mWakeFd, POLLIN, 0});
        if (monitor)
            fds.push_back({udev_monitor_get_fd(monitor), POLLIN, 0});
        size_t firstDevice = fds.size();
        for (const auto& device : mDevices)
            fds.push_back({device->fd(), POLLIN, 0});

        // There is no timeout, so stopping and attaching depend on wake() to end the wait.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            // Ends delivery, but the thread stays joinable, so close() still has to be called and
            // cleans up as usual.
            mClient->inputValue(-errno, {});
            break;
        }
        if (mStop)
            break;

        if (fds[0].revents) {
            // Devices handed in are picked up at the top of the next pass.
            uint64_t count;
            (void)!::read(mWakeFd, &count, sizeof count);
        }
        if (monitor && fds[1].revents)
            handleMonitorEvent(monitor);

        // The devices polled this pass; the list may have changed since.
        std::vector<std::shared_ptr<KXEvdevDevice>> readable;
        for (size_t i = firstDevice; i < fds.size(); ++i) {
            // Any flag counts, not just POLLIN: poll() also reports hang-ups and errors, and
            // readAvailable() turns those into a result code.
            if (!fds[i].revents)
                continue;
            // Looked up by descriptor because the monitor event may have shifted positions in
            // mDevices. A device removed there is not found and is skipped; one added there is
            // first polled in the next pass.
            auto found = std::find_if(mDevices.begin(), mDevices.end(),
                                      [fd = fds[i].fd](const auto& device) { return device->fd() == fd; });
            if (found != mDevices.end())
                readable.push_back(*found);
        }
        for (const auto& device : readable) {
            int32_t result = device->readAvailable([this, &device](uint32_t cookie, int64_t value) {
                mClient->inputValue(0, KXHIDPlatformValue{device, cookie, value});
            });
            if (result == 0)
                continue;
            // Unplugged (udev's removal may come later or never), or a stream that
            // cannot be read any more: either way it is gone.
            if (result != -ENODEV)
                mClient->inputValue(result, {});
            // A read failing with -EIO gives the client inputValue(-EIO) and then deviceRemoved();
            // -ENODEV gives only the latter. The copy in readable keeps the device valid
            // meanwhile.
            removeDevice(device);
        }
    }

    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
}
