// Reads and writes per second through the page map, as the processor makes them: RAM,
// ROM, language-card RAM, a soft switch behind the $C0 sub-dispatcher, and the
// language-card switch itself (which reconnects the RAM-card sub-dispatcher).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/AIIPageDispatcher.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIIeRamMemory.h"
#include "tests/support/TestMachine.h"

namespace {

struct Machine {
    explicit Machine(int model) : computer(model), dispatcher(model, &computer)
    {
        std::vector<uint8_t> image(model == 2 ? 16384 : 12288, 0xEA);
        rom = std::make_unique<AIIRomMemory>(&computer, image.data(), image.size());
        if (model == 2)
            ram = std::make_unique<AIIeRamMemory>(&computer, &dispatcher, 2);
        else
            ram = std::make_unique<AIIRamMemory>(&computer, 48);
        dispatcher.AttachObserver(ram.get());
        dispatcher.AttachObserver(rom.get());
        ram->Start();
    }
    void Touch(uint16_t address)
    {
        uint8_t value = 0;
        dispatcher.Read(address, value);
    }

    quenby::test::TestMachine computer;
    AIIPageDispatcher dispatcher;
    std::unique_ptr<AIIRomMemory> rom;
    std::unique_ptr<AIIRamMemory> ram;
};

// 1024 addresses of a range, with a stride that visits many pages, so that the page
// table and the observers' code are exercised as a running program would.
std::vector<uint16_t> Addresses(uint16_t first, uint16_t last)
{
    const uint32_t span = uint32_t(last - first) + 1;
    std::vector<uint16_t> addresses;
    uint32_t offset = 0;
    for (int i = 0; i < 1024; ++i) {
        addresses.push_back(uint16_t(first + offset));
        offset = (offset + 257) % span;
    }
    return addresses;
}

void Reads(benchmark::State& state, Machine& m, uint16_t first, uint16_t last)
{
    const std::vector<uint16_t> addresses = Addresses(first, last);
    uint8_t sum = 0;
    for (auto _ : state) {
        for (uint16_t address : addresses) {
            uint8_t value = 0;
            m.dispatcher.Read(address, value);
            sum = uint8_t(sum + value);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * int64_t(addresses.size()));
}

void Writes(benchmark::State& state, Machine& m, uint16_t first, uint16_t last)
{
    const std::vector<uint16_t> addresses = Addresses(first, last);
    uint8_t value = 0;
    for (auto _ : state) {
        for (uint16_t address : addresses)
            m.dispatcher.Write(address, value++);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(addresses.size()));
}

void BM_IIPlusReadRAM(benchmark::State& state)
{
    Machine m(1);
    Reads(state, m, 0x0000, 0xBFFF);
}
void BM_IIPlusWriteRAM(benchmark::State& state)
{
    Machine m(1);
    Writes(state, m, 0x0000, 0xBFFF);
}
void BM_IIPlusReadROM(benchmark::State& state)
{
    Machine m(1);
    Reads(state, m, 0xD000, 0xFFFF);
}
void BM_IIeReadRAM(benchmark::State& state)
{
    Machine m(2);
    Reads(state, m, 0x0000, 0xBFFF);
}
void BM_IIeWriteRAM(benchmark::State& state)
{
    Machine m(2);
    Writes(state, m, 0x0000, 0xBFFF);
}
void BM_IIeReadROM(benchmark::State& state)
{
    Machine m(2);
    Reads(state, m, 0xD000, 0xFFFF);
}
void BM_IIeReadLanguageCard(benchmark::State& state)
{
    Machine m(2);
    m.Touch(0xC080); // read RAM bank 2
    Reads(state, m, 0xD000, 0xFFFF);
}
void BM_IIeWriteLanguageCard(benchmark::State& state)
{
    Machine m(2);
    m.Touch(0xC083);
    m.Touch(0xC083); // read and write RAM bank 2
    Writes(state, m, 0xD000, 0xFFFF);
}
void BM_IIeReadBankRegister(benchmark::State& state)
{
    Machine m(2);
    Reads(state, m, 0xC073, 0xC073);
}
void BM_IIeLanguageCardSwitch(benchmark::State& state)
{
    Machine m(2);
    Reads(state, m, 0xC080, 0xC08F);
}

BENCHMARK(BM_IIPlusReadRAM);
BENCHMARK(BM_IIPlusWriteRAM);
BENCHMARK(BM_IIPlusReadROM);
BENCHMARK(BM_IIeReadRAM);
BENCHMARK(BM_IIeWriteRAM);
BENCHMARK(BM_IIeReadROM);
BENCHMARK(BM_IIeReadLanguageCard);
BENCHMARK(BM_IIeWriteLanguageCard);
BENCHMARK(BM_IIeReadBankRegister);
BENCHMARK(BM_IIeLanguageCardSwitch);

} // namespace
