// Z80 core speed on a flat 64 KB bus and on the Z80 card's bus (the block map and the
// machine's page dispatch), driven one instruction at a time as the card's processor
// drives it. Counter "MIPS": millions of Z80 instructions per second.

#include <array>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "cards/AIIZ80Card.h"
#include "cards/AIIZ80Processor.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "cards/Z80CPP.h"
#include "core/AIIProcessorClock.h"
#include "core/IAIIProcessorHost.h"

namespace {

class FlatBus : public IZ80Bus {
public:
    std::array<uint8_t, 65536> memory{};
    uint8_t In(uint8_t) override { return 0; }
    void Out(uint8_t, uint8_t) override {}
    uint8_t Read(uint16_t address) override { return memory[address]; }
    void Write(uint16_t address, uint8_t value) override { memory[address] = value; }
    void Log(const std::string&) override {}
};

// A checksum loop over a 256-byte block: loads, ALU, 16-bit arithmetic, a CB shift, an
// indexed store, a call and return and a DJNZ, in proportions typical of CP/M code.
constexpr uint8_t kProgram[] = {
    0x21, 0x00, 0x20,        // $0000 LD HL,$2000
    0xDD, 0x21, 0x00, 0x30,  //       LD IX,$3000
    0x06, 0x00,              //       LD B,0
    0xAF,                    //       XOR A
    0x86,                    // $000A ADD A,(HL)
    0xCB, 0x27,              //       SLA A
    0xDD, 0x77, 0x05,        //       LD (IX+5),A
    0x23,                    //       INC HL
    0xCD, 0x20, 0x00,        //       CALL $0020
    0x10, 0xF4,              //       DJNZ $000A
    0xC3, 0x00, 0x00,        //       JP $0000
};
constexpr uint8_t kSubroutine[] = {
    0x4F,        // $0020 LD C,A
    0x79,        //       LD A,C
    0xED, 0x44,  //       NEG
    0xC9,        //       RET
};

void LoadProgram(FlatBus& bus)
{
    std::copy(std::begin(kProgram), std::end(kProgram), bus.memory.begin());
    std::copy(std::begin(kSubroutine), std::end(kSubroutine), bus.memory.begin() + 0x20);
    for (int i = 0; i < 256; ++i)
        bus.memory[0x2000 + i] = static_cast<uint8_t>(i * 7);
}

void StepBatches(benchmark::State& state, Z80CPP& cpu)
{
    constexpr int kBatch = 100000;
    int64_t tstates = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            tstates += cpu.Step();
        benchmark::DoNotOptimize(tstates);
    }
    state.counters["MIPS"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch / 1e6, benchmark::Counter::kIsRate);
    state.counters["emulated MHz"] =
        benchmark::Counter(static_cast<double>(tstates) / 1e6, benchmark::Counter::kIsRate);
}

void Z80FlatBusSteps(benchmark::State& state)
{
    FlatBus bus;
    LoadProgram(bus);
    Z80CPP cpu(bus);
    StepBatches(state, cpu);
}
BENCHMARK(Z80FlatBusSteps);

// The processor's slice loop around the core: clock advance and the per-instruction
// register snapshot that an I/O watchpoint restores.
class BenchHost : public IAIIProcessorHost {
public:
    int GetComputerType() override { return 1; }
    bool IsFrozen() override { return false; }
    void Lock() override {}
    void Unlock() override {}
    void RegisterEmulationThread() override {}
    void UnregisterEmulationThread() override {}
    bool PassFreezeGate() override { return false; }
    void SetRunningProcessor(AIIProcessor*) override {}
    AIIProcessor* GetRunningProcessor() override { return nullptr; }
    bool TakeSkipNextCheck() override { return false; }
    void RaiseInspectorEvent(int) override {}
    void SetIOBreaksSuppressed(bool) override {}
};

void Z80ProcessorSlices(benchmark::State& state)
{
    BenchHost host;
    AIIProcessorClock clock(&host);
    FlatBus bus;
    LoadProgram(bus);
    AIIZ80Processor z80(&host, clock, bus, 4, 2);
    const uint64_t start = clock.GetUnits();
    for (auto _ : state)
        z80.ExecuteUntil(clock.GetUnits() + AIIProcessorClock::kUnitsPerSlice * 100);
    const double tstates = static_cast<double>(clock.GetUnits() - start) / static_cast<double>(z80.GetUnitsPerCycle());
    state.counters["emulated MHz"] = benchmark::Counter(tstates / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(Z80ProcessorSlices);

// The 6502 the card would hand over to; the program never does.
class Stand6502 final : public AIIProcessor {
public:
    Stand6502(IAIIProcessorHost* host, AIIProcessorClock& clock)
        : AIIProcessor(host, clock, AIIPartProcessor, 0, 1023000)
    {
    }
    int GetCardSlot() const override { return -1; }
    void ExecuteUntil(uint64_t) override {}
    void ResetAndRun() override {}
};

// An II Plus's 48 KB of RAM behind the page dispatcher, the card in slot 4 and the same
// program, which the block map puts at the 6502's $1000 (data at $3000 and $4000).
struct CardMachine {
    BenchHost host;
    AIIProcessorClock clock{&host};
    AIIPageDispatcher dispatcher{1, &host};
    AIIBus bus{&host, &dispatcher};
    AIIRamMemory ram{&host, 48};
    Stand6502 cpu{&host, clock};
    AIIPrefs prefs{1};
    AIIZ80Card card{&host, &cpu, &bus, &dispatcher, 4, prefs};

    CardMachine()
    {
        dispatcher.AttachObserver(&ram);
        dispatcher.AttachObserver(&card);
        FlatBus image;
        LoadProgram(image);
        for (uint32_t address = 0; address < 0x3000; ++address)
            card.GetZ80Bus().Write(static_cast<uint16_t>(address), image.memory[address]);
    }
};

void Z80CardBusSteps(benchmark::State& state)
{
    CardMachine machine;
    Z80CPP cpu(machine.card.GetZ80Bus());
    StepBatches(state, cpu);
}
BENCHMARK(Z80CardBusSteps);

void Z80CardProcessorSlices(benchmark::State& state)
{
    CardMachine machine;
    AIIZ80Processor& z80 = machine.card.GetZ80();
    const uint64_t start = machine.clock.GetUnits();
    for (auto _ : state)
        z80.ExecuteUntil(machine.clock.GetUnits() + AIIProcessorClock::kUnitsPerSlice * 100);
    const double tstates =
        static_cast<double>(machine.clock.GetUnits() - start) / static_cast<double>(z80.GetUnitsPerCycle());
    state.counters["emulated MHz"] = benchmark::Counter(tstates / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(Z80CardProcessorSlices);

} // namespace
