/*
 * Keeps one process-wide thread maker behind a mutex and builds threads with it, or with
 * std::thread while it is empty.
 */
#include "libs/movie/RWThread.h"

#include <mutex>

#include "libs/movie/Reelwright.h"

namespace {

struct Maker {
    std::mutex mutex;
    ReelwrightThreadMaker make;
};

Maker& TheMaker()
{
    static Maker maker;
    return maker;
}

} // namespace

void ReelwrightSetThreadMaker(ReelwrightThreadMaker maker)
{
    Maker& installed = TheMaker();
    std::lock_guard lock(installed.mutex);
    installed.make = std::move(maker);
}

std::thread RWMakeThread(std::function<void()> body)
{
    ReelwrightThreadMaker make;
    {
        Maker& installed = TheMaker();
        std::lock_guard lock(installed.mutex);
        // Copied so that the maker runs outside the lock and may itself install another.
        make = installed.make;
    }
    return make ? make(std::move(body)) : std::thread(std::move(body));
}
