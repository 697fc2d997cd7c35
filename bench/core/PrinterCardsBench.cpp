// Characters per emulated second that BASIC prints through a printer card to a printer on
// line that takes every character at once: the Grappler+ in slot 1 and the serial printer
// card in slot 2, both on Quenby's own firmware, in a whole II Plus (processor thread, card
// threads, machine lock) at regular speed and at maximum speed. BASIC also shows every
// character on the screen, so even an instant printer path gives BASIC's own speed; a path
// that keeps the program waiting for the card gives less, and at maximum speed, where the
// card's threads run beside a processor that hardly lets go of the machine lock, much less.
// Needs the II Plus ROM from the fixtures ($QUENBY_FIXTURES, default ../shared/fixtures).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "cards/IAIIPrinter.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"

namespace {

constexpr int kGrapplerSlot = 1;
constexpr int kSerialSlot = 2;
constexpr double kHz = 1023000.0;

std::filesystem::path Fixtures()
{
    const char* root = std::getenv("QUENBY_FIXTURES");
    return root && *root ? std::filesystem::path(root)
                         : std::filesystem::path(QUENBY_SOURCE_DIR) / ".." / "shared" / "fixtures";
}

// Always on line; counts what it is handed.
class CountingPrinter final : public IAIIPrinter {
public:
    bool IsOnline() override { return true; }
    bool PrintChar(uint8_t) override
    {
        mCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    uint64_t Count() const { return mCount.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> mCount{0};
};

// Runs until the machine has run that long in emulated time.
void RunFor(AIIComputer& computer, double seconds)
{
    const uint64_t target = computer.GetCycleCount() + uint64_t(seconds * kHz);
    while (computer.GetCycleCount() < target)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void Type(AIIComputer& computer, const std::string& text)
{
    std::vector<uint16_t> units(text.begin(), text.end());
    computer.GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
}

// state.range(0): the slot; state.range(1): the speed mode (0 regular, 1 maximum).
void PrintThroughCard(benchmark::State& state)
{
    const int slot = int(state.range(0));
    const int speedMode = int(state.range(1));
    const std::filesystem::path rom = Fixtures() / "roms" / "apple2plus.rom";
    if (!std::filesystem::exists(rom)) {
        state.SkipWithError(("no ROM at " + rom.string()).c_str());
        return;
    }
    // No card images in the firmware folder: both cards run Quenby's own firmware.
    const std::filesystem::path noImages = std::filesystem::temp_directory_path() / "quenby-bench-no-card-images";
    std::filesystem::create_directories(noImages);
    AIICardFirmware::SetExtraFolder(noImages.string());

    AIIPrefs prefs(1);
    for (int s = 1; s < 8; ++s)
        prefs.SetSlotContents(s, 0);
    prefs.SetSlotContents(kGrapplerSlot, AIICardGrapplerPlus);
    prefs.SetSlotContents(kSerialSlot, AIICardSerialPrinter);
    prefs.SetCardOptions(kSerialSlot, AIIPrefs::DefaultSSCOptions());
    prefs.SetDefaultROMPath(rom.c_str());
    prefs.SetUseSpecificROM(true);
    prefs.SetROMPath(rom.c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    CountingPrinter printer;
    if (!computer->AttachPrinter(&printer, slot)) {
        state.SkipWithError("the printer could not be attached");
        return;
    }
    computer->SetSlowDownWhenIdle(false);
    computer->SwitchOn();
    computer->SetSpeedMode(1);
    RunFor(*computer, 2.0); // to Applesoft's prompt
    // 40 characters and a return (and the card's line feed) a line.
    Type(*computer, "10 FOR I = 1 TO 1000000: PRINT \"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;:\": NEXT\r");
    Type(*computer, "PR#" + std::to_string(slot) + "\rRUN\r");
    while (printer.Count() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    computer->SetSpeedMode(speedMode);

    uint64_t characters = 0;
    double emulatedSeconds = 0;
    for (auto _ : state) {
        const uint64_t count0 = printer.Count();
        const uint64_t cycles0 = computer->GetCycleCount();
        RunFor(*computer, 0.5);
        characters += printer.Count() - count0;
        emulatedSeconds += double(computer->GetCycleCount() - cycles0) / kHz;
    }
    state.counters["chars_per_emulated_s"] = double(characters) / emulatedSeconds;
    state.counters["emulated_s"] = emulatedSeconds;
    computer->SwitchOff();
    computer->DetachAllDevices();
}

BENCHMARK(PrintThroughCard)
    ->ArgNames({"slot", "fullspeed"})
    ->Args({kGrapplerSlot, 0})
    ->Args({kSerialSlot, 0})
    ->Args({kGrapplerSlot, 1})
    ->Args({kSerialSlot, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
