#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <functional>

#include "platform/TerminationSignals.h"

// The request of a TerminationWatch for a Qt program: the main thread, as soon as its event
// loop runs, notes 128 + the signal in status and ends every event loop, also a modal
// panel's, so that the program goes on to its orderly end.
inline std::function<void(int signal)> QuitOnTermination(std::atomic<int>& status)
{
    return [&status](int signal) {
        QMetaObject::invokeMethod(
            qApp,
            [&status, signal] {
                status = TerminationSignals::ExitStatus(signal);
                QCoreApplication::exit(status);
            },
            Qt::QueuedConnection);
    };
}
