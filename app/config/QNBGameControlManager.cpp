#include "app/config/QNBGameControlManager.h"

#include <algorithm>
#include <array>

#include "app/services/KXGCUserDefaultsAdapter.h"
#include "app/config/QNBGamePadActionTarget.h"
#include "libs/gamecontroller/KXGCConfigurationManager.h"
#include "libs/gamecontroller/KXGCHIDManager.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

enum class ActionList { X, Y, Button };
using Target = IGamePadActionTarget;
using ActionMethod = void (Target::*)(const QNBGamePadActionSender&);

struct ActionRow {
    ActionList list;
    const char* name;       // stored under "JoyvaneConfig"; the key of its display name
    const char* legacyName; // the same action in the earlier bindings store
    int64_t elementNo;
    ActionMethod method;
};

// The application's actions, each list in the order Joyvane hands them out to a new
// controller (X and Z axes take x actions, Y and Rz axes y actions, buttons the button
// actions): a stick drives paddles 0 and 1, a second stick paddles 2 and 3, the first five
// buttons push buttons 0-2, pause/resume and pause-and-configure. The earlier store's name
// of an action sits at the same position of its list, which is how Joyvane converts it.
// The stored names are users' saved settings: never rename them.
constexpr std::array<ActionRow, 9> kActions{{
    {ActionList::X, TEXT_KEY("paddle0analog"), "Paddle Analog #0", 0, &Target::newGamePadAnalogValue},
    {ActionList::X, TEXT_KEY("paddle2analog"), "Paddle Analog #2", 2, &Target::newGamePadAnalogValue},
    {ActionList::Y, TEXT_KEY("paddle1analog"), "Paddle Analog #1", 1, &Target::newGamePadAnalogValue},
    {ActionList::Y, TEXT_KEY("paddle3analog"), "Paddle Analog #3", 3, &Target::newGamePadAnalogValue},
    {ActionList::Button, TEXT_KEY("paddle0button"), "Paddle Button #0", 0, &Target::newGamePadButtonValue},
    {ActionList::Button, TEXT_KEY("paddle1button"), "Paddle Button #1", 1, &Target::newGamePadButtonValue},
    {ActionList::Button, TEXT_KEY("paddle2button"), "Paddle Button #2", 2, &Target::newGamePadButtonValue},
    {ActionList::Button, TEXT_KEY("pauseAndResume"), "Pause / Resume", 0, &Target::onPauseResume},
    {ActionList::Button, TEXT_KEY("pausePlusConfigure"), "Pause and Configure", 0, &Target::onPauseAndConfigure},
}};

KXGCConfigurationManager::ActionList Names(ActionList list, bool legacy)
{
    KXGCConfigurationManager::ActionList names;
    for (const ActionRow& row : kActions)
        if (row.list == list)
            names.emplace_back(legacy ? row.legacyName : row.name);
    return names;
}

// Joyvane's deliveries on the main thread. Qt delivers queued calls inside nested event
// loops as well, so the modal mode needs no loop of its own: Joyvane keeps it as a flag.
class MainThreadGameControllerExecutor : public KXGCExecutor {
public:
    void post(KXGCRunLoopMode, std::function<void()> task) override
    {
        MainThreadExecutors::Current().Post(std::move(task));
    }
};

} // namespace

QNBGameControlManager::QNBGameControlManager()
    : QNBGameControlManager(std::make_shared<KXGCUserDefaultsAdapter>(UserDefaults::Standard()), nullptr, nullptr)
{
}

QNBGameControlManager::QNBGameControlManager(std::shared_ptr<KXGCUserDefaults> userDefaults,
                                             std::shared_ptr<KXGCExecutor> executor,
                                             std::unique_ptr<KXHIDPlatform> platform)
{
    auto store = KXGCConfigurationManager::init(std::move(userDefaults), Names(ActionList::X, false),
                                                Names(ActionList::Y, false), Names(ActionList::Button, false),
                                                Names(ActionList::X, true), Names(ActionList::Y, true),
                                                Names(ActionList::Button, true));
    if (!executor)
        executor = std::make_shared<MainThreadGameControllerExecutor>();
    mHidManager = KXGCHIDManager::initWithConfigurationManager(std::move(store), kMaxCallbackFrequency,
                                                               std::move(executor), std::move(platform));
    // A manager that cannot open the controllers simply never reports one.
    mHidManager->setupWithDelegate(std::shared_ptr<KXGCHIDManagerDelegate>(mLifetime, this));
}

QNBGameControlManager::~QNBGameControlManager() = default;

int64_t QNBGameControlManager::numConnectedGameDevices() const
{
    return static_cast<int64_t>(mHidManager->devices().size());
}

std::vector<std::shared_ptr<KXHIDDevice>> QNBGameControlManager::gameDevices() const { return mHidManager->devices(); }

std::shared_ptr<KXGCConfigurationManager> QNBGameControlManager::configManager() const
{
    return mHidManager->configManager();
}

void QNBGameControlManager::setConfigManager(std::shared_ptr<KXGCConfigurationManager> store)
{
    mHidManager->setConfigManager(std::move(store));
}

void QNBGameControlManager::saveUserDefaults()
{
    if (auto store = mHidManager->configManager())
        store->saveUserDefaults();
}

std::shared_ptr<KXHIDDevice> QNBGameControlManager::GameDeviceOf(const Notification& notification)
{
    return qvariant_cast<std::shared_ptr<KXHIDDevice>>(notification.userInfo.value(kGameDeviceKey));
}

std::shared_ptr<KXHIDElement> QNBGameControlManager::GameDeviceElementOf(const Notification& notification)
{
    return qvariant_cast<std::shared_ptr<KXHIDElement>>(notification.userInfo.value(kGameDeviceElementKey));
}

void QNBGameControlManager::hidManagerDeviceConnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device)
{
    // Observers may read the device at once, so it is prepared first. Buttons report only
    // pressed and released, as 1.0 and 0.0.
    for (const auto& element : device->movingControls())
        element->setHysteresis(kMovingControlHysteresis);
    for (const auto& element : device->pushButtons())
        element->setTwoState(true);
    NotificationCenter::Default().Post(gameDeviceConnectedNotification(), this,
                                       {{kGameDeviceKey, QVariant::fromValue(device)}});
}

void QNBGameControlManager::hidManagerDeviceDisconnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device)
{
    // Joyvane reports the removal of a device it never had without one: nothing left.
    if (!device)
        return;
    NotificationCenter::Default().Post(gameDeviceDisconnectedNotification(), this,
                                       {{kGameDeviceKey, QVariant::fromValue(device)}});
}

void QNBGameControlManager::hidManagerHidError(KXGCHIDManager&, int32_t)
{
    // A controller that fails is one that stops reporting; the user sees that and needs
    // no message for it.
}

void QNBGameControlManager::hidManagerActionNewValue(KXGCHIDManager&, const std::string& action, double newValue)
{
    mGamepadActionSender.setValue(newValue);
    const auto row = std::find_if(kActions.begin(), kActions.end(),
                                  [&action](const ActionRow& candidate) { return action == candidate.name; });
    // A name stored by another version of the application drives nothing here.
    if (row == kActions.end())
        return;
    mGamepadActionSender.setElementNo(row->elementNo);
    if (IGamePadActionTarget* target = GamePadActionTargets::Active())
        (target->*row->method)(mGamepadActionSender);
}

void QNBGameControlManager::hidManagerElementNewRawValue(KXGCHIDManager&, const std::shared_ptr<KXHIDElement>& element,
                                                         int64_t)
{
    NotificationCenter::Default().Post(kGameDeviceElementValueNotification, this,
                                       {{kGameDeviceElementKey, QVariant::fromValue(element)}});
}
