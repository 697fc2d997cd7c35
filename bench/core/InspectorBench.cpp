// Emulated MHz of a whole II Plus at maximum speed running a small loop in RAM (the
// inspector tests' program), with the inspector detached, attached with a handler that
// never stops the machine, and attached with an instruction trail of 1K, 1M and 10M entries
// (with the memory the process grew by); then with the application's own event handler and settings: idle, with 100 breakpoints elsewhere, with
// 10 memory and 5 processor watchpoints on values that do not change, and with the trail.
// The rate is per wall-clock second: the processor runs on the machine's own thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/inspector/QNBInspectorEventHandler.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "core/AIIPrefs.h"
#include "core/IAIIInspectorEventHandler.h"
#include "tests/machine/InspectorTestProgram.h"

namespace {

class QuietHandler final : public IAIIInspectorEventHandler {
public:
    explicit QuietHandler(int trail) : mTrail(trail) {}
    int CheckInstruction(uint16_t) override { return 0; }
    bool CheckIOFetch(uint16_t) override { return false; }
    bool CheckIOPut(uint16_t, uint8_t) override { return false; }
    void OnEnteredBreak(int) override {}
    void OnResumedFromBreak() override {}
    bool GetTrailSettings(int* size) override
    {
        *size = mTrail;
        return mTrail > 0;
    }

private:
    int mTrail;
};

enum class Mode { Detached, Attached, Trail, SettingsIdle, Breakpoints, Watchpoints, SettingsTrail };

// The process's resident memory in megabytes (proc(5), statm).
double ResidentMB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * 4096 / (1024 * 1024);
}

bool UsesSettings(Mode mode)
{
    return mode == Mode::SettingsIdle || mode == Mode::Breakpoints || mode == Mode::Watchpoints ||
           mode == Mode::SettingsTrail;
}

void RunMachine(benchmark::State& state, Mode mode)
{
    // This file lies at <source>/bench/core/; the committed fallback ROM beside it.
    const std::filesystem::path rom =
        std::filesystem::path(QUENBY_SOURCE_DIR) / "core" / "rom" / "Default.rom";
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetUseSpecificROM(true);
    prefs.SetROMPath(rom.string().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    computer->SetSlowDownWhenIdle(false);
    computer->SwitchOn();
    computer->SetSpeedMode(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const double residentBefore = ResidentMB();
    QuietHandler handler(mode == Mode::Trail ? int(state.range(0)) : 0);
    std::unique_ptr<AIIInspector> inspector(computer->CreateInspector(&handler));
    inspector->Break();
    MemoryBankConfiguration banks;
    inspector->GetCurrentBankSelection(&banks);
    inspector->WriteBankedMemory(inspector_program::kBytes.data(), inspector_program::kOrigin,
                                 static_cast<unsigned>(inspector_program::kBytes.size()), banks);
    AIIInspectorRegisters registers;
    registers.s = 0xFF;
    registers.p = 0x24;
    registers.pc = inspector_program::kStart;
    inspector->SetRegisters(registers);
    inspector->Resume();
    if (mode == Mode::Detached || UsesSettings(mode))
        inspector.reset();

    // The application's handler never stops the machine here, so it needs no controller.
    QNBInspectorSettings settings(computer.get());
    QNBInspectorEventHandler application(nullptr, &settings);
    if (UsesSettings(mode)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the loop's registers set
        inspector.reset(computer->CreateInspector(&application));
        settings.SetInspector(inspector.get());
        if (mode == Mode::Breakpoints)
            for (int i = 0; i < 100; ++i)
                settings.SetBreakpoint(0x2000 + 3 * i, true);
        if (mode == Mode::Watchpoints) {
            for (int i = 0; i < 10; ++i)
                settings.AddMemoryWatchpointAtCurrentValue(0x0300 + i, true, "");
            for (int item : {QNBInspectorSettings::kItemX, QNBInspectorSettings::kItemY, QNBInspectorSettings::kItemS,
                             QNBInspectorSettings::kItemI, QNBInspectorSettings::kItemD})
                settings.AddProcessorWatchpointAtCurrentValue(item, true);
        }
        if (mode == Mode::SettingsTrail)
            settings.SetTrail(true, 1000);
    }

    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t from = computer->GetCycleCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cycles += computer->GetCycleCount() - from;
    }
    state.counters["emulated_MHz"] = benchmark::Counter(double(cycles) / 1e6, benchmark::Counter::kIsRate);
    if (mode == Mode::Trail) {
        state.counters["grown_MB"] = ResidentMB() - residentBefore;
        // The trail is read in a break.
        inspector->Break();
        for (int wait = 0; wait < 100 && !inspector->IsInBreak(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.counters["trail_entries"] = double(inspector->GetTrailLength());
    }
    inspector.reset();
    computer->SwitchOff();
}

void BM_InspectorDetached(benchmark::State& state) { RunMachine(state, Mode::Detached); }
void BM_InspectorAttached(benchmark::State& state) { RunMachine(state, Mode::Attached); }
void BM_InspectorTrail(benchmark::State& state) { RunMachine(state, Mode::Trail); }

void BM_InspectorSettingsIdle(benchmark::State& state) { RunMachine(state, Mode::SettingsIdle); }
void BM_Inspector100Breakpoints(benchmark::State& state) { RunMachine(state, Mode::Breakpoints); }
void BM_InspectorWatchpoints(benchmark::State& state) { RunMachine(state, Mode::Watchpoints); }
void BM_InspectorSettingsTrail(benchmark::State& state) { RunMachine(state, Mode::SettingsTrail); }

BENCHMARK(BM_InspectorDetached)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorAttached)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorTrail)->Arg(1000)->Arg(1000000)->Arg(10000000)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorSettingsIdle)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inspector100Breakpoints)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorWatchpoints)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorSettingsTrail)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
