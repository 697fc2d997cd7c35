#include "app/shell/QNBSleepWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "platform/NotificationCenter.h"

namespace {

// logind's delay lock: sleep waits until the descriptor is closed, or until logind's
// InhibitDelayMaxSec ran out (org.freedesktop.login1, Inhibit with mode "delay"). Asked
// for without waiting: a system bus whose logind does not answer (a container whose bus
// would start it, a logind that hangs) held the start of the application, before any
// window, for the bus's 25-second time-out.
class LogindSleepInhibitor final : public ISleepInhibitor {
public:
    void Take() override
    {
        mWanted = true;
        if (mLock.isValid() || mAsking)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << QStringLiteral("sleep") << QStringLiteral("Quenby")
             << QStringLiteral("Pausing the running machines") << QStringLiteral("delay");
        // Owned by mContext: a reply after the inhibitor went reaches nobody.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), &mContext);
        mAsking = true;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &mContext, [this](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            mAsking = false;
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
            // Released meanwhile: the descriptor closes with the reply, which lets sleep go on.
            if (mWanted && reply.isValid())
                mLock = reply.value();
        });
    }
    // The descriptor's last copy closes here, which releases the lock.
    void Release() override
    {
        mWanted = false;
        mLock = QDBusUnixFileDescriptor();
    }

private:
    QObject mContext;
    bool mWanted = false;
    bool mAsking = false;
    QDBusUnixFileDescriptor mLock;
};

} // namespace

QNBSleepWatcher::QNBSleepWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    if (!bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                     "PrepareForSleep", this, SLOT(prepareForSleep(bool))))
        return;
    mInhibitor = std::make_unique<LogindSleepInhibitor>();
    mInhibitor->Take();
}

QNBSleepWatcher::QNBSleepWatcher(std::unique_ptr<ISleepInhibitor> inhibitor, QObject* parent)
    : QObject(parent), mInhibitor(std::move(inhibitor))
{
    if (mInhibitor)
        mInhibitor->Take();
}

QNBSleepWatcher::~QNBSleepWatcher()
{
    if (mInhibitor)
        mInhibitor->Release();
}

void QNBSleepWatcher::prepareForSleep(bool sleeping)
{
    if (!sleeping) {
        // Ready for the next sleep before anything runs again.
        if (mInhibitor)
            mInhibitor->Take();
        NotificationCenter::Default().Post(kDidWakeNotification, this);
        return;
    }
    // The observers pause their machines as they are told (posting is synchronous); only
    // then may the host sleep.
    NotificationCenter::Default().Post(kWillSleepNotification, this);
    if (mInhibitor)
        mInhibitor->Release();
}
