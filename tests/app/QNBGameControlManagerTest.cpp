#include "app/config/QNBGameControlManager.h"

#include <linux/input.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/config/QNBGamePadActionTarget.h"
#include "core/AIIComputer.h"
#include "core/AIIGameInput.h"
#include "libs/gamecontroller/KXGCConfigurationManager.h"
#include "libs/gamecontroller/KXGCHIDManager.h"
#include "libs/gamecontroller/linux/KXLinuxHIDPlatform.h"
#include "platform/NotificationCenter.h"
#include "tests/app/GamePadTestSupport.h"
#include "tests/gamecontroller/EvdevPipe.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"
#include "tests/gamecontroller/TestHelpers.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"

using namespace joyvane::test;
using namespace std::chrono_literals;
using GameControlManagerStrings = std::vector<std::string>;
using GameControlManagerDict = KXGCPropertyList::Dictionary;
using Array = KXGCPropertyList::Array;

namespace {

class QNBGameControlManagerTest : public ::testing::Test {
protected:
    GamePadRig rig;
    RecordingGamePadTarget target;

    std::shared_ptr<KXHIDElement> ElementOf(uint32_t cookie) const { return rig.Element(0, cookie); }
};

// Counts a notification of the manager while it lives.
class Observed {
public:
    Observed(const std::string& name, const void* sender, NotificationCenter::Observer also = {})
        : mToken(NotificationCenter::Default().AddObserver(name, sender, [this, also](const Notification& n) {
              ++count;
              last = n;
              if (also)
                  also(n);
          }))
    {
    }
    ~Observed() { NotificationCenter::Default().RemoveObserver(mToken); }
    int count = 0;
    Notification last;

private:
    uint64_t mToken;
};

} // namespace

TEST_F(QNBGameControlManagerTest, EveryDefaultMappingSendsItsActionToTheActiveTarget)
{
    ActiveGamePadTarget active(target);
    auto pad = rig.Connect();
    struct Case {
        uint32_t cookie;
        int64_t raw;
        const char* sent; // "" for nothing
    };
    // The first five buttons and both sticks, as a new pad maps them.
    const Case cases[] = {
        {GamePadRig::kX, 127, "analog 0 1"},         {GamePadRig::kX, -127, "analog 0 0"},         {GamePadRig::kY, 127, "analog 1 1"},
        {GamePadRig::kZ, 127, "analog 2 1"},         {GamePadRig::kRz, -127, "analog 3 0"},        {GamePadRig::kButton1, 1, "button 0 1"},
        {GamePadRig::kButton1, 0, "button 0 0"},     {GamePadRig::kButton1 + 1, 1, "button 1 1"},  {GamePadRig::kButton1 + 2, 1, "button 2 1"},
        {GamePadRig::kButton1 + 3, 1, "pauseResume 0 1"}, {GamePadRig::kButton1 + 3, 0, "pauseResume 0 0"},
        {GamePadRig::kButton1 + 4, 1, "pauseConfigure 0 1"},
        {GamePadRig::kButton1 + 5, 1, ""}, // the sixth button has no action
    };
    for (const Case& c : cases) {
        rig.Send(pad, c.cookie, c.raw);
        EXPECT_EQ(target.Take(), *c.sent ? GameControlManagerStrings{c.sent} : GameControlManagerStrings{}) << c.cookie << " " << c.raw;
    }
}

TEST_F(QNBGameControlManagerTest, ReversedAxisSendsTheOtherEnd)
{
    ActiveGamePadTarget active(target);
    auto pad = rig.Connect();
    auto store = rig.manager->configManager();
    store->existingOrDefaultConfiguration(*ElementOf(GamePadRig::kX)->device());
    store->setReverseDirection(true, *ElementOf(GamePadRig::kX));
    rig.Send(pad, GamePadRig::kX, 127);
    EXPECT_EQ(target.Take(), GameControlManagerStrings{"analog 0 0"});
}

TEST_F(QNBGameControlManagerTest, UnknownStoredActionSendsNothingAndTheOthersStillWork)
{
    rig.defaults->values[KXGCConfigurationManager::prefsKey] =
        GameControlManagerDict{{"1118-654.S0", GameControlManagerDict{{"KXGCMappings", GameControlManagerDict{{"10", "paddle9analog"}, {"11", "Paddle0Analog"},
                                                       {"20", "paddle2button"}, {"12", "paddle1analog"}}}}}};
    rig.Make();
    ActiveGamePadTarget active(target);
    auto pad = rig.Connect();
    rig.Send(pad, GamePadRig::kX, 127);
    rig.Send(pad, GamePadRig::kY, 127); // names are compared exactly
    EXPECT_TRUE(target.Take().empty());
    rig.Send(pad, GamePadRig::kButton1, 1);
    rig.Send(pad, GamePadRig::kZ, -127);
    EXPECT_EQ(target.Take(), (GameControlManagerStrings{"button 2 1", "analog 1 0"}));
}

TEST_F(QNBGameControlManagerTest, EarlierBindingsAreConvertedToTheActionsAtTheSamePlace)
{
    // The earlier store's names of the nine actions, from the application's action table,
    // each linked to another element than a new pad would give it.
    const std::tuple<const char*, uint32_t, const char*> cases[] = {
        {"Paddle Analog #2", GamePadRig::kX, "analog 2 1"},
        {"Paddle Analog #3", GamePadRig::kY, "analog 3 1"},
        {"Paddle Analog #0", GamePadRig::kZ, "analog 0 1"},
        {"Paddle Analog #1", GamePadRig::kRz, "analog 1 1"},
        {"Pause and Configure", GamePadRig::kButton1, "pauseConfigure 0 1"},
        {"Pause / Resume", GamePadRig::kButton1 + 1, "pauseResume 0 1"},
        {"Paddle Button #2", GamePadRig::kButton1 + 2, "button 2 1"},
        {"Paddle Button #1", GamePadRig::kButton1 + 3, "button 1 1"},
        {"Paddle Button #0", GamePadRig::kButton1 + 4, "button 0 1"},
    };
    GameControlManagerDict bindings;
    for (const auto& [legacy, cookie, sent] : cases)
        bindings[legacy] = GameControlManagerDict{{"CvRealElements", Array{std::to_string(cookie)}}};
    rig.defaults->values[KXGCConfigurationManager::legacyPrefsKey] = GameControlManagerDict{{"1118-654.S0", bindings}};
    rig.Make();
    EXPECT_EQ(rig.defaults->values.count(KXGCConfigurationManager::legacyPrefsKey), 0u);
    EXPECT_EQ(rig.defaults->values.count(KXGCConfigurationManager::prefsKey), 1u);

    ActiveGamePadTarget active(target);
    auto pad = rig.Connect();
    for (const auto& [legacy, cookie, sent] : cases) {
        rig.Send(pad, cookie, 127);
        EXPECT_EQ(target.Take(), GameControlManagerStrings{sent}) << legacy;
    }
}

TEST_F(QNBGameControlManagerTest, WithoutAnActiveMachineWindowActionsAreDropped)
{
    auto pad = rig.Connect();
    rig.Send(pad, GamePadRig::kX, 127); // no target: nothing happens, nothing breaks
    RecordingGamePadTarget other;
    {
        ActiveGamePadTarget active(target);
        GamePadActionTargets::Resign(&other); // another window closing leaves this one active
        rig.Send(pad, GamePadRig::kX, -127);
        EXPECT_EQ(target.Take(), GameControlManagerStrings{"analog 0 0"});
    }
    rig.Send(pad, GamePadRig::kX, 127);
    EXPECT_TRUE(target.Take().empty());
    EXPECT_EQ(GamePadActionTargets::Active(), nullptr);
}

TEST_F(QNBGameControlManagerTest, ArrivingControllerIsPreparedBeforeObserversHearOfIt)
{
    EXPECT_EQ(rig.manager->numConnectedGameDevices(), 0);
    EXPECT_TRUE(rig.manager->gameDevices().empty());
    std::vector<std::string> seen;
    Observed connected(QNBGameControlManager::gameDeviceConnectedNotification(), rig.manager.get(),
                       [&](const Notification& n) {
                           auto device = QNBGameControlManager::GameDeviceOf(n);
                           ASSERT_TRUE(device);
                           seen.push_back(device->serialNo().value_or("?") + " of " +
                                          std::to_string(rig.manager->numConnectedGameDevices()));
                           for (const auto& element : device->movingControls())
                               EXPECT_DOUBLE_EQ(element->hysteresis(), 0.015) << element->cookie();
                           for (const auto& element : device->pushButtons())
                               EXPECT_TRUE(element->twoState()) << element->cookie();
                       });
    Observed disconnected("QNBGameDeviceDisConnected", rig.manager.get());
    Observed misspelt("QNBGameDeviceDisconnected", nullptr);

    auto first = rig.Connect();
    // A controller whose element list cannot be read is announced all the same.
    auto blind = FakePlatformDevice::GamePad(1, 2);
    blind->properties["SerialNumber"] = std::string("B");
    blind->elements = std::nullopt;
    rig.platform->client->deviceMatched(0, blind);
    rig.Deliver();
    EXPECT_EQ(seen, (GameControlManagerStrings{"S0 of 1", "B of 2"}));
    EXPECT_EQ(rig.manager->numConnectedGameDevices(), 2);

    rig.platform->client->deviceRemoved(0, first);
    rig.Deliver();
    EXPECT_EQ(disconnected.count, 1);
    EXPECT_EQ(QNBGameControlManager::GameDeviceOf(disconnected.last)->serialNo(), "S0");
    EXPECT_EQ(misspelt.count, 0);
    EXPECT_EQ(rig.manager->numConnectedGameDevices(), 1);
    // The store keeps what it knew of the device that left.
    rig.platform->client->deviceRemoved(0, blind);
    rig.Deliver();
    EXPECT_EQ(rig.manager->numConnectedGameDevices(), 0);
}

TEST_F(QNBGameControlManagerTest, RawValuesArePostedWithTheirElement)
{
    auto pad = rig.Connect();
    Observed raw(QNBGameControlManager::kGameDeviceElementValueNotification, rig.manager.get());
    rig.Send(pad, GamePadRig::kX, 127);
    EXPECT_EQ(raw.count, 0); // only while the game-controller window asks for them
    rig.manager->hidManager().setReportRawValues(true);
    rig.Send(pad, GamePadRig::kY, 127);
    ASSERT_EQ(raw.count, 1);
    EXPECT_EQ(QNBGameControlManager::GameDeviceElementOf(raw.last)->cookie(), GamePadRig::kY);
    EXPECT_EQ(QNBGameControlManager::GameDeviceOf(raw.last), nullptr);
}

TEST_F(QNBGameControlManagerTest, InstalledStoreMapsAtOnceAndReachesTheDefaultsOnlyWhenSaved)
{
    ActiveGamePadTarget active(target);
    auto pad = rig.Connect();
    auto edited = rig.manager->configManager()->copy();
    edited->existingOrDefaultConfiguration(*ElementOf(GamePadRig::kX)->device());
    edited->setMapping(*ElementOf(GamePadRig::kX), KXGCAction("paddle3analog"));
    rig.manager->setConfigManager(edited);
    rig.Send(pad, GamePadRig::kX, 127);
    EXPECT_EQ(target.Take(), GameControlManagerStrings{"analog 3 1"});
    EXPECT_EQ(rig.defaults->values.count(KXGCConfigurationManager::prefsKey), 0u);

    rig.manager->saveUserDefaults();
    const auto* stored = rig.defaults->values.at(KXGCConfigurationManager::prefsKey).dictionary();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("1118-654.S0").dictionary()->at("KXGCMappings").dictionary()->at("10"),
              KXGCPropertyList("paddle3analog"));
    EXPECT_EQ(rig.defaults->synchronizations, 1);
}

TEST_F(QNBGameControlManagerTest, ControllersThatCannotBeOpenedAreNoControllers)
{
    rig.platform->openResult = -13;
    rig.Make();
    EXPECT_EQ(rig.manager->numConnectedGameDevices(), 0);
    EXPECT_TRUE(rig.manager->gameDevices().empty());
}

// A real evdev stream through Joyvane's Linux layer (its reader thread feeds the pipe's
// events to the manager, whose loop is this thread).
TEST(QNBGameControlManagerThreads, EvdevStickAtTheRightEndMovesPaddle0)
{
    auto executor = std::make_shared<ManualExecutor>();
    auto owned = std::make_unique<KXLinuxHIDPlatform>(KXLinuxHIDPlatform::Discovery::None);
    KXLinuxHIDPlatform* platform = owned.get();
    QNBGameControlManager manager(std::make_shared<MemoryUserDefaults>(), executor, std::move(owned));
    RecordingGamePadTarget target;
    ActiveGamePadTarget active(target);

    EvdevPipe pad("Pipe Pad", 0x045e, 0x028e, "", "pipe-1");
    pad.axis(ABS_X, -32768, 32767);
    pad.axis(ABS_Y, -32768, 32767);
    pad.key(BTN_SOUTH);
    platform->attachDevice(pad.open());
    GameControlManagerStrings sent;
    auto runUntil = [&](const std::function<bool()>& done) {
        // Milliseconds normally; generous for a loaded sanitizer build.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (executor->waitForTask(KXGCRunLoopMode::Default, 100ms))
                executor->run();
    };
    runUntil([&] { return manager.numConnectedGameDevices() == 1; });
    ASSERT_EQ(manager.numConnectedGameDevices(), 1);

    pad.write(EV_ABS, ABS_X, 32767);
    pad.write(EV_SYN, SYN_REPORT, 0);
    pad.write(EV_KEY, BTN_SOUTH, 1);
    pad.write(EV_SYN, SYN_REPORT, 0);
    runUntil([&] {
        for (const auto& line : target.Take())
            sent.push_back(line);
        return sent.size() >= 2;
    });
    EXPECT_EQ(sent, (GameControlManagerStrings{"analog 0 1", "button 0 1"}));
}

// The whole road: a pad's stick through the manager into a running II Plus, which reads
// it as BASIC's paddle 0.
TEST(QNBGameControlManagerSlow, PaddleZeroReadsTheStickInApplesoft)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    quenby::headless::Options options;
    options.rom = rom.string();
    options.model = 1;
    std::string error;
    auto machine = quenby::headless::HeadlessMachine::Build(options, error);
    ASSERT_TRUE(machine) << error;

    // The machine window's part: paddle values go to the game connector's feed.
    class FeedTarget : public RecordingGamePadTarget {
    public:
        explicit FeedTarget(AIIGameInputFeed& feed) : mFeed(feed) {}
        void newGamePadAnalogValue(const QNBGamePadActionSender& sender) override
        {
            mFeed.SetAxis(static_cast<int>(sender.elementNo()), sender.value());
        }

    private:
        AIIGameInputFeed& mFeed;
    } target(*machine->Computer().GetGameInputFeed());
    ActiveGamePadTarget active(target);

    GamePadRig rig;
    auto pad = rig.Connect();

    machine->Run(2.0); // to Applesoft's prompt
    auto paddle = [&](int64_t stick) {
        rig.Send(pad, GamePadRig::kX, stick);
        machine->Type("HOME:PRINT PDL(0)\r");
        machine->Run(0.5);
        return machine->ScreenLines().at(0);
    };
    EXPECT_EQ(paddle(127).substr(0, 4), "255 ");
    EXPECT_EQ(paddle(-127).substr(0, 2), "0 ");
}
