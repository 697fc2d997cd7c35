/*
 * Counts dropped frames with relaxed atomics: Dropped() raises the total and the current run,
 * Appended() merges that run into the longest and zeroes it, so runs of 2, 5 and 3 leave 5.
 */
#include "libs/movie/RWDroppedFrames.h"

void RWDroppedFrames::Reset()
{
    mTotal.store(0, std::memory_order_relaxed);
    mLongestRun.store(0, std::memory_order_relaxed);
    mCurrentRun.store(0, std::memory_order_relaxed);
}

void RWDroppedFrames::Dropped()
{
    mTotal.fetch_add(1, std::memory_order_relaxed);
    mCurrentRun.fetch_add(1, std::memory_order_relaxed);
}

void RWDroppedFrames::Appended()
{
    const uint64_t run = mCurrentRun.load(std::memory_order_relaxed);
    if (run > mLongestRun.load(std::memory_order_relaxed))
        mLongestRun.store(run, std::memory_order_relaxed);
    mCurrentRun.store(0, std::memory_order_relaxed);
}
