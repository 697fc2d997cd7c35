// Emulated MHz of a whole II Plus at maximum speed running a small loop in RAM (the
// inspector tests' program), with the inspector detached, attached with a handler that
// never stops the machine, and attached with the instruction trail on. The rate is per
// wall-clock second: the processor runs on the machine's own thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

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

enum class Mode { Detached, Attached, Trail };

void RunMachine(benchmark::State& state, Mode mode)
{
    // This file lies at <source>/bench/core/; the committed fallback ROM beside it.
    const std::filesystem::path rom =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "core" / "rom" / "Default.rom";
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

    QuietHandler handler(mode == Mode::Trail ? 1000 : 0);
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
    if (mode == Mode::Detached)
        inspector.reset();

    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t from = computer->GetCycleCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cycles += computer->GetCycleCount() - from;
    }
    state.counters["emulated_MHz"] = benchmark::Counter(double(cycles) / 1e6, benchmark::Counter::kIsRate);
    inspector.reset();
    computer->SwitchOff();
}

void BM_InspectorDetached(benchmark::State& state) { RunMachine(state, Mode::Detached); }
void BM_InspectorAttached(benchmark::State& state) { RunMachine(state, Mode::Attached); }
void BM_InspectorTrail(benchmark::State& state) { RunMachine(state, Mode::Trail); }

BENCHMARK(BM_InspectorDetached)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorAttached)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectorTrail)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
