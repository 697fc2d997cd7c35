/*
 * Creates threads through one function that turns the system's refusal into a KXException. For
 * tests, a mutex-guarded counter shared by the process follows the requests of one chosen thread
 * and can refuse the nth in the same way.
 */
#include "core/KXThread.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/KXException.h"

namespace {

struct Refusal {
    std::mutex mutex;
    std::thread::id thread; // the thread whose requests count: the last to set a refusal
    int nth = 0;
    int requests = 0;
};

Refusal& TheRefusal()
{
    static Refusal refusal;
    return refusal;
}

// Whether the request the calling thread makes now is to be refused.
bool RefuseThisRequest()
{
    Refusal& refusal = TheRefusal();
    std::lock_guard lock(refusal.mutex);
    if (refusal.thread != std::this_thread::get_id())
        return false;
    // With nth at 2 the first request passes, the second is refused and the third passes again.
    // The count is at least 1 here, so an nth of 0 never matches.
    return ++refusal.requests == refusal.nth;
}

[[noreturn]] void ThrowRefused(int error)
{
    throw KXException("pthread", error, std::system_category().message(error).c_str());
}

} // namespace

std::thread KXMakeThread(std::function<void()> body)
{
    if (RefuseThisRequest())
        ThrowRefused(EAGAIN);
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        ThrowRefused(error.code().value());
    }
}

void KXRefuseThreadForTests(int nth)
{
    Refusal& refusal = TheRefusal();
    std::lock_guard lock(refusal.mutex);
    refusal.thread = std::this_thread::get_id();
    refusal.nth = nth;
    refusal.requests = 0;
}

int KXThreadRequestsForTests()
{
    Refusal& refusal = TheRefusal();
    std::lock_guard lock(refusal.mutex);
    return refusal.thread == std::this_thread::get_id() ? refusal.requests : 0;
}
