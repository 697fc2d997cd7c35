// The whole II Plus at maximum speed, slow-down-when-idle off: emulated MHz while idling
// at the Applesoft prompt, while running a BASIC loop, and while booting the DOS 3.3
// System Master from a Disk II. Needs the II Plus ROM image (and for the boot the
// controller firmware and the System Master) from the fixtures ($QUENBY_FIXTURES,
// default ../shared/fixtures).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "tools/HeadlessRunner.h"

namespace {

std::filesystem::path Fixtures()
{
    const char* root = std::getenv("QUENBY_FIXTURES");
    return root && *root ? root : "../shared/fixtures";
}

std::filesystem::path FixtureROM()
{
    return Fixtures() / "roms/apple2plus.rom";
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

// From switching on to Applesoft's prompt after the greeting program, which loads Integer
// BASIC into the language card: about 14 emulated seconds of disk reading and DOS work,
// the first of them at real time for the boot beep. The diskette is a copy.
void BootSystemMaster(benchmark::State& state)
{
    const std::filesystem::path master = Fixtures() / "disks/dos33-system-master.dsk";
    if (!std::filesystem::exists(FixtureROM()) || !std::filesystem::exists(master)) {
        state.SkipWithError(("no II Plus ROM or System Master in " + Fixtures().string()).c_str());
        return;
    }
    const std::filesystem::path copy = std::filesystem::temp_directory_path() / "quenby-bench-master.dsk";
    double cycles = 0;
    double seconds = 0;
    bool prompt = false;
    for (auto _ : state) {
        std::filesystem::copy_file(master, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms(0644));
        quenby::headless::Options options;
        options.rom = FixtureROM().string();
        options.firmwareDir = (Fixtures() / "roms").string();
        options.disk = copy.string();
        std::string error;
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<quenby::headless::HeadlessMachine> machine =
            quenby::headless::HeadlessMachine::Build(options, error);
        if (!machine) {
            state.SkipWithError(error.c_str());
            return;
        }
        machine->Run(14.0);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        cycles += static_cast<double>(machine->Computer().GetCycleCount());
        seconds += elapsed;
        prompt = false;
        for (const std::string& line : machine->ScreenLines())
            prompt = prompt || line.rfind("]", 0) == 0;
    }
    std::filesystem::remove(copy);
    state.counters["emulated_MHz"] = seconds > 0 ? cycles / seconds / 1e6 : 0;
    state.counters["prompt_shown"] = prompt ? 1 : 0;
}

} // namespace

BENCHMARK(BootSystemMaster)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleAtPrompt)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BasicLoop)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
