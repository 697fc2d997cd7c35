#pragma once

#include <atomic>
#include <cstdint>

// The recorder's dropped-frame counts. Only the recording thread writes them; anyone may
// read them. A run of drops enters the longest run only once a later frame is appended,
// so drops at the very end of a recording raise the total but not the longest run.
class RWDroppedFrames {
public:
    void Reset();
    void Dropped();
    void Appended();

    uint64_t Total() const { return mTotal.load(std::memory_order_relaxed); }
    uint64_t LongestRun() const { return mLongestRun.load(std::memory_order_relaxed); }
    uint64_t CurrentRun() const { return mCurrentRun.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> mTotal{0};
    std::atomic<uint64_t> mLongestRun{0};
    std::atomic<uint64_t> mCurrentRun{0};
};
