/*
 * Checks that a reference-counted device is destroyed by its last Release and by no earlier one,
 * first on one thread and then with eight. The destructor bumps a counter that lives outside the
 * device, so it can still be read once the device is gone.
 */
#include "core/IAIIDevice.h"
#include "core/Refcountable.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Shaped like the serial connections that a configuration holds.
class CountedDevice : public IAIIDevice, public Refcountable {
public:
    explicit CountedDevice(std::atomic<int>& deletions) : mDeletions(deletions) {}
    ~CountedDevice() override { ++mDeletions; }

private:
    std::atomic<int>& mDeletions;
};

TEST(Refcountable, TheLastReleaseDeletes)
{
    std::atomic<int> deletions{0};
    auto* device = new CountedDevice(deletions);
    device->AddRef();
    device->Release(); // 2 -> 1
    EXPECT_EQ(deletions.load(), 0);
    device->Release(); // 1 -> 0
    EXPECT_EQ(deletions.load(), 1);
}

TEST(RefcountableThreads, SharedAcrossThreadsItIsDeletedExactlyOnce)
{
    std::atomic<int> deletions{0};
    auto* device = new CountedDevice(deletions);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // The references are taken before any thread starts, giving 1 + 8 = 9, so the count cannot
    // reach zero while a thread still has to use the device.
    for (int t = 0; t < kThreads; ++t)
        device->AddRef();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([device] {
            for (int i = 0; i < 1000; ++i) {
                device->AddRef();
                device->Release();
            }
            device->Release();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Only the creator's reference is left here.
    EXPECT_EQ(deletions.load(), 0);
    device->Release();
    EXPECT_EQ(deletions.load(), 1);
}

} // namespace
