#pragma once

#include <cstdint>
#include <string>

// What the Z80 core sees of the world: one byte per memory access and 8-bit ports.
// The high byte a real Z80 puts on A8-A15 during I/O is not passed on; the card that
// carries the Z80 decodes no ports at all.
class IZ80Bus {
public:
    virtual ~IZ80Bus() = default;

    virtual uint8_t In(uint8_t port) = 0;
    virtual void Out(uint8_t port, uint8_t value) = 0;
    virtual uint8_t Read(uint16_t address) = 0;
    virtual void Write(uint16_t address, uint8_t value) = 0;
    // Diagnostics of the bus's owner; the core itself never logs.
    virtual void Log(const std::string& text) = 0;
};
