#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cards/IZ80Bus.h"

namespace quenby::test {

// 64 KB of RAM and a port space that records what is written and answers reads from a
// table, for driving the Z80 core without a machine around it.
class Z80FlatBus : public IZ80Bus {
public:
    std::array<uint8_t, 65536> memory{};
    std::array<uint8_t, 256> portValues{};
    std::vector<std::pair<uint8_t, uint8_t>> portWrites;
    std::vector<uint8_t> portReads;

    uint8_t In(uint8_t port) override
    {
        portReads.push_back(port);
        return portValues[port];
    }
    void Out(uint8_t port, uint8_t value) override { portWrites.emplace_back(port, value); }
    uint8_t Read(uint16_t address) override { return memory[address]; }
    void Write(uint16_t address, uint8_t value) override { memory[address] = value; }
    void Log(const std::string&) override {}

    void Load(uint16_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            memory[address++] = b;
    }
};

} // namespace quenby::test
