#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small pool of worker threads for data-parallel loops (frame bands, tile copies).
// Several callers may run loops at the same time; each caller works on its own loop too,
// so a loop always makes progress even when every worker is busy elsewhere. Workers stop
// by a flag and are joined by the destructor.
class KXThreadPool {
public:
    // workers = 0 runs every loop on the caller's thread. A system that refuses threads
    // leaves the pool with fewer workers (GetWorkerCount), never with none of its loops.
    explicit KXThreadPool(unsigned workers);
    ~KXThreadPool();
    KXThreadPool(const KXThreadPool&) = delete;
    KXThreadPool& operator=(const KXThreadPool&) = delete;

    // Calls body(i) for i = 0..count-1, in any order and on any of the pool's threads or
    // the caller's; returns when every call has returned. body must not throw.
    void ParallelFor(int count, const std::function<void(int)>& body);

    unsigned GetWorkerCount() const { return static_cast<unsigned>(mWorkers.size()); }

    // The process-wide pool, sized to the machine (one worker fewer than its cores: the
    // caller is the last one). Made on first use.
    static KXThreadPool& Shared();

private:
    struct Loop {
        const std::function<void(int)>* body = nullptr;
        int count = 0;
        std::atomic<int> next{0};
        int finished = 0; // guarded by mMutex
        int users = 0;    // workers inside the loop; guarded by mMutex
    };

    static int RunIndices(Loop& loop);
    void WorkerMain();

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mDone;
    std::deque<Loop*> mQueue;
    bool mStop = false;
    std::vector<std::thread> mWorkers;
};
