#include "core/KXThreadCondition.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The start hand-shake in both orders: the thread signals after its set-up, whether the
// starter already waits or not.
TEST(KXThreadConditionThreads, StartHandShakeWorksInEitherOrder)
{
    for (bool signalFirst : {true, false}) {
        for (int round = 0; round < 50; ++round) {
            KXThreadCondition started;
            std::atomic<bool> setUpDone{false};
            std::atomic<bool> mayStart{!signalFirst};
            std::thread thread([&] {
                while (!mayStart)
                    std::this_thread::yield();
                setUpDone = true;
                started.Signal();
            });
            if (signalFirst) {
                mayStart = true;
                while (!setUpDone)
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            started.Wait(false);
            EXPECT_TRUE(setUpDone);
            thread.join();
        }
    }
}

TEST(KXThreadConditionThreads, WaitClearsTheSignalAndCanDiscardAnEarlierOne)
{
    KXThreadCondition condition;
    condition.Signal();
    condition.Wait(false); // the early signal counts, and is used up

    std::atomic<int> stage{0};
    std::thread signaller([&] {
        while (stage.load() != 1)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stage = 2;
        condition.Signal();
    });
    condition.Signal(); // stale: discarded by the next wait
    stage = 1;
    condition.Wait(true);
    EXPECT_EQ(stage.load(), 2) << "returned on the discarded signal";
    signaller.join();
}

} // namespace
