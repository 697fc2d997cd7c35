// The whole machine at maximum speed, slow-down-when-idle off, frame thread running:
// emulated MHz of a II Plus idling at the Applesoft prompt and running a BASIC loop, of an
// enhanced IIe idling at its prompt, and of a II Plus booting the DOS 3.3 System Master
// from a Disk II; and the process's CPU time per emulated second of an idle II Plus at
// regular speed. Needs the ROM images (and for the boot the controller firmware and the
// System Master) from the fixtures ($QUENBY_FIXTURES, default ../shared/fixtures).

#include <chrono>
#include <cstdlib>
#include <ctime>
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

std::filesystem::path FixtureROM(int model = 1)
{
    return Fixtures() / (model == 2 ? "roms/apple2e-enhanced.rom" : "roms/apple2plus.rom");
}

// A machine of the model with its fixture ROM, past the boot beep (which keeps real time
// for a second); null after skipping the benchmark when it cannot be built.
std::unique_ptr<quenby::headless::HeadlessMachine> BootedMachine(benchmark::State& state, int model)
{
    std::filesystem::path rom = FixtureROM(model);
    if (!std::filesystem::exists(rom)) {
        state.SkipWithError(("no ROM at " + rom.string()).c_str());
        return nullptr;
    }
    quenby::headless::Options options;
    options.model = model;
    options.rom = rom.string();
    std::string error;
    std::unique_ptr<quenby::headless::HeadlessMachine> machine =
        quenby::headless::HeadlessMachine::Build(options, error);
    if (!machine) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    machine->Run(2.0);
    return machine;
}

void RunMachine(benchmark::State& state, const char* program, int model = 1)
{
    std::unique_ptr<quenby::headless::HeadlessMachine> machine = BootedMachine(state, model);
    if (!machine)
        return;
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

void IdleAtPromptIIe(benchmark::State& state)
{
    RunMachine(state, "", 2);
}

double ProcessCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// An idle II Plus at regular speed: the CPU time the whole process (processor, frame and
// flash threads, pacing) spends per emulated second.
void RegularSpeedCPU(benchmark::State& state)
{
    std::unique_ptr<quenby::headless::HeadlessMachine> machine = BootedMachine(state, 1);
    if (!machine)
        return;
    AIIComputer& computer = machine->Computer();
    computer.SetSpeedMode(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = 0;
    double emulated = 0;
    for (auto _ : state) {
        const uint64_t from = computer.GetCycleCount();
        const double cpuFrom = ProcessCPUSeconds();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t to = computer.GetCycleCount();
        cpu += ProcessCPUSeconds() - cpuFrom;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        emulated += double(to - from) / 1023000.0;
    }
    state.counters["cpu_ms_per_emulated_s"] = emulated > 0 ? cpu * 1000 / emulated : 0;
}

// The time from emulated second 2 (past the boot beep's real-time second) to Applesoft's
// prompt after the greeting program, which loads Integer BASIC into the language card:
// disk reading and DOS work. The diskette is a copy.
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
        std::unique_ptr<quenby::headless::HeadlessMachine> machine =
            quenby::headless::HeadlessMachine::Build(options, error);
        if (!machine) {
            state.SkipWithError(error.c_str());
            return;
        }
        machine->Run(2.0);
        const uint64_t from = machine->Computer().GetCycleCount();
        auto start = std::chrono::steady_clock::now();
        // DOS shows a prompt before the greeting program clears the screen; the one that
        // counts follows the greeting's copyright line. A screen poll every emulated
        // twentieth of a second.
        prompt = false;
        for (int step = 0; step < 20 * 30 && !prompt; ++step) {
            machine->Run(0.05);
            bool greeted = false;
            for (const std::string& line : machine->ScreenLines()) {
                greeted = greeted || line.find("COPYRIGHT APPLE") != std::string::npos;
                prompt = prompt || (greeted && line.rfind("]", 0) == 0);
            }
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        cycles += static_cast<double>(machine->Computer().GetCycleCount() - from);
        seconds += elapsed;
    }
    std::filesystem::remove(copy);
    state.counters["emulated_MHz"] = seconds > 0 ? cycles / seconds / 1e6 : 0;
    state.counters["prompt_shown"] = prompt ? 1 : 0;
}

} // namespace

BENCHMARK(BootSystemMaster)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleAtPrompt)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BasicLoop)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleAtPromptIIe)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(RegularSpeedCPU)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
