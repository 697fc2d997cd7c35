#pragma once

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/QNBGameControlManager.h"
#include "app/config/QNBGamePadActionSender.h"
#include "app/config/QNBGamePadActionTarget.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"
#include "tests/gamecontroller/TestHelpers.h"

// The active machine window as the game-control manager sees it: each action written down
// as "<action> <element number> <value>".
class RecordingGamePadTarget : public IGamePadActionTarget {
public:
    void newGamePadAnalogValue(const QNBGamePadActionSender& sender) override { Record("analog", sender); }
    void newGamePadButtonValue(const QNBGamePadActionSender& sender) override { Record("button", sender); }
    void onPauseResume(const QNBGamePadActionSender& sender) override { Record("pauseResume", sender); }
    void onPauseAndConfigure(const QNBGamePadActionSender& sender) override { Record("pauseConfigure", sender); }

    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(mLog);
        return taken;
    }

private:
    void Record(const char* action, const QNBGamePadActionSender& sender)
    {
        char text[80];
        std::snprintf(text, sizeof text, "%s %lld %.4g", action, static_cast<long long>(sender.elementNo()),
                      sender.value());
        mLog.push_back(text);
    }
    std::vector<std::string> mLog;
};

// Makes a target the active one for as long as it lives.
class ActiveGamePadTarget {
public:
    explicit ActiveGamePadTarget(IGamePadActionTarget& target) : mTarget(target)
    {
        GamePadActionTargets::SetActive(&target);
    }
    ~ActiveGamePadTarget() { GamePadActionTargets::Resign(&mTarget); }

private:
    IGamePadActionTarget& mTarget;
};

// A game-control manager over Joyvane's fake platform, with the settings in memory. Its
// deliveries run on the test's own loop (Loop::Manual) or, as in the application, on the
// main thread's event loop (Loop::Qt, which needs a QApplication).
class GamePadRig {
public:
    enum class Loop { Manual, Qt };
    // The fake pad's elements: X, Y, Z, Rz at 10-13 (-127..127), buttons 1-6 at 20-25.
    static constexpr uint32_t kX = 10, kY = 11, kZ = 12, kRz = 13, kButton1 = 20;

    explicit GamePadRig(Loop loop = Loop::Manual)
        : executor(loop == Loop::Manual ? std::make_shared<joyvane::test::ManualExecutor>() : nullptr)
    {
        Make();
    }
    // Again after the defaults changed: the old manager goes first, as it closes the platform.
    void Make()
    {
        manager.reset();
        manager = std::make_unique<QNBGameControlManager>(defaults, executor,
                                                          std::make_unique<joyvane::test::FakeHIDPlatform>(platform));
    }
    // Pads of one kind told apart by serial number: the n-th is instance "1118-654.S<n>".
    std::shared_ptr<joyvane::test::FakePlatformDevice> Connect(std::optional<std::string> name = "Pad")
    {
        auto pad = joyvane::test::FakePlatformDevice::GamePad(1118, 654);
        if (name)
            pad->properties["Product"] = *name;
        pad->properties["SerialNumber"] = "S" + std::to_string(pads.size());
        pads.push_back(pad);
        platform->client->deviceMatched(0, pad);
        Deliver();
        return pad;
    }
    void Disconnect(const std::shared_ptr<joyvane::test::FakePlatformDevice>& pad)
    {
        platform->client->deviceRemoved(0, pad);
        Deliver();
    }
    void Send(const std::shared_ptr<joyvane::test::FakePlatformDevice>& pad, uint32_t cookie, int64_t value)
    {
        platform->client->inputValue(0, KXHIDPlatformValue{pad, cookie, value});
        Deliver();
    }
    void Deliver()
    {
        if (executor) {
            executor->run();
        } else {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // The pad behind the manager's device number.
    std::shared_ptr<joyvane::test::FakePlatformDevice> PadOfItem(size_t item) const
    {
        const auto device = manager->gameDevices().at(item);
        for (const auto& pad : pads)
            if (device->ioHIDDeviceRef() == pad)
                return pad;
        return nullptr;
    }
    std::shared_ptr<KXHIDElement> Element(size_t item, uint32_t cookie) const
    {
        return manager->gameDevices().at(item)->elementWithCookie(cookie);
    }

    std::shared_ptr<joyvane::test::FakeHIDPlatform::State> platform =
        std::make_shared<joyvane::test::FakeHIDPlatform::State>();
    std::shared_ptr<joyvane::test::MemoryUserDefaults> defaults =
        std::make_shared<joyvane::test::MemoryUserDefaults>();
    std::shared_ptr<joyvane::test::ManualExecutor> executor;
    std::unique_ptr<QNBGameControlManager> manager;
    std::vector<std::shared_ptr<joyvane::test::FakePlatformDevice>> pads;
};
