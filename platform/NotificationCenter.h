#pragma once

#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

struct Notification {
    std::string name;
    const void* sender = nullptr;
    QVariantMap userInfo;
};

// Observers by notification name and sender. A post calls the matching observers on the
// poster's own thread, synchronously; an observer that must run on the main thread hops
// there itself (MainThreadExecutor). Observers may add and remove observers while called.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    static NotificationCenter& Default();

    // sender nullptr: every sender. Returns a token for RemoveObserver.
    uint64_t AddObserver(const std::string& name, const void* sender, Observer observer);
    void RemoveObserver(uint64_t token);
    void Post(const std::string& name, const void* sender, const QVariantMap& userInfo = {});

private:
    struct Entry {
        std::string name;
        const void* sender;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mMutex;
    uint64_t mNextToken = 1;
    std::map<uint64_t, Entry> mEntries;
};
