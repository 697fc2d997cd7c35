/*
 * Checks that a pool's loops run each index exactly once, whether several threads share the pool
 * or some of its workers could not be created. Each loop body bumps an atomic counter for its
 * index, and the counters are read after the loops have returned.
 */
#include "core/KXThreadPool.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/KXThread.h"

TEST(KXThreadPoolThreads, EveryIndexRunsOnceEvenWithConcurrentLoops)
{
    // Zero workers is a valid pool: the loops must then finish without any worker's help.
    for (unsigned workers : {0u, 1u, 3u}) {
        KXThreadPool pool(workers);
        constexpr int kCallers = 4, kCount = 500;
        std::vector<std::vector<std::atomic<int>>> hits(kCallers);
        for (auto& h : hits)
            h = std::vector<std::atomic<int>>(kCount);
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                for (int round = 0; round < 20; ++round)
                    pool.ParallelFor(kCount, [&](int i) { hits[static_cast<size_t>(c)][static_cast<size_t>(i)]++; });
            });
        for (std::thread& t : callers)
            t.join();
        for (auto& h : hits)
            for (auto& n : h)
                ASSERT_EQ(n.load(), 20) << workers << " workers";
    }
}

TEST(KXThreadPoolThreads, ASystemThatRefusesAWorkerLeavesThePoolWithTheOthersAndEveryLoopStillRuns)
{
    for (int refused : {1, 3}) {
        KXRefuseThreadForTests(refused);
        KXThreadPool pool(4);
        KXRefuseThreadForTests(0);
        // Refusing the first gives 0 workers and refusing the third gives 2, so the fourth is not
        // counted either.
        EXPECT_EQ(pool.GetWorkerCount(), unsigned(refused - 1)) << "the workers made before the refusal";
        std::vector<std::atomic<int>> runs(64);
        pool.ParallelFor(64, [&runs](int i) { ++runs[size_t(i)]; });
        for (const std::atomic<int>& count : runs)
            EXPECT_EQ(count.load(), 1);
    }
}
