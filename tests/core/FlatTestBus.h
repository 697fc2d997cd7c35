#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// 64 KB of plain RAM standing in for the whole machine: the page map, the direct
// zero-page and stack operations (with their push-kind tags) and the bus's IRQ-pending
// flag all act on the same bytes.
struct FlatTestBus {
    std::array<uint8_t, 65536> ram{};
    std::array<uint8_t, 256> tags{};
    bool irqPending = false;

    uint8_t Read(uint16_t address) { return ram[address]; }
    void Write(uint16_t address, uint8_t value) { ram[address] = value; }
    uint8_t ReadDirect(uint16_t address) { return ram[address]; }
    void WriteDirect(uint16_t address, uint8_t value) { ram[address] = value; }
    void PushStack(uint16_t address, uint8_t value, uint8_t tag)
    {
        ram[address] = value;
        tags[address & 0xFF] = tag;
    }
    uint8_t PullStack(uint16_t address)
    {
        tags[address & 0xFF] = 0;
        return ram[address];
    }
    bool TakeIRQPending()
    {
        const bool pending = irqPending;
        irqPending = false;
        return pending;
    }

    void Load(uint16_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            ram[address++] = b;
    }
    // Places a program image at address; false when it is empty or does not fit.
    bool LoadImage(const std::filesystem::path& path, uint16_t address = 0)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty() || bytes.size() > ram.size() - address)
            return false;
        std::memcpy(ram.data() + address, bytes.data(), bytes.size());
        return true;
    }
};
