#pragma once

#include <QObject>

#include <memory>

// Holds the host's sleep back while the application gets ready for it: taken while
// awake, released once everything that must pause has paused.
class ISleepInhibitor {
public:
    virtual ~ISleepInhibitor() = default;
    virtual void Take() = 0;
    virtual void Release() = 0;
};

// Hears the host going to sleep and waking from logind (PrepareForSleep on the system
// bus) and announces both to the application (NotificationCenter, on the main thread).
// A delay inhibitor makes logind wait until the announcement of sleep has been handled,
// so running machines are paused before the host sleeps. Without a system bus (a
// container, CI) nothing is ever announced.
class QNBSleepWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kWillSleepNotification = "QNBWorkspaceWillSleepNotification";
    static constexpr const char* kDidWakeNotification = "QNBWorkspaceDidWakeNotification";

    explicit QNBSleepWatcher(QObject* parent = nullptr);
    // With an inhibitor of the caller's; it is taken at once.
    QNBSleepWatcher(std::unique_ptr<ISleepInhibitor> inhibitor, QObject* parent = nullptr);
    ~QNBSleepWatcher() override;

public slots:
    // logind's signal: true before the host sleeps, false after it woke.
    void prepareForSleep(bool sleeping);

private:
    std::unique_ptr<ISleepInhibitor> mInhibitor;
};
