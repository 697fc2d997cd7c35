// Emulated MHz of the bare 6502 on a flat 64 KB bus (and on the machine's memory path),
// running the public functional test program from its start to its success trap. Needs the fixtures (QUENBY_FIXTURES or
// ../shared/fixtures beside the source tree). The rate is per CPU second of the
// benchmark thread, so a busy host does not count against the processor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/AII6502Core.h"
#include "tests/core/FlatTestBus.h"
#include "tests/core/MachinePathRig.h"

namespace {

std::filesystem::path FunctionalTestImage()
{
    const char* dir = std::getenv("QUENBY_FIXTURES");
    // This file lies at <source>/bench/core/; the fixtures beside the source tree.
    std::filesystem::path base =
        dir ? dir : std::filesystem::path(QUENBY_SOURCE_DIR) / ".." / "shared" / "fixtures";
    return base / "cpu" / "6502_functional_test.bin";
}

void RunFunctionalTest(benchmark::State& state, int32_t kind)
{
    FlatTestBus image;
    if (!image.LoadImage(FunctionalTestImage())) {
        state.SkipWithError("fixture cpu/6502_functional_test.bin not found");
        return;
    }
    uint64_t cycles = 0;
    for (auto _ : state) {
        FlatTestBus bus = image;
        AIIProcessorClock clock;
        AII6502Core<FlatTestBus> cpu(kind, bus, clock, 40);
        cpu.mPC = 0x0400;
        // Slices as the machine runs them; after each, one instruction that leaves PC
        // where it was is a trap (success at $3469, failure anywhere else).
        for (;;) {
            cpu.ExecuteUntil(clock.GetUnits() + 10480);
            const uint16_t pc = cpu.mPC;
            clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
            if (cpu.mPC == pc)
                break;
        }
        if (cpu.mPC != 0x3469) {
            state.SkipWithError("functional test failed");
            return;
        }
        cycles += clock.GetUnits() / 40;
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(double(cycles) / 1e6, benchmark::Counter::kIsRate);
}

// The same run on the machine's memory path: page dispatcher, RAM, ROM, bus.
void RunFunctionalTestOnMachinePath(benchmark::State& state, int32_t kind)
{
    auto image = std::make_unique<FlatTestBus>();
    if (!image->LoadImage(FunctionalTestImage())) {
        state.SkipWithError("fixture cpu/6502_functional_test.bin not found");
        return;
    }
    uint64_t cycles = 0;
    for (auto _ : state) {
        auto rig = std::make_unique<MachinePathRig>(*image, kind);
        AII6502Processor::Core& cpu = rig->cpu.GetCore();
        cpu.mPC = 0x0400;
        AIIMachineLockGuard lock(&rig->host);
        for (;;) {
            cpu.ExecuteUntil(rig->clock.GetUnits() + 10480);
            const uint16_t pc = cpu.mPC;
            rig->clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
            if (cpu.mPC == pc)
                break;
        }
        if (cpu.mPC != 0x3469) {
            state.SkipWithError("functional test failed");
            return;
        }
        cycles += rig->clock.GetUnits() / 40;
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(double(cycles) / 1e6, benchmark::Counter::kIsRate);
}

void BM_FunctionalTestNMOS(benchmark::State& state) { RunFunctionalTest(state, kKindNMOS6502); }
void BM_MachinePathNMOS(benchmark::State& state) { RunFunctionalTestOnMachinePath(state, kKindNMOS6502); }
void BM_MachinePath65C02(benchmark::State& state) { RunFunctionalTestOnMachinePath(state, kKind65C02); }
void BM_FunctionalTest65C02(benchmark::State& state) { RunFunctionalTest(state, kKind65C02); }

BENCHMARK(BM_FunctionalTestNMOS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionalTest65C02)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinePathNMOS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinePath65C02)->Unit(benchmark::kMillisecond);

} // namespace
