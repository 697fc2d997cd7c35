#include "core/KXThreadPool.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(KXThreadPoolThreads, EveryIndexRunsOnceEvenWithConcurrentLoops)
{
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
