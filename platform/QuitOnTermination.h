#pragma once

#include <QCoreApplication>

#include <atomic>
#include <functional>

#include "platform/MainThreadExecutor.h"
#include "platform/TerminationSignals.h"

// The request of a TerminationWatch for a Qt program: the main thread, as soon as its event
// loop runs, notes 128 + the signal in status and ends every event loop, also a modal
// panel's, so that the program goes on to its orderly end. Then it calls takenUp, where a
// program whose loops may take long to unwind begins that end; a loop started from there
// on (a modal panel) returns at once.
inline std::function<void(int signal)> QuitOnTermination(std::atomic<int>& status,
                                                         std::function<void()> takenUp = {})
{
    return [&status, takenUp = std::move(takenUp)](int signal) {
        PostQueued(qApp, [&status, signal, takenUp] {
            status = TerminationSignals::ExitStatus(signal);
            QCoreApplication::exit(status);
            if (takenUp)
                takenUp();
        });
    };
}
