#pragma once

#include <cstdint>

// The 6502's registers as the debugger shows and edits them.
struct AIIInspectorRegisters {
    uint8_t a = 0;
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t s = 0; // the stack pointer's low byte: the stack is page $01
    uint8_t p = 0; // the flags as PHP would push them
    uint16_t pc = 0;
    uint64_t cycleCount = 0;
};
