#include "tests/gamecontroller/TestHelpers.h"

#include <algorithm>
#include <cstdio>

namespace joyvane::test {

void ManualExecutor::post(KXGCRunLoopMode mode, std::function<void()> task)
{
    {
        std::lock_guard lock(mMutex);
        mTasks.emplace_back(mode, std::move(task));
    }
    mPosted.notify_all();
}

int ManualExecutor::run(KXGCRunLoopMode mode)
{
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mMutex);
            auto found = std::find_if(mTasks.begin(), mTasks.end(), [mode](const auto& t) { return t.first == mode; });
            if (found == mTasks.end())
                return ran;
            task = std::move(found->second);
            mTasks.erase(found);
        }
        task();
        ++ran;
    }
}

bool ManualExecutor::waitForTask(KXGCRunLoopMode mode, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    return mPosted.wait_for(lock, timeout, [&] {
        return std::any_of(mTasks.begin(), mTasks.end(), [mode](const auto& t) { return t.first == mode; });
    });
}

size_t ManualExecutor::waiting(KXGCRunLoopMode mode)
{
    std::lock_guard lock(mMutex);
    return std::count_if(mTasks.begin(), mTasks.end(), [mode](const auto& t) { return t.first == mode; });
}

void RecordingDelegate::hidManagerDeviceConnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device)
{
    connected.push_back(device);
    log.push_back("connected");
}

void RecordingDelegate::hidManagerDeviceDisconnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device)
{
    disconnected.push_back(device);
    log.push_back(device ? "disconnected" : "disconnected none");
}

void RecordingDelegate::hidManagerHidError(KXGCHIDManager&, int32_t code)
{
    log.push_back("error " + std::to_string(code));
}

void RecordingDelegate::hidManagerActionNewValue(KXGCHIDManager&, const std::string& action, double newValue)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", newValue);
    log.push_back(action + " " + text);
    if (onAction)
        onAction();
}

void RecordingDelegate::hidManagerElementNewRawValue(KXGCHIDManager&, const std::shared_ptr<KXHIDElement>& element,
                                                     int64_t newRawValue)
{
    log.push_back("raw " + std::to_string(element->cookie()) + " " + std::to_string(newRawValue));
}

std::vector<std::string> RecordingDelegate::take()
{
    std::vector<std::string> result;
    result.swap(log);
    return result;
}

KXGCConfigurationManager::ActionList Actions(std::initializer_list<const char*> names)
{
    KXGCConfigurationManager::ActionList list;
    for (const char* name : names)
        list.emplace_back(name);
    return list;
}

std::shared_ptr<KXGCConfigurationManager> AppStore(std::shared_ptr<KXGCUserDefaults> defaults)
{
    return KXGCConfigurationManager::init(
        std::move(defaults), Actions({"paddle0analog", "paddle2analog"}), Actions({"paddle1analog", "paddle3analog"}),
        Actions({"paddle0button", "paddle1button", "paddle2button", "pauseAndResume", "pausePlusConfigure"}),
        Actions({"oldX0", "oldX2"}), Actions({"oldY1", "oldY3"}),
        Actions({"oldB0", "oldB1", "oldB2", "oldPause", "oldConfigure"}));
}

} // namespace joyvane::test
