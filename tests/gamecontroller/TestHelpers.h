#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/gamecontroller/KXGCExecutor.h"
#include "libs/gamecontroller/KXGCHIDManager.h"
#include "libs/gamecontroller/KXGCUserDefaults.h"

namespace joyvane::test {

// User defaults in memory.
class MemoryUserDefaults : public KXGCUserDefaults {
public:
    std::map<std::string, KXGCPropertyList> values;
    int synchronizations = 0;

    std::optional<KXGCPropertyList> objectForKey(const std::string& key) const override
    {
        auto found = values.find(key);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    }
    void setObject(const std::string& key, const KXGCPropertyList& value) override { values[key] = value; }
    void removeObjectForKey(const std::string& key) override { values.erase(key); }
    bool synchronize() override
    {
        ++synchronizations;
        return true;
    }
};

// An event loop run by the test: tasks wait until the test runs their mode.
class ManualExecutor : public KXGCExecutor {
public:
    void post(KXGCRunLoopMode mode, std::function<void()> task) override;
    // Runs the waiting tasks of mode, and those they post, in order; returns how many ran.
    int run(KXGCRunLoopMode mode = KXGCRunLoopMode::Default);
    // Waits until a task of mode waits, or the timeout passes; true when one does.
    bool waitForTask(KXGCRunLoopMode mode, std::chrono::milliseconds timeout);
    size_t waiting(KXGCRunLoopMode mode);

private:
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<std::pair<KXGCRunLoopMode, std::function<void()>>> mTasks;
};

// Writes down everything the manager reports, one line per report.
class RecordingDelegate : public KXGCHIDManagerDelegate {
public:
    std::vector<std::string> log;
    std::vector<std::shared_ptr<KXHIDDevice>> connected;
    std::vector<std::shared_ptr<KXHIDDevice>> disconnected;
    std::function<void()> onAction;

    void hidManagerDeviceConnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device) override;
    void hidManagerDeviceDisconnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device) override;
    void hidManagerHidError(KXGCHIDManager&, int32_t code) override;
    void hidManagerActionNewValue(KXGCHIDManager&, const std::string& action, double newValue) override;
    void hidManagerElementNewRawValue(KXGCHIDManager&, const std::shared_ptr<KXHIDElement>& element,
                                      int64_t newRawValue) override;
    std::vector<std::string> take();
};

// The application's action lists: two x, two y and five button actions, and their earlier names.
KXGCConfigurationManager::ActionList Actions(std::initializer_list<const char*> names);
std::shared_ptr<KXGCConfigurationManager> AppStore(std::shared_ptr<KXGCUserDefaults> defaults);

} // namespace joyvane::test
