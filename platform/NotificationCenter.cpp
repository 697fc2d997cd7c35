#include "platform/NotificationCenter.h"

#include <vector>

NotificationCenter& NotificationCenter::Default()
{
    static NotificationCenter center;
    return center;
}

uint64_t NotificationCenter::AddObserver(const std::string& name, const void* sender, Observer observer)
{
    std::lock_guard lock(mMutex);
    uint64_t token = mNextToken++;
    mEntries.emplace(token, Entry{name, sender, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::RemoveObserver(uint64_t token)
{
    std::lock_guard lock(mMutex);
    mEntries.erase(token);
}

void NotificationCenter::Post(const std::string& name, const void* sender, const QVariantMap& userInfo)
{
    // Collect under the mutex, call without it: an observer may post or (un)register.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mMutex);
        for (auto& [token, entry] : mEntries)
            if (entry.name == name && (entry.sender == nullptr || entry.sender == sender))
                matching.push_back(entry.observer);
    }
    Notification notification{name, sender, userInfo};
    for (auto& observer : matching)
        (*observer)(notification);
}
