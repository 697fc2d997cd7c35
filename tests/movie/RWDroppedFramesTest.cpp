#include "libs/movie/RWDroppedFrames.h"

#include <string>

#include <gtest/gtest.h>

// Each case is a sequence of frames: 'd' dropped, 'a' appended.
TEST(RWDroppedFrames, LongestRunCountsOnlyRunsEndedByAnAppendedFrame)
{
    struct Case {
        const char* frames;
        uint64_t total;
        uint64_t longestRun;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"aaa", 0, 0},
        {"ddda", 3, 3},
        {"adddaa", 3, 3},
        {"adda", 2, 2},
        {"addd", 3, 0},          // drops at the very end: counted, but no run ended
        {"addaddddd", 7, 2},
        {"dadddadda", 6, 3},
        {"ddddadda", 6, 4},
    };
    for (const Case& c : cases) {
        RWDroppedFrames counts;
        for (const char* f = c.frames; *f; ++f) {
            if (*f == 'd')
                counts.Dropped();
            else
                counts.Appended();
        }
        EXPECT_EQ(counts.Total(), c.total) << c.frames;
        EXPECT_EQ(counts.LongestRun(), c.longestRun) << c.frames;
    }
}

TEST(RWDroppedFrames, ResetStartsANewRecording)
{
    RWDroppedFrames counts;
    counts.Dropped();
    counts.Dropped();
    counts.Appended();
    counts.Dropped();
    counts.Reset();
    EXPECT_EQ(counts.Total(), 0u);
    EXPECT_EQ(counts.LongestRun(), 0u);
    counts.Dropped();
    counts.Appended();
    EXPECT_EQ(counts.LongestRun(), 1u) << "the run before the reset is gone";
}
