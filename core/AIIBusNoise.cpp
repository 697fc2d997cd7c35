#include "core/AIIBusNoise.h"

#include <cstdlib>

uint8_t WeightedRandomByte(std::span<const AIIWeightedByte> table)
{
    uint32_t total = 0;
    for (const AIIWeightedByte& entry : table)
        total += entry.weight;
    if (total == 0)
        return 0;
    const uint32_t r = static_cast<uint32_t>(random()) % total;
    uint32_t sum = 0;
    for (const AIIWeightedByte& entry : table) {
        sum += entry.weight;
        if (sum > r)
            return entry.value;
    }
    return table.back().value; // unreachable: the last running sum is the total
}

uint8_t RandomBusNoise()
{
    return WeightedRandomByte(kAIIBusNoiseTable);
}
