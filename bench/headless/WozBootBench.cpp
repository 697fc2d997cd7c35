// Emulated MHz at maximum speed while a II Plus boots DOS 3.3 from a WOZ image in a Disk II,
// every disk access going bit by bit through the card's shift register (and, to compare,
// from the sector image of the same disk, a nibble at a time). Needs the fixture
// ROMs and disk: set QUENBY_FIXTURES to the fixtures folder.
#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "platform/ComputerLock.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingHostServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The System Master's HELLO ends with its copyright line and then the prompt.
bool AtPrompt(AIIComputer& computer)
{
    std::vector<std::string> lines = computer.GetScreenTextLines();
    auto copyright = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("COPYRIGHT APPLE COMPUTER") != std::string::npos;
    });
    return copyright != lines.end() && std::any_of(copyright + 1, lines.end(), [](const std::string& line) {
               return line.substr(0, line.find_last_not_of(' ') + 1) == "]";
           });
}

} // namespace

// image: the fixture disk booted; the sector image of the same disk gives the nibble path's
// figure to compare with.
static void BootDos33(benchmark::State& state, const char* image)
{
    const char* fixtures = std::getenv("QUENBY_FIXTURES");
    fs::path folder = fixtures ? fixtures : "";
    fs::path rom = folder / "roms/apple2plus.rom", woz = folder / image;
    if (!fixtures || !fs::exists(rom) || !fs::exists(woz) || !fs::exists(folder / "roms/diskii.rom")) {
        state.SkipWithError("set QUENBY_FIXTURES to the fixtures folder");
        return;
    }
    // The diskette never changes, but a copy keeps the fixture out of reach of a save.
    fs::path copy = fs::temp_directory_path() / (std::string("quenby-bench-boot") + woz.extension().string());
    fs::copy_file(woz, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    AIICardFirmware::SetExtraFolder((folder / "roms").string());
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    FlushSchedulers::Install(&scheduler);
    MainThreadExecutors::Install(&executor);
    auto document = std::make_shared<RecordingDocument>();
    double cycles = 0, seconds = 0;
    for (auto _ : state) {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        prefs.SetSlotContents(6, AIICardDiskII);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
        ComputerLock lock(*computer);
        auto drive = std::make_unique<QNBDiskDrive>(lock, document, 1);
        auto diskette = CreateDisketteForURL(lock, document, copy.string());
        drive->InsertDiskette(diskette, true);
        computer->AttachDiskDrive(drive.get(), 6, 1);
        computer->SetSlowDownWhenIdle(false);
        auto started = std::chrono::steady_clock::now();
        computer->SwitchOn();
        computer->SetSpeedMode(1);
        while (!AtPrompt(*computer) && computer->GetCycleCount() < 60 * 1023000ull)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cycles += double(computer->GetCycleCount());
        computer->SwitchOff();
        computer->DetachAllDevices();
        drive.reset();
        executor.RunPending();
    }
    state.counters["emulated MHz"] = cycles / seconds / 1e6;
    state.counters["boot emulated s"] = cycles / double(state.iterations()) / 1023000.0;
    MainThreadExecutors::Install(nullptr);
    FlushSchedulers::Install(nullptr);
    fs::remove(copy);
}
BENCHMARK_CAPTURE(BootDos33, woz, "disks/dos33-system-master.woz")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDos33, dsk, "disks/dos33-system-master.dsk")->Iterations(3)->Unit(benchmark::kMillisecond);
