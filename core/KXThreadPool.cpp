#include "core/KXThreadPool.h"

#include <algorithm>

#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "core/KXThread.h"

KXThreadPool::KXThreadPool(unsigned workers)
{
    mWorkers.reserve(workers);
    // A system at its limit of threads leaves the pool with the workers it gave: every
    // loop still runs, on fewer threads or on the caller's alone.
    try {
        for (unsigned i = 0; i < workers; ++i)
            mWorkers.push_back(KXMakeThread([this] { WorkerMain(); }));
    } catch (const KXException& error) {
        LogErrorMessage("Thread pool left with %zu of %u workers: %s", mWorkers.size(), workers,
                        error.Describe().c_str());
    }
}

KXThreadPool::~KXThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWork.notify_all();
    for (std::thread& worker : mWorkers)
        worker.join();
}

KXThreadPool& KXThreadPool::Shared()
{
    static KXThreadPool pool([] {
        unsigned cores = std::thread::hardware_concurrency();
        return cores > 1 ? std::min(cores - 1, 15u) : 0u;
    }());
    return pool;
}

int KXThreadPool::RunIndices(Loop& loop)
{
    int done = 0;
    for (int i = loop.next.fetch_add(1); i < loop.count; i = loop.next.fetch_add(1)) {
        (*loop.body)(i);
        ++done;
    }
    return done;
}

void KXThreadPool::ParallelFor(int count, const std::function<void(int)>& body)
{
    if (count <= 0)
        return;
    if (mWorkers.empty() || count == 1) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    Loop loop;
    loop.body = &body;
    loop.count = count;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(&loop);
    }
    mWork.notify_all();
    int done = RunIndices(loop);
    std::unique_lock<std::mutex> lock(mMutex);
    // Every index is taken now: no worker may pick this loop up any more.
    auto it = std::find(mQueue.begin(), mQueue.end(), &loop);
    if (it != mQueue.end())
        mQueue.erase(it);
    loop.finished += done;
    mDone.wait(lock, [&] { return loop.finished == loop.count && loop.users == 0; });
}

void KXThreadPool::WorkerMain()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWork.wait(lock, [&] { return mStop || !mQueue.empty(); });
        if (mStop)
            return;
        Loop* loop = mQueue.front();
        ++loop->users;
        lock.unlock();
        int done = RunIndices(*loop);
        lock.lock();
        // This worker found the loop exhausted: nobody else needs to see it.
        if (!mQueue.empty() && mQueue.front() == loop)
            mQueue.pop_front();
        loop->finished += done;
        --loop->users;
        if (loop->finished == loop->count && loop->users == 0)
            mDone.notify_all();
    }
}
