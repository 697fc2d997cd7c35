#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QtGlobal>

// A session bus of the test's own: dbus-daemon in the test's runtime folder (or /tmp when
// that path is too long for a socket), ended by its pid. Nothing reaches a user's bus.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString listen =
            !runtime.isEmpty() && runtime.size() < 80 ? "unix:dir=" + runtime : QString("unix:tmpdir=/tmp");
        mDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address", "--address=" + listen});
        if (!mDaemon.waitForStarted(5000))
            return;
        for (int tries = 0; tries < 50 && !mDaemon.canReadLine(); ++tries)
            mDaemon.waitForReadyRead(100);
        address = QString::fromUtf8(mDaemon.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        QDBusConnection::disconnectFromBus("quenby-test-bus");
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.terminate();
            if (!mDaemon.waitForFinished(3000))
                mDaemon.kill();
            mDaemon.waitForFinished(3000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QDBusConnection connection() const { return QDBusConnection::connectToBus(address, "quenby-test-bus"); }

    QString address;

private:
    QProcess mDaemon;
};
