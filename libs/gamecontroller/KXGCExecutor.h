#pragma once

#include <functional>

// The two ways the application's event loop can run: normally, and while a modal window
// runs its own loop.
enum class KXGCRunLoopMode { Default, ModalPanel };

// The event loop of the thread that set up the HID manager, as the application hands it
// in: post() may be called from any thread and runs the task later on that thread, while
// its loop runs in the given mode. Tasks of one mode run in the order they were posted.
class KXGCExecutor {
public:
    virtual ~KXGCExecutor() = default;
    virtual void post(KXGCRunLoopMode mode, std::function<void()> task) = 0;
};
