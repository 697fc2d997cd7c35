/*
 * Drives KXGCHIDManager from both sides without hardware: events go in through the fake platform's
 * client, and what comes out is compared as strings taken from the recording delegate. Between the
 * two sits an executor that runs only by hand, so a test can change or destroy the manager while a
 * task is still waiting. Taking the delegate's reports also clears them, which is why tests drain
 * "connected" before they compare values. The collaborators are shared with the manager and can
 * still be inspected once it is gone.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "libs/gamecontroller/KXGCHIDManager.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"
#include "tests/gamecontroller/TestHelpers.h"

using namespace joyvane::test;
using Strings = std::vector<std::string>;

namespace {

// The manager stays null until a test calls Make, so a test can first prepare the platform state,
// such as the result of opening. The other members are shared pointers, so the open and close
// counts and any queued tasks survive manager.reset().
class KXGCHIDManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeHIDPlatform::State> platform = std::make_shared<FakeHIDPlatform::State>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<KXGCHIDManager> manager;

    int32_t Make(double frequency = 20)
    {
        manager = KXGCHIDManager::initWithConfigurationManager(AppStore(defaults), frequency, executor,
                                                               std::make_unique<FakeHIDPlatform>(platform));
        // Hands back the setup status, 0 on success or the error from opening, so that a test can
        // assert on it first.
        return manager->setupWithDelegate(delegate);
    }
    // A game pad of vendor 1118, product 654 (X, Y, Z, Rz -127..127 at 10..13; buttons at 20...).
    std::shared_ptr<FakePlatformDevice> Connect(const std::string& serial = "S")
    {
        auto pad = FakePlatformDevice::GamePad(1118, 654);
        // The serial number becomes part of the instance ID, here "1118-654.S", so pads with
        // different serials are told apart even though vendor and product match.
        pad->properties["SerialNumber"] = serial;
        platform->client->deviceMatched(0, pad);
        executor->run();
        return pad;
    }
    void Send(const std::shared_ptr<FakePlatformDevice>& pad, uint32_t cookie, int64_t value)
    {
        // The leading 0 is the status; a non-zero one is reported as an error instead of a value.
        // Tests that need a value to stay queued call inputValue themselves and leave out the run.
        platform->client->inputValue(0, KXHIDPlatformValue{pad, cookie, value});
        executor->run();
    }
    std::shared_ptr<KXHIDElement> ElementOf(const std::shared_ptr<FakePlatformDevice>& pad, int64_t cookie)
    {
        // Devices are keyed by the address of the platform handle, and at() throws for a pad that
        // is not connected. An unknown cookie gives null instead.
        return manager->connectedDevices().at(pad.get())->elementWithCookie(cookie);
    }
};

} // namespace

TEST(KXGCHIDManager, IntervalIsWholeSecondsOfTheFrequency)
{
    // The interval is 1 / frequency cut to whole seconds and capped at 127: 20 gives 0.05 and so
    // 0, 0.4 gives 2.5 and so 2, and 0.001 gives 1000 and so 127. Zero and negative frequencies
    // get the cap too.
    const std::pair<double, int> cases[] = {{20, 0}, {1, 1}, {0.75, 1}, {0.4, 2}, {1.0 / 127, 127},
                                            {0.001, 127}, {0, 127}, {-3, 127}};
    for (const auto& [frequency, interval] : cases) {
        auto manager = KXGCHIDManager::initWithConfigurationManager(
            AppStore(std::make_shared<MemoryUserDefaults>()), frequency, std::make_shared<ManualExecutor>(),
            std::make_unique<FakeHIDPlatform>(std::make_shared<FakeHIDPlatform::State>()));
        EXPECT_EQ(manager->minCallbackInterval(), interval) << frequency;
    }
}

TEST_F(KXGCHIDManagerTest, SetUpMatchesJoysticksAndGamePads)
{
    ASSERT_EQ(Make(), 0);
    // On HID usage page 1, usage 4 is a joystick and usage 5 a game pad. The checks also fix the
    // order in which the two criteria are handed over.
    ASSERT_EQ(platform->criteria.size(), 2u);
    EXPECT_EQ(platform->criteria[0].deviceUsagePage, 1u);
    EXPECT_EQ(platform->criteria[0].deviceUsage, 4u);
    EXPECT_EQ(platform->criteria[1].deviceUsagePage, 1u);
    EXPECT_EQ(platform->criteria[1].deviceUsage, 5u);
    EXPECT_TRUE(manager->successfullySetUp());
    EXPECT_TRUE(manager->reportMappedValues());
    EXPECT_FALSE(manager->reportRawValues());
}

TEST_F(KXGCHIDManagerTest, ValuesReachTheDelegateAsDefaultMappedActions)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    EXPECT_EQ(delegate->take(), Strings{"connected"});
    // Axis values are normalized over -127..127, so 64 becomes (64 + 127) / 254 = 0.752 and -64
    // becomes 63 / 254 = 0.248. An empty string means that no report is expected.
    const std::tuple<uint32_t, int64_t, const char*> values[] = {
        {10, 127, "paddle0analog 1"},       {11, -127, "paddle1analog 0"},    {12, 64, "paddle2analog 0.752"},
        {13, 0, ""}, // Rz at rest: no change from the starting value
        {13, -64, "paddle3analog 0.248"},   {20, 1, "paddle0button 1"},      {21, 1, "paddle1button 1"},
        {22, 1, "paddle2button 1"},         {23, 1, "pauseAndResume 1"},     {24, 1, "pausePlusConfigure 1"},
        {25, 1, ""},                        // the sixth button has no action
        {99, 1, ""},                        // no such element
    };
    for (const auto& [cookie, raw, report] : values) {
        Send(pad, cookie, raw);
        EXPECT_EQ(delegate->take(), *report ? Strings{report} : Strings{}) << cookie;
    }
    // The first mapped value registered the pad's default configuration.
    EXPECT_EQ(manager->configManager()->deviceInstanceConfigs().count("1118-654.S"), 1u);
    // The unmapped button's value still counts as reported.
    EXPECT_EQ(ElementOf(pad, 25)->lastReportedValue(), 1.0);

    // A value of a device that is not connected is dropped.
    auto stranger = FakePlatformDevice::GamePad(1, 1);
    Send(stranger, 10, 127);
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(KXGCHIDManagerTest, ReversalComesBeforeTwoStateFolding)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();
    auto store = manager->configManager();
    auto button = ElementOf(pad, 20);
    button->setTwoState(true);
    // No mapped value has arrived yet to register a configuration for this pad, so one is
    // requested before the reversal settings are written.
    store->existingOrDefaultConfiguration(*button->device());
    store->setReverseDirection(true, *button);
    store->setReverseDirection(true, *ElementOf(pad, 10));

    Send(pad, 20, 0); // at rest, reversed: pressed
    Send(pad, 20, 1); // pressed, reversed: released
    // Raw 127 normalizes to 1, and reversal turns that into 0.
    Send(pad, 10, 127);
    EXPECT_EQ(delegate->take(), (Strings{"paddle0button 1", "paddle0button 0", "paddle0analog 0"}));

    // Any value away from zero folds to 1.
    auto wide = ElementOf(pad, 21);
    wide->setTwoState(true);
    // With the maximum raised to 255, raw 10 is only about 0.04 but still folds to 1. Raw 200
    // folds to 1 as well and is dropped as a repeat, so three values give two reports.
    wide->setObservedMax(255);
    Send(pad, 21, 10);
    Send(pad, 21, 200);
    Send(pad, 21, 0);
    EXPECT_EQ(delegate->take(), (Strings{"paddle1button 1", "paddle1button 0"}));
}

TEST_F(KXGCHIDManagerTest, RawReportsComeFirstAndCarryThePlatformValue)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();
    manager->configManager()->existingOrDefaultConfiguration(*ElementOf(pad, 10)->device());
    manager->configManager()->setReverseDirection(true, *ElementOf(pad, 10));
    manager->setReportRawValues(true);
    // The raw report shows 127 untouched, while the mapped one for the same value is already
    // reversed to 0.
    Send(pad, 10, 127);
    Send(pad, 25, 1); // raw only: no action
    EXPECT_EQ(delegate->take(), (Strings{"raw 10 127", "paddle0analog 0", "raw 25 1"}));

    // Both off: values still pass the filters.
    manager->setReportRawValues(false);
    manager->setReportMappedValues(false);
    Send(pad, 11, 127);
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(ElementOf(pad, 11)->lastReportedValue(), 1.0);
}

TEST_F(KXGCHIDManagerTest, WithoutDelegateValuesLeaveNoTrace)
{
    ASSERT_EQ(Make(), 0);
    manager->setDelegate({});
    auto pad = Connect();
    ASSERT_EQ(manager->devices().size(), 1u); // connections are still recorded
    // Taken before the value is sent, to show that a value nobody can receive does not restart the
    // frequency interval either.
    auto before = manager->lastValueReportingTime();
    Send(pad, 10, 127);
    EXPECT_EQ(ElementOf(pad, 10)->lastReportedValue(), 0.5);
    EXPECT_EQ(manager->lastValueReportingTime(), before);
    EXPECT_TRUE(manager->configManager()->deviceInstanceConfigs().empty());

    // A delegate that has gone away counts as none.
    manager->setDelegate(delegate);
    // This drops the last strong reference, which works only because the manager does not keep its
    // delegate alive.
    delegate.reset();
    Send(pad, 10, 127);
    EXPECT_EQ(ElementOf(pad, 10)->lastReportedValue(), 0.5);
}

TEST_F(KXGCHIDManagerTest, FrequencyLimitIsSharedAndSparesEndsRestAndButtons)
{
    ASSERT_EQ(Make(1), 0);
    ASSERT_EQ(manager->minCallbackInterval(), 1);
    auto pad = Connect();
    delegate->take();
    using namespace std::chrono_literals;

    manager->setLastValueReportingTime(KXGCHIDManager::Clock::now());
    Send(pad, 10, 64); // within the second: dropped, yet recorded as reported
    EXPECT_TRUE(delegate->take().empty());
    // Recording the dropped 0.752 matters for the next line: had the last value stayed at 0.5, the
    // return to rest would look like a repeat and go unreported.
    EXPECT_DOUBLE_EQ(ElementOf(pad, 10)->lastReportedValue(), ElementOf(pad, 10)->normalizedValue(64));
    Send(pad, 10, 0);    // rest
    Send(pad, 11, 127);  // end
    Send(pad, 12, -127); // other end
    EXPECT_EQ(delegate->take(), (Strings{"paddle0analog 0.5", "paddle1analog 1", "paddle2analog 0"}));

    // A value that passes restarts the interval for every element.
    manager->setLastValueReportingTime(KXGCHIDManager::Clock::now() - 2s);
    Send(pad, 10, 64);
    Send(pad, 13, 64);
    EXPECT_EQ(delegate->take(), (Strings{"paddle0analog 0.752"}));

    // Two-state elements pass at once and leave the timestamp alone.
    ElementOf(pad, 20)->setTwoState(true);
    // Half a second is still inside the interval, so an ordinary value between rest and the ends
    // would be dropped here.
    auto stamp = KXGCHIDManager::Clock::now() - 500ms;
    manager->setLastValueReportingTime(stamp);
    Send(pad, 20, 1);
    EXPECT_EQ(delegate->take(), Strings{"paddle0button 1"});
    EXPECT_EQ(manager->lastValueReportingTime(), stamp);
}

TEST_F(KXGCHIDManagerTest, AtTwentyHertzEveryQualifiedValuePasses)
{
    ASSERT_EQ(Make(20), 0);
    ASSERT_EQ(manager->minCallbackInterval(), 0);
    auto pad = Connect();
    delegate->take();
    // Each step of 10 is about 0.039 of the range, enough to get past the hysteresis, so only the
    // interval could hold values back, and it is 0.
    for (int64_t raw : {10, 20, 30, 40})
        Send(pad, 10, raw);
    EXPECT_EQ(delegate->take().size(), 4u);
}

TEST_F(KXGCHIDManagerTest, CalibrationTakesValuesAwayFromTheDelegate)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();
    manager->setReportRawValues(true);
    // The platform's current value for the axis is read as its rest position when calibration
    // ends, and turns up below as the neutral 3.
    pad->values[10] = 3;

    manager->endCalibration(); // without a start: nothing
    EXPECT_FALSE(manager->calibrationMode());
    manager->startCalibration();
    Send(pad, 10, -60);
    // Were the bounds reset here, only 90 would be left for this run, and a single value does not
    // change the range.
    manager->startCalibration(); // again: the run goes on, bounds kept
    Send(pad, 10, 90);
    Send(pad, 20, 1);            // buttons are not calibrated
    EXPECT_TRUE(delegate->take().empty());
    manager->endCalibration();
    EXPECT_FALSE(manager->calibrationMode());

    auto x = ElementOf(pad, 10);
    EXPECT_EQ(x->observedMin(), -60);
    EXPECT_EQ(x->observedMax(), 90);
    EXPECT_EQ(x->observedNeutral(), 3);
    EXPECT_EQ(ElementOf(pad, 20)->observedMax(), 1);
    // Raw 90 is now the upper bound and maps to 1. Under the range of -127..127 it would be 217 /
    // 254, about 0.854.
    Send(pad, 10, 90);
    EXPECT_EQ(delegate->take(), (Strings{"raw 10 90", "paddle0analog 1"}));
}

TEST_F(KXGCHIDManagerTest, ModalModeDeliversOnlyInTheModalLoop)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();

    manager->setModalMode(true);
    platform->client->inputValue(0, KXHIDPlatformValue{pad, 10, 127});
    executor->run(KXGCRunLoopMode::Default);
    EXPECT_TRUE(delegate->take().empty());
    // Counting the waiting tasks shows that setting the same mode again neither loses nor
    // duplicates the queued value.
    size_t waiting = executor->waiting(KXGCRunLoopMode::ModalPanel);
    manager->setModalMode(true); // unchanged: neither unscheduled nor rescheduled
    EXPECT_EQ(executor->waiting(KXGCRunLoopMode::ModalPanel), waiting);
    executor->run(KXGCRunLoopMode::ModalPanel);
    EXPECT_EQ(delegate->take(), Strings{"paddle0analog 1"});

    // A value waiting when the window closes goes out in the default loop.
    platform->client->inputValue(0, KXHIDPlatformValue{pad, 10, -127});
    // The value was queued for the modal loop, so leaving modal mode has to move it; otherwise it
    // would wait for a loop that no longer runs.
    manager->setModalMode(false);
    executor->run(KXGCRunLoopMode::ModalPanel);
    EXPECT_TRUE(delegate->take().empty());
    executor->run(KXGCRunLoopMode::Default);
    EXPECT_EQ(delegate->take(), Strings{"paddle0analog 0"});
}

TEST_F(KXGCHIDManagerTest, LimitedReportingIsPerDevice)
{
    ASSERT_EQ(Make(), 0);
    auto first = Connect("A");
    // Only the pad connected by now enters limited mode; a pad that connects later starts without
    // it.
    manager->startLimitedValueReportingWithHysteresis(0.2);
    auto second = Connect("B");
    auto firstDevice = manager->connectedDevices().at(first.get());
    auto secondDevice = manager->connectedDevices().at(second.get());
    EXPECT_TRUE(firstDevice->isInLimitedVRMode());
    EXPECT_FALSE(secondDevice->isInLimitedVRMode());
    delegate->take();
    // Raw 12 is 139 / 254 = 0.5472, a move of about 0.047 from rest. That is less than the 0.2 the
    // first pad requires, so the single report comes from the second pad.
    Send(first, 10, 12);  // 0.547: under 0.2
    Send(second, 10, 12); // no limit on the second pad
    EXPECT_EQ(delegate->take(), Strings{"paddle0analog 0.5472"});
    manager->endLimitedValueReporting();
    EXPECT_FALSE(firstDevice->isInLimitedVRMode());
    EXPECT_EQ(firstDevice->limitedVRHysteresis(), 0.2);
}

TEST_F(KXGCHIDManagerTest, ConnectionsRemovalsAndErrors)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    // Holding on to the first object keeps its address in use, so the comparison below cannot be
    // fooled by a new object placed at the same address.
    auto firstObject = manager->devices().at(0);
    platform->client->deviceMatched(0, pad); // the same handle again replaces the object
    executor->run();
    ASSERT_EQ(manager->devices().size(), 1u);
    EXPECT_NE(manager->devices().at(0), firstObject);
    EXPECT_EQ(manager->devices().at(0)->manager(), manager);

    // Removing a handle that was never matched still reaches the delegate, but with no device, as
    // "disconnected none".
    platform->client->deviceRemoved(0, FakePlatformDevice::GamePad(2, 2));
    platform->client->deviceRemoved(0, pad);
    platform->client->inputValue(-5, {});
    platform->client->deviceMatched(-13, nullptr);
    platform->client->deviceRemoved(-19, pad);
    executor->run();
    EXPECT_EQ(delegate->take(),
              (Strings{"connected", "connected", "disconnected none", "disconnected", "error -5", "error -13",
                       "error -19"}));
    EXPECT_TRUE(manager->devices().empty());
    // The device handed over on removal is the object from the second match, since that one had
    // replaced the first.
    EXPECT_EQ(delegate->disconnected.back(), delegate->connected.back());
    Send(pad, 10, 127); // the removed device's values are dropped
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(KXGCHIDManagerTest, FailedOpenKeepsDeviceCallbacksButDeliversNoValues)
{
    // Has to be set before Make, because the platform is opened during setup.
    platform->openResult = -2;
    EXPECT_EQ(Make(), -2);
    EXPECT_FALSE(manager->successfullySetUp());
    auto pad = Connect();
    Send(pad, 10, 127);
    platform->client->inputValue(-5, {}); // errors come by the value callback too
    executor->run();
    EXPECT_EQ(delegate->take(), Strings{"connected"});
    manager.reset();
    // A platform that failed to open is not closed when the manager is destroyed.
    EXPECT_EQ(platform->closes, 0);
}

TEST_F(KXGCHIDManagerTest, NoExecutorIsRefusedBeforeOpening)
{
    manager = KXGCHIDManager::initWithConfigurationManager(AppStore(defaults), 20, nullptr,
                                                           std::make_unique<FakeHIDPlatform>(platform));
    EXPECT_EQ(manager->setupWithDelegate(delegate), -EINVAL);
    // The missing executor is noticed before the platform is touched, so there is nothing to undo.
    EXPECT_EQ(platform->opens, 0);
    EXPECT_FALSE(manager->successfullySetUp());
}

TEST_F(KXGCHIDManagerTest, TeardownClosesAndLateTasksDoNothing)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();
    // Left in the queue on purpose: the task outlives the manager and has to find it gone when it
    // runs.
    platform->client->inputValue(0, KXHIDPlatformValue{pad, 10, 127});
    manager.reset();
    EXPECT_EQ(platform->closes, 1);
    executor->run();
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(KXGCHIDManagerTest, DelegateMayDropTheManagerInACallback)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();
    std::weak_ptr<KXGCHIDManager> watch = manager;
    // The fixture holds the strong reference, so this releases the manager in the middle of its
    // own delivery. The second value is already queued and runs after that.
    delegate->onAction = [this] { manager.reset(); };
    platform->client->inputValue(0, KXHIDPlatformValue{pad, 10, 127});
    platform->client->inputValue(0, KXHIDPlatformValue{pad, 11, 127});
    executor->run();
    EXPECT_EQ(watch.lock(), nullptr);
    // Exactly one close, although the manager goes away during a callback.
    EXPECT_EQ(platform->closes, 1);
}

TEST_F(KXGCHIDManagerTest, ReplacedStoreDecidesFromThenOn)
{
    ASSERT_EQ(Make(), 0);
    auto pad = Connect();
    delegate->take();
    // No value has been mapped yet, so the copy holds no configuration for this pad. One is
    // registered in it before the button is remapped from its default, paddle0button.
    auto edited = manager->configManager()->copy();
    auto button = ElementOf(pad, 20);
    edited->makeAndRegisterDefaultConfiguration(*button->device());
    edited->setMapping(*button, KXGCAction("pausePlusConfigure"));
    manager->setConfigManager(edited);
    Send(pad, 20, 1);
    EXPECT_EQ(delegate->take(), Strings{"pausePlusConfigure 1"});
}
