#include "core/AIIBusNoise.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace {

// 1,000,000 draws with a fixed seed: the standard error of a share near 36 % is 0.05
// percentage points, so a tolerance of 0.3 points is six of them.
TEST(AIIBusNoise, DrawsFollowTheTableWeights)
{
    srandom(12345);
    constexpr int kDraws = 1000000;
    std::map<uint8_t, int> counts;
    for (int i = 0; i < kDraws; ++i)
        ++counts[RandomBusNoise()];
    std::map<uint8_t, int> weights;
    for (const AIIWeightedByte& entry : kAIIBusNoiseTable)
        weights[entry.value] = entry.weight;
    for (const auto& [value, count] : counts)
        EXPECT_TRUE(weights.count(value)) << "value outside the table: " << int(value);
    EXPECT_NEAR(100.0 * counts[0xA0] / kDraws, 35.96, 0.3);
    EXPECT_NEAR(100.0 * counts[0x00] / kDraws, 35.54, 0.3);
    EXPECT_NEAR(100.0 * counts[0xFF] / kDraws, 5.05, 0.3);
}

// A plain cumulative sum: with weights 1 and 3 the first value comes a quarter of the
// time (counting the first weight twice would give it half).
TEST(AIIBusNoise, WeightedDrawUsesAPlainCumulativeSum)
{
    srandom(777);
    const AIIWeightedByte table[] = {{0x11, 1}, {0x22, 3}};
    constexpr int kDraws = 200000;
    int first = 0;
    for (int i = 0; i < kDraws; ++i)
        first += WeightedRandomByte(table) == 0x11;
    EXPECT_NEAR(100.0 * first / kDraws, 25.0, 0.6); // standard error 0.1 point

    const AIIWeightedByte zeroFirst[] = {{0x33, 0}, {0x44, 5}};
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(WeightedRandomByte(zeroFirst), 0x44);
}

TEST(AIIBusNoise, EmptyOrWeightlessTablesGiveZero)
{
    EXPECT_EQ(WeightedRandomByte({}), 0);
    const AIIWeightedByte weightless[] = {{0x55, 0}};
    EXPECT_EQ(WeightedRandomByte(weightless), 0);
}

TEST(AIIBusNoise, TableWeightsTotalTenThousand)
{
    int total = 0;
    for (const AIIWeightedByte& entry : kAIIBusNoiseTable)
        total += entry.weight;
    EXPECT_EQ(total, 10000);
}

} // namespace
