#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

// A window manager on the test's X server (xvfb-run gives none): openbox, which decorates
// windows with a title bar and a border as a desktop does, raises them and does full
// screen. Started unless one runs already, ended by its pid with the test. xprop (x11-utils)
// tells when it has taken the screen.
class TestWindowManager {
public:
    TestWindowManager()
    {
        if (Running())
            return;
        mOpenbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mOpenbox.start("openbox", {"--sm-disable"});
        if (!mOpenbox.waitForStarted(10000)) {
            problem = "openbox did not start: " + mOpenbox.errorString();
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!Running() && waited.elapsed() < 10000)
            QThread::msleep(100);
        if (!Running())
            problem = "openbox did not take the screen";
    }
    ~TestWindowManager()
    {
        if (mOpenbox.state() == QProcess::NotRunning)
            return;
        mOpenbox.terminate();
        if (!mOpenbox.waitForFinished(5000))
            mOpenbox.kill();
        mOpenbox.waitForFinished(3000);
    }
    TestWindowManager(const TestWindowManager&) = delete;
    TestWindowManager& operator=(const TestWindowManager&) = delete;

    // Whether a window manager has announced itself on the root window (EWMH).
    static bool Running()
    {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        if (!xprop.waitForFinished(5000)) {
            xprop.kill();
            xprop.waitForFinished(1000);
            return false;
        }
        return xprop.exitCode() == 0 && xprop.readAllStandardOutput().contains("window id");
    }

    // Why it is not there; empty once it runs.
    QString problem;

private:
    QProcess mOpenbox;
};
