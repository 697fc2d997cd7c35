#pragma once

#include <cstdint>

// One line of the instruction trail: where and when an instruction started, its bytes,
// and the registers as they were after it ran.
struct AIITrailEntry {
    uint64_t cycleCount = 0;
    uint16_t pc = 0;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t a = 0;
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t p = 0;
    uint8_t s = 0;
};
