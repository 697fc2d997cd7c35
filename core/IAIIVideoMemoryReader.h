#pragma once

#include <cstdint>

// What the video needs of the machine's memory: a copy of RAM bytes with no side effects
// (no soft switch moves, no bus activity). The computer forwards it to its memory part.
class IAIIVideoMemoryReader {
public:
    static constexpr int kMainBank = 0;
    static constexpr int kAuxiliaryBank = 1;
    static constexpr int kCurrentReadBank = -1; // the bank the processor reads now

    virtual ~IAIIVideoMemoryReader() = default;
    virtual void ReadVideoBytes(uint16_t address, int count, uint8_t* destination, int bank) const = 0;
};
