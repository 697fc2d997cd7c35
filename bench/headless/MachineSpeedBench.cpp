// The whole II Plus at maximum speed, slow-down-when-idle off: emulated MHz while idling
// at the Applesoft prompt and while running a BASIC loop. Needs the II Plus ROM image from
// the fixtures ($QUENBY_FIXTURES, default ../shared/fixtures).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "tools/HeadlessRunner.h"

namespace {

std::filesystem::path FixtureROM()
{
    const char* root = std::getenv("QUENBY_FIXTURES");
    std::filesystem::path base = root && *root ? root : "../shared/fixtures";
    return base / "roms/apple2plus.rom";
}

void RunMachine(benchmark::State& state, const char* program)
{
    std::filesystem::path rom = FixtureROM();
    if (!std::filesystem::exists(rom)) {
        state.SkipWithError(("no II Plus ROM at " + rom.string()).c_str());
        return;
    }
    quenby::headless::Options options;
    options.rom = rom.string();
    std::string error;
    std::unique_ptr<quenby::headless::HeadlessMachine> machine =
        quenby::headless::HeadlessMachine::Build(options, error);
    if (!machine) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The boot beep keeps real time for a second; measure only after it.
    machine->Run(2.0);
    if (*program)
        machine->Type(program);
    machine->Run(0.5);
    AIIComputer& computer = machine->Computer();
    double cycles = 0;
    double seconds = 0;
    for (auto _ : state) {
        uint64_t from = computer.GetCycleCount();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        uint64_t to = computer.GetCycleCount();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        cycles += static_cast<double>(to - from);
        seconds += elapsed;
    }
    state.counters["emulated_MHz"] = seconds > 0 ? cycles / seconds / 1e6 : 0;
}

void IdleAtPrompt(benchmark::State& state)
{
    RunMachine(state, "");
}

void BasicLoop(benchmark::State& state)
{
    RunMachine(state, "10 FOR I = 1 TO 1000: A = A + I * 2: NEXT: GOTO 10\\rRUN\\r");
}

} // namespace

BENCHMARK(IdleAtPrompt)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BasicLoop)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
