// A Z80 register block comes from a saved machine state, that is from a document file:
// any 92 bytes must restore to a core that runs without fault. The rest of the input
// is the memory the core then executes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cards/Z80CPP.h"

namespace {

class FuzzBus : public IZ80Bus {
public:
    std::array<uint8_t, 65536> memory{};
    uint8_t In(uint8_t port) override { return static_cast<uint8_t>(port * 31); }
    void Out(uint8_t, uint8_t) override {}
    uint8_t Read(uint16_t address) override { return memory[address]; }
    void Write(uint16_t address, uint8_t value) override { memory[address] = value; }
    void Log(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < Z80CPP::kRegisterBlockSize)
        return 0;
    static FuzzBus bus;
    bus.memory.fill(0);
    const size_t program = size - Z80CPP::kRegisterBlockSize;
    for (size_t i = 0; i < program; ++i)
        bus.memory[i & 0xFFFF] = data[Z80CPP::kRegisterBlockSize + i];
    Z80CPP cpu(bus);
    std::array<uint8_t, Z80CPP::kRegisterBlockSize> block;
    std::memcpy(block.data(), data, block.size());
    cpu.RestoreRegisters(block);
    // From wherever the restored PC points, and again from the program's start.
    for (int i = 0; i < 2000; ++i)
        cpu.Step();
    cpu.Interrupt(cpu.Registers().pendingInterrupt);
    cpu.Registers().PC = 0;
    for (int i = 0; i < 20000; ++i)
        cpu.Step();
    std::array<uint8_t, Z80CPP::kRegisterBlockSize> again;
    cpu.SaveRegisters(again);
    return 0;
}
