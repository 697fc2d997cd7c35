#pragma once

#include <functional>
#include <thread>

// Every thread of the library (a recording's, its writer's) is made by RWMakeThread: with
// the host's maker when it installed one (ReelwrightSetThreadMaker), else as std::thread.
// Throws std::system_error when the system refuses the thread; the body never runs then.
std::thread RWMakeThread(std::function<void()> body);
