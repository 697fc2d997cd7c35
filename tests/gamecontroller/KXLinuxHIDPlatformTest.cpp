#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "libs/gamecontroller/KXGCHIDManager.h"
#include "libs/gamecontroller/linux/KXLinuxHIDPlatform.h"
#include "tests/gamecontroller/EvdevPipe.h"
#include "tests/gamecontroller/TestHelpers.h"

using namespace joyvane::test;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

// The manager over the real Linux platform without udev: devices are evdev descriptions
// fed through pipes and read by the platform's reader thread; the test thread is the
// manager's thread and runs its executor.
class KXLinuxHIDPlatformThreads : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    KXLinuxHIDPlatform* platform = nullptr;
    std::shared_ptr<KXGCHIDManager> manager;

    void SetUp() override
    {
        auto owned = std::make_unique<KXLinuxHIDPlatform>(KXLinuxHIDPlatform::Discovery::None);
        platform = owned.get();
        manager = KXGCHIDManager::initWithConfigurationManager(AppStore(std::make_shared<MemoryUserDefaults>()), 20,
                                                               executor, std::move(owned));
        ASSERT_EQ(manager->setupWithDelegate(delegate), 0);
    }

    // Runs the manager's loop until the delegate has heard `count` reports, or 10 s pass
    // (a generous bound for a loaded sanitizer build; normally milliseconds).
    Strings Await(size_t count)
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (delegate->log.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (executor->waitForTask(KXGCRunLoopMode::Default, 100ms))
                executor->run();
        }
        return delegate->take();
    }

    static void Describe(EvdevPipe& pad)
    {
        pad.axis(ABS_X, -32768, 32767);
        pad.axis(ABS_Y, -32768, 32767);
        pad.key(BTN_SOUTH);
        pad.key(BTN_EAST);
    }
};

} // namespace

TEST_F(KXLinuxHIDPlatformThreads, EventsThroughAPipeReachTheDelegate)
{
    EvdevPipe pad("Pipe Pad", 0x045e, 0x028e, "", "pipe-1");
    Describe(pad);
    platform->attachDevice(pad.open());
    ASSERT_EQ(Await(1), Strings{"connected"});
    ASSERT_EQ(manager->devices().size(), 1u);
    EXPECT_EQ(manager->devices()[0]->productName(), "Pipe Pad");

    manager->setReportRawValues(true);
    pad.write(EV_ABS, ABS_X, 32767);
    pad.write(EV_SYN, SYN_REPORT, 0);
    pad.write(EV_KEY, BTN_EAST, 1);
    pad.write(EV_ABS, ABS_Y, -32768);
    pad.write(EV_SYN, SYN_REPORT, 0);
    const uint32_t x = (EV_ABS << 16) | ABS_X;
    const uint32_t y = (EV_ABS << 16) | ABS_Y;
    const uint32_t east = (EV_KEY << 16) | BTN_EAST;
    EXPECT_EQ(Await(6), (Strings{"raw " + std::to_string(x) + " 32767", "paddle0analog 1",
                                 "raw " + std::to_string(east) + " 1", "paddle1button 1",
                                 "raw " + std::to_string(y) + " -32768", "paddle1analog 0"}));

    // The device's current values are what the reader has kept.
    auto device = manager->devices()[0];
    EXPECT_EQ(device->valueForElement(*device->elementWithCookie(x)), 32767);
    EXPECT_EQ(device->valueForElement(*device->elementWithCookie(east)), 1);

    // Closing the writing end is the device going away.
    pad.closeWriter();
    EXPECT_EQ(Await(1), Strings{"disconnected"});
    EXPECT_TRUE(manager->devices().empty());
}

TEST_F(KXLinuxHIDPlatformThreads, CalibrationRunOverThePipe)
{
    EvdevPipe pad("Pipe Pad", 1, 2, "", "pipe-2");
    Describe(pad);
    platform->attachDevice(pad.open());
    ASSERT_EQ(Await(1), Strings{"connected"});

    manager->startCalibration();
    pad.write(EV_ABS, ABS_X, -20000);
    pad.write(EV_ABS, ABS_X, 20000);
    pad.write(EV_SYN, SYN_REPORT, 0);
    // The values reach calibration on this thread; wait until the last has.
    auto device = manager->devices()[0];
    auto x = device->elementWithCookie((EV_ABS << 16) | ABS_X);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (x->calibrationMax() != 20000 && std::chrono::steady_clock::now() < deadline) {
        if (executor->waitForTask(KXGCRunLoopMode::Default, 100ms))
            executor->run();
    }
    EXPECT_TRUE(delegate->take().empty()); // calibration reports nothing
    // Let go of the stick; the reader keeps where it rests.
    pad.write(EV_ABS, ABS_X, 1000);
    pad.write(EV_SYN, SYN_REPORT, 0);
    while (device->valueForElement(*x) != 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    manager->endCalibration();
    EXPECT_EQ(x->observedMin(), -20000);
    EXPECT_EQ(x->observedMax(), 20000);
    EXPECT_EQ(x->observedNeutral(), 1000);

    pad.write(EV_ABS, ABS_X, 20000);
    while (std::find(delegate->log.begin(), delegate->log.end(), "paddle0analog 1") == delegate->log.end() &&
           std::chrono::steady_clock::now() < deadline) {
        if (executor->waitForTask(KXGCRunLoopMode::Default, 100ms))
            executor->run();
    }
    EXPECT_EQ(delegate->log.back(), "paddle0analog 1");
}

TEST_F(KXLinuxHIDPlatformThreads, TeardownStopsTheReader)
{
    EvdevPipe pad("Pipe Pad", 1, 2, "", "pipe-3");
    Describe(pad);
    platform->attachDevice(pad.open());
    ASSERT_EQ(Await(1), Strings{"connected"});
    pad.write(EV_ABS, ABS_X, 5);
    manager.reset(); // joins the reader; late tasks find no manager
    executor->run();
    pad.write(EV_ABS, ABS_X, 6);
    EXPECT_TRUE(delegate->take().empty());
}

TEST(KXLinuxHIDPlatformUdevThreads, NoControllerIsNoError)
{
    auto executor = std::make_shared<ManualExecutor>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto manager = KXGCHIDManager::initWithConfigurationManager(AppStore(std::make_shared<MemoryUserDefaults>()), 20,
                                                                executor);
    ASSERT_EQ(manager->setupWithDelegate(delegate), 0);
    // Discovery runs on the reader thread; give it a moment. Should it take longer, the
    // check below sees less, never a false failure.
    std::this_thread::sleep_for(200ms);
    executor->run();
    // Whatever controllers this machine has are connections. The only errors a machine
    // can report are a node the user may not read and, without a udev monitor (some
    // containers), the lack of hot-plug. CI machines have no controller at all.
    size_t connections = 0;
    for (const auto& line : delegate->log) {
        EXPECT_TRUE(line == "connected" || line == "error -13" || line == "error -95") << line;
        connections += line == "connected";
    }
    EXPECT_EQ(manager->devices().size(), connections);
    manager.reset();
}

TEST_F(KXLinuxHIDPlatformThreads, UnreadableStreamIsAnErrorAndARemoval)
{
    // A directory opens and polls readable, but read() fails with EISDIR.
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    libevdev* description = libevdev_new();
    libevdev_enable_event_code(description, EV_KEY, BTN_SOUTH, nullptr);
    platform->attachDevice(std::make_shared<KXEvdevDevice>(description, fd, "directory"));
    EXPECT_EQ(Await(3), (Strings{"connected", "error " + std::to_string(-EISDIR), "disconnected"}));
}

TEST(KXLinuxHIDPlatformStandaloneThreads, DeviceHandedInBeforeOpenIsMatchedAtOpen)
{
    struct Client : KXHIDPlatformClient {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::shared_ptr<KXHIDPlatformDevice>> matched;
        void deviceMatched(int32_t, std::shared_ptr<KXHIDPlatformDevice> device) override
        {
            std::lock_guard lock(mutex);
            matched.push_back(device);
            changed.notify_all();
        }
        void deviceRemoved(int32_t, std::shared_ptr<KXHIDPlatformDevice>) override {}
        void inputValue(int32_t, KXHIDPlatformValue) override {}
    } client;
    KXLinuxHIDPlatform platform(KXLinuxHIDPlatform::Discovery::None);
    EvdevPipe pad("Early", 1, 2, "", "early");
    pad.key(BTN_SOUTH);
    auto device = pad.open();
    platform.attachDevice(device);
    ASSERT_EQ(platform.open(client), 0);
    std::unique_lock lock(client.mutex);
    EXPECT_TRUE(client.changed.wait_for(lock, 10s, [&] { return !client.matched.empty(); }));
    ASSERT_EQ(client.matched.size(), 1u);
    EXPECT_EQ(client.matched[0], device);
    lock.unlock();
    platform.close();
}
