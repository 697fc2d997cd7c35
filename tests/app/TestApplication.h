#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

// A QApplication for one test (Qt's offscreen platform unless the caller chose another).
class TestApplication {
public:
    TestApplication() : mApplication(mArgc, mArgv) {}

    // Runs the event loop until the condition holds or the time is up; the condition's value.
    static bool ProcessEventsUntil(const std::function<bool()>& condition, int milliseconds = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < milliseconds)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    }

    // Acts on the modal window once it is up, as the user would.
    static void WhenModalWindowShows(std::function<void(QWidget*)> act)
    {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            if (QWidget* window = QApplication::activeModalWidget()) {
                timer->stop();
                timer->deleteLater();
                act(window);
            }
        });
        timer->start(10);
    }

private:
    int mArgc = 1;
    char mName[10] = "app_tests";
    char* mArgv[2] = {mName, nullptr};
    QApplication mApplication;
};
