#include "platform/EmergencyEnd.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

struct EmergencyTasks {
    std::mutex mutex;
    EmergencyEnd::Id next = 1;
    std::map<EmergencyEnd::Id, std::function<void()>> tasks;
};

EmergencyTasks& EmergencyTaskList()
{
    // Never destroyed: a task may be unregistered by a static object's destructor.
    static EmergencyTasks* tasks = new EmergencyTasks;
    return *tasks;
}

} // namespace

EmergencyEnd::Id EmergencyEnd::Register(std::function<void()> task)
{
    EmergencyTasks& registry = EmergencyTaskList();
    std::lock_guard lock(registry.mutex);
    const Id id = registry.next++;
    registry.tasks.emplace(id, std::move(task));
    return id;
}

void EmergencyEnd::Unregister(Id id)
{
    EmergencyTasks& registry = EmergencyTaskList();
    std::lock_guard lock(registry.mutex);
    registry.tasks.erase(id);
}

void EmergencyEnd::RunAll()
{
    EmergencyTasks& registry = EmergencyTaskList();
    std::lock_guard lock(registry.mutex);
    // Taken out first: a task runs once even when RunAll is called again.
    std::map<Id, std::function<void()>> tasks;
    tasks.swap(registry.tasks);
    for (auto& [id, task] : tasks) {
        try {
            task();
        } catch (...) {
        }
    }
}

void EmergencyEnd::RunAllAndExit(int status, std::chrono::milliseconds limit)
{
    try {
        std::thread([limit, status] {
            std::this_thread::sleep_for(limit);
            _exit(status);
        }).detach();
    } catch (const std::system_error&) {
        // At a thread limit there is no watch over the tasks; they still run.
    }
    RunAll();
    _exit(status);
}
