/*
 * Carries device and input events from the HID platform to a delegate on the manager's thread.
 * Platform callbacks queue events in the inbox, which posts a drain task to the executor; the
 * drain passes them one by one to handleEvent. Input values are normalised, reversed, folded and
 * filtered before the delegate hears of them, or go to the element alone during calibration. The
 * inbox has its own mutex for the queue, and the property mutex guards the device map, the
 * configuration and the last reporting time.
 */
#include "libs/gamecontroller/KXGCHIDManager.h"

#include <cerrno>
#include <deque>

#include "libs/gamecontroller/linux/KXLinuxHIDPlatform.h"

namespace {

// Generic Desktop joystick and game pad (HID Usage Tables 1.12, section 4).
constexpr KXHIDDeviceMatch kJoystick{1, 4};
constexpr KXHIDDeviceMatch kGamePad{1, 5};

// The interval is kept in whole seconds in 8 bits, so 20 values per second give 0 (no
// limit at all) and 0.4 give 2. Frequencies at or below 0, or so low that the interval
// would not fit, get the longest interval that does.
int8_t IntervalForFrequency(double maxCallbackFrequency)
{
    constexpr double kLongest = 127.0;
    // Written as a negated test so that NaN, which fails every comparison, also ends up here.
    if (!(maxCallbackFrequency > 0.0))
        return static_cast<int8_t>(kLongest);
    double seconds = 1.0 / maxCallbackFrequency;
    // A frequency of 0.01 gives 100 seconds and fits; 0.005 gives 200, which would overflow the 8
    // bits, so it becomes 127.
    if (!(seconds <= kLongest))
        return static_cast<int8_t>(kLongest);
    return static_cast<int8_t>(static_cast<int32_t>(seconds));
}

size_t ModeIndex(KXGCRunLoopMode mode)
{
    return mode == KXGCRunLoopMode::ModalPanel ? 1 : 0;
}

} // namespace

// The platform's callbacks wait here until the manager's thread drains them. Only the
// events of registered callbacks are kept, and they are drained only in the mode the
// manager is scheduled in: while unscheduled, or in the other mode, they wait.
class KXGCHIDManager::Inbox : public KXHIDPlatformClient, public std::enable_shared_from_this<Inbox> {
public:
    explicit Inbox(std::shared_ptr<KXGCExecutor> executor) : mExecutor(std::move(executor)) {}

    bool hasExecutor() const { return mExecutor != nullptr; }

    // Set once, on the manager's thread, before anything is delivered.
    void setOwner(std::weak_ptr<KXGCHIDManager> owner) { mOwner = std::move(owner); }

    void deviceMatched(int32_t result, std::shared_ptr<KXHIDPlatformDevice> device) override
    {
        push(Event{Kind::Matched, result, std::move(device), {}});
    }
    void deviceRemoved(int32_t result, std::shared_ptr<KXHIDPlatformDevice> device) override
    {
        push(Event{Kind::Removed, result, std::move(device), {}});
    }
    void inputValue(int32_t result, KXHIDPlatformValue value) override
    {
        push(Event{Kind::Value, result, nullptr, std::move(value)});
    }

    // Looked at when an event is pushed, so turning it off stops new events but leaves queued ones
    // in place.
    void registerDeviceCallbacks(bool on)
    {
        std::lock_guard lock(mMutex);
        mDeviceCallbacks = on;
    }
    void registerValueCallback(bool on)
    {
        std::lock_guard lock(mMutex);
        mValueCallback = on;
    }
    void schedule(KXGCRunLoopMode mode)
    {
        bool post;
        {
            std::lock_guard lock(mMutex);
            mScheduled = true;
            mMode = mode;
            // Events may have piled up while unscheduled or in the other mode; no push will
            // announce them again, so a drain is claimed here.
            post = claimDrainLocked();
        }
        // Posted after the lock is released, so the executor's code does not run under the inbox
        // mutex.
        if (post)
            postDrain(mode);
    }
    void unschedule()
    {
        std::lock_guard lock(mMutex);
        // Queued events are kept. A drain already running stops before its next event, and one
        // still waiting in the executor finds nothing to do.
        mScheduled = false;
    }

private:
    using Kind = EventKind;
    struct Event {
        Kind kind;
        int32_t result;
        std::shared_ptr<KXHIDPlatformDevice> device;
        KXHIDPlatformValue value;
    };

    void push(Event event)
    {
        KXGCRunLoopMode mode;
        bool post;
        {
            std::lock_guard lock(mMutex);
            bool registered = event.kind == Kind::Value ? mValueCallback : mDeviceCallbacks;
            if (!registered)
                return;
            mEvents.push_back(std::move(event));
            // Copied under the lock, since the manager's thread may change the mode before the
            // task is posted.
            mode = mMode;
            post = claimDrainLocked();
        }
        if (post)
            postDrain(mode);
    }

    // One drain task per mode is enough however many events wait.
    bool claimDrainLocked()
    {
        // The caller holds mMutex, so the check and the claim are one step and two threads cannot
        // both post a drain for the same events.
        if (!mScheduled || mEvents.empty() || mDrainPending[ModeIndex(mMode)])
            return false;
        mDrainPending[ModeIndex(mMode)] = true;
        return true;
    }

    void postDrain(KXGCRunLoopMode mode)
    {
        // The task holds the inbox weakly, so one that runs after the manager and inbox are gone
        // does nothing.
        std::weak_ptr<Inbox> weak = weak_from_this();
        mExecutor->post(mode, [weak, mode] {
            if (auto inbox = weak.lock())
                inbox->drain(mode);
        });
    }

    void drain(KXGCRunLoopMode mode)
    {
        {
            std::lock_guard lock(mMutex);
            // Cleared before any event is taken. Were it cleared after the loop, an event pushed
            // between the last empty check and the clearing would claim no task and could wait
            // until another one came.
            mDrainPending[ModeIndex(mode)] = false;
        }
        // Held for the whole drain: a delegate that drops the last reference to the manager
        // during a callback ends it here, after the callback has returned.
        auto owner = mOwner.lock();
        if (!owner)
            return;
        for (;;) {
            Event event;
            {
                std::lock_guard lock(mMutex);
                // Checked again for every event, because the callback before may have unscheduled
                // the manager or switched its mode.
                if (!mScheduled || mMode != mode || mEvents.empty())
                    return;
                event = std::move(mEvents.front());
                mEvents.pop_front();
            }
            // Called without the lock, so the platform can go on pushing and a delegate can call
            // setModalMode without a deadlock.
            owner->handleEvent(event.kind, event.result, event.device, event.value);
        }
    }

    std::shared_ptr<KXGCExecutor> mExecutor;
    // Weak because the manager owns the inbox; a strong pointer would keep both alive for good.
    std::weak_ptr<KXGCHIDManager> mOwner;
    std::mutex mMutex;
    std::deque<Event> mEvents;
    bool mDeviceCallbacks = false;
    bool mValueCallback = false;
    bool mScheduled = false;
    KXGCRunLoopMode mMode = KXGCRunLoopMode::Default;
    // One flag per mode: after a switch, the old mode's task may still be waiting while the new
    // mode needs its own.
    bool mDrainPending[2] = {false, false};
};

KXGCHIDManager::KXGCHIDManager(std::shared_ptr<KXGCConfigurationManager> configManager, double maxCallbackFrequency,
                               std::shared_ptr<KXGCExecutor> executor, std::unique_ptr<KXHIDPlatform> platform)
    : mConfigManager(std::move(configManager)),
      mGameControllerHidManager(platform ? std::move(platform) : std::make_unique<KXLinuxHIDPlatform>()),
      mInbox(std::make_shared<Inbox>(std::move(executor)))
{
    mMinCallbackInterval = IntervalForFrequency(maxCallbackFrequency);
    // The interval counts from construction until the first report resets it.
    mLastValueReportingTime = Clock::now();
}

std::shared_ptr<KXGCHIDManager> KXGCHIDManager::initWithConfigurationManager(
    std::shared_ptr<KXGCConfigurationManager> configManager, double maxCallbackFrequency,
    std::shared_ptr<KXGCExecutor> executor, std::unique_ptr<KXHIDPlatform> platform)
{
    auto manager = std::make_shared<KXGCHIDManager>(std::move(configManager), maxCallbackFrequency,
                                                    std::move(executor), std::move(platform));
    // Needs the finished shared pointer, so it cannot happen in the constructor.
    manager->mInbox->setOwner(manager);
    return manager;
}

KXGCHIDManager::~KXGCHIDManager()
{
    // Undoes the steps of setupWithDelegate in reverse order; skipped when opening did not
    // succeed.
    if (mSuccessfullySetUp) {
        mGameControllerHidManager->close();
        unscheduleFromRunLoop();
        mInbox->registerValueCallback(false);
        mInbox->registerDeviceCallbacks(false);
    }
    // Stops the platform's own thread, if it has one, whether or not opening succeeded.
    mGameControllerHidManager.reset();
}

int32_t KXGCHIDManager::setupWithDelegate(std::weak_ptr<KXGCHIDManagerDelegate> delegate)
{
    mDelegate = std::move(delegate);
    // Without an event loop to run on, nothing could ever be delivered.
    if (!mInbox->hasExecutor())
        return -EINVAL;
    // Matching, connection callbacks and scheduling come before open(), so devices reported while
    // it runs are queued; push() drops events whose callback is not registered.
    matchWithGameControllers();
    registerConnectionCallbacks();
    scheduleWithRunLoop();
    int32_t result = mGameControllerHidManager->open(*mInbox);
    if (result == 0) {
        // Values count only once opening has succeeded; those pushed earlier are dropped.
        mInbox->registerValueCallback(true);
        mSuccessfullySetUp = true;
    }
    return result;
}

void KXGCHIDManager::matchWithGameControllers()
{
    mGameControllerHidManager->setDeviceMatchingMultiple({kJoystick, kGamePad});
}

void KXGCHIDManager::registerConnectionCallbacks()
{
    mInbox->registerDeviceCallbacks(true);
}

void KXGCHIDManager::scheduleWithRunLoop()
{
    mInbox->schedule(mModalMode ? KXGCRunLoopMode::ModalPanel : KXGCRunLoopMode::Default);
}

void KXGCHIDManager::unscheduleFromRunLoop()
{
    mInbox->unschedule();
}

void KXGCHIDManager::setModalMode(bool value)
{
    if (value == mModalMode)
        return;
    // Leaving one mode and entering the other moves waiting events along: schedule() claims a
    // drain for them in the new mode.
    unscheduleFromRunLoop();
    mModalMode = value;
    scheduleWithRunLoop();
}

std::shared_ptr<KXGCConfigurationManager> KXGCHIDManager::configManager() const
{
    std::lock_guard lock(mPropertyMutex);
    return mConfigManager;
}

void KXGCHIDManager::setConfigManager(std::shared_ptr<KXGCConfigurationManager> value)
{
    std::lock_guard lock(mPropertyMutex);
    mConfigManager = std::move(value);
}

KXGCHIDManager::Clock::time_point KXGCHIDManager::lastValueReportingTime() const
{
    std::lock_guard lock(mPropertyMutex);
    return mLastValueReportingTime;
}

void KXGCHIDManager::setLastValueReportingTime(Clock::time_point value)
{
    std::lock_guard lock(mPropertyMutex);
    mLastValueReportingTime = value;
}

KXGCHIDManager::DeviceMap KXGCHIDManager::connectedDevices() const
{
    std::lock_guard lock(mPropertyMutex);
    // Returns a copy, so callers can walk the devices without the lock while others connect or
    // leave.
    return mConnectedDevices;
}

void KXGCHIDManager::setConnectedDevices(DeviceMap value)
{
    std::lock_guard lock(mPropertyMutex);
    mConnectedDevices = std::move(value);
}

std::vector<std::shared_ptr<KXHIDDevice>> KXGCHIDManager::devices() const
{
    std::vector<std::shared_ptr<KXHIDDevice>> result;
    for (const auto& [handle, device] : connectedDevices())
        result.push_back(device);
    return result;
}

void KXGCHIDManager::handleEvent(EventKind kind, int32_t result, const std::shared_ptr<KXHIDPlatformDevice>& device,
                                 const KXHIDPlatformValue& value)
{
    // A failed event is reported as an error only; its device or value is not used.
    if (result != 0) {
        hidError(result);
        return;
    }
    switch (kind) {
    case EventKind::Matched:
        deviceConnected(device);
        break;
    case EventKind::Removed:
        deviceDisconnected(device);
        break;
    case EventKind::Value:
        inputValueUpdate(value);
        break;
    }
}

void KXGCHIDManager::deviceConnected(const std::shared_ptr<KXHIDPlatformDevice>& platformDevice)
{
    auto device = KXHIDDevice::initWithHIDDeviceRef(platformDevice, weak_from_this());
    {
        std::lock_guard lock(mPropertyMutex);
        // Keyed by the platform object's address, the same pointer input values carry. The entry
        // is made before the delegate is told, so devices() already includes the new one.
        mConnectedDevices[platformDevice.get()] = device;
    }
    // Called outside the lock, because a delegate that asks for devices() takes the same mutex.
    if (auto receiver = mDelegate.lock())
        receiver->hidManagerDeviceConnected(*this, device);
}

void KXGCHIDManager::deviceDisconnected(const std::shared_ptr<KXHIDPlatformDevice>& platformDevice)
{
    std::shared_ptr<KXHIDDevice> device;
    {
        std::lock_guard lock(mPropertyMutex);
        auto found = mConnectedDevices.find(platformDevice.get());
        if (found != mConnectedDevices.end()) {
            device = found->second;
            mConnectedDevices.erase(found);
        }
    }
    // The device has left the map by now. One that was not in the map is still announced, as a
    // null pointer, so a delegate must expect that.
    if (auto receiver = mDelegate.lock())
        receiver->hidManagerDeviceDisconnected(*this, device);
}

void KXGCHIDManager::inputValueUpdate(const KXHIDPlatformValue& value)
{
    if (mCalibrationMode)
        inputValueUpdateForCalibration(value);
    else
        inputValueUpdateRegular(value);
}

std::shared_ptr<KXHIDElement> KXGCHIDManager::elementForValueRef(const KXHIDPlatformValue& value) const
{
    std::shared_ptr<KXHIDDevice> device;
    {
        std::lock_guard lock(mPropertyMutex);
        auto found = mConnectedDevices.find(value.device.get());
        if (found != mConnectedDevices.end())
            device = found->second;
    }
    // Null when the device is no longer connected, as with a value still queued behind its
    // removal.
    return device ? device->elementWithCookie(value.cookie) : nullptr;
}

void KXGCHIDManager::inputValueUpdateRegular(const KXHIDPlatformValue& value)
{
    auto receiver = mDelegate.lock();
    if (!receiver)
        return;
    auto element = elementForValueRef(value);
    if (!element)
        return;
    // Kept apart so that the raw report shows the number as the platform gave it, neither reversed
    // nor folded.
    int64_t raw = value.integerValue;
    double v = element->normalizedValue(raw);
    auto config = configManager();
    // Reversal comes before folding: a reversed button reports 1 at rest and 0 when pressed.
    if (config && config->mustReverseDirection(*element))
        v = 1.0 - v;
    if (element->twoState())
        v = (v == 0.0) ? 0.0 : 1.0;
    if (!element->valueQualifiesForReporting(v))
        return;
    // Comes last because passing it restarts the clock; a value rejected by the check above must
    // not use up the interval.
    if (!valuePassesFrequencyRestriction(v, *element))
        return;
    if (mReportRawValues)
        receiver->hidManagerElementNewRawValue(*this, element, raw);
    if (mReportMappedValues && config) {
        // May register a default configuration, so the first value from an unknown device can
        // already arrive with an action.
        if (auto action = config->actionString(*element))
            receiver->hidManagerActionNewValue(*this, *action, v);
    }
}

bool KXGCHIDManager::valuePassesFrequencyRestriction(double value, const KXHIDElement& element)
{
    // Presses and releases are not limited, and they leave the clock alone.
    if (element.twoState())
        return true;
    // One clock serves all elements, so a report from one axis holds back the others too. With an
    // interval of 2, a middling value 1.5 seconds after the last report is dropped, while one at
    // either end passes and restarts the clock.
    double elapsed = std::chrono::duration<double>(Clock::now() - lastValueReportingTime()).count();
    double interval = static_cast<double>(mMinCallbackInterval);
    // The ends and the rest position always get through, so a stick let go is never lost.
    bool passes = elapsed >= interval || value == KXHIDElement::normalizedMin ||
                  value == KXHIDElement::normalizedMax ||
                  (element.hasPreferredState() && value == element.normalizedValue(element.observedNeutral()));
    if (passes)
        setLastValueReportingTime(Clock::now());
    return passes;
}

void KXGCHIDManager::inputValueUpdateForCalibration(const KXHIDPlatformValue& value)
{
    auto element = elementForValueRef(value);
    // Elements get the raw number, with no reversal or filtering, and the delegate hears nothing.
    // Buttons are ignored.
    if (element && element->isMovingControl())
        element->receivedNewCalibrationValue(value.integerValue);
}

void KXGCHIDManager::hidError(int32_t code)
{
    if (auto receiver = mDelegate.lock())
        receiver->hidManagerHidError(*this, code);
}

void KXGCHIDManager::startCalibration()
{
    // A repeated call must not start the devices' calibration over again.
    if (mCalibrationMode)
        return;
    mCalibrationMode = true;
    // Works on a copy of the device list, so it reaches the devices connected at this moment.
    for (const auto& device : devices())
        device->startCalibration();
}

void KXGCHIDManager::endCalibration()
{
    if (!mCalibrationMode)
        return;
    mCalibrationMode = false;
    for (const auto& device : devices())
        device->endCalibration();
}

void KXGCHIDManager::startLimitedValueReportingWithHysteresis(double hysteresis)
{
    // Applies to the devices connected now; the manager does not keep the hysteresis for later
    // ones.
    for (const auto& device : devices())
        device->startLimitedValueReportingWithHysteresis(hysteresis);
}

void KXGCHIDManager::endLimitedValueReporting()
{
    for (const auto& device : devices())
        device->endLimitedValueReporting();
}
