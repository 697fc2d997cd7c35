// Nibbles per second through the drive's nibble path (read, then advance by the cycles a
// Disk II read loop takes), the path the card calls once per 32 cycles; and the emulated
// MHz of a whole II Plus booting the DOS 3.3 System Master from this drive at maximum
// speed (needs the fixtures: QUENBY_FIXTURES or ../shared/fixtures).
#include "media/QNBDiskDrive.h"
#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"
#include "media/DisketteFactories.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingHostServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

static void BM_DriveReadNibble(benchmark::State& state)
{
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    FlushSchedulers::Install(&scheduler);
    MainThreadExecutors::Install(&executor);
    CountingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    char path[] = "/tmp/quenby-bench-XXXXXX.dsk";
    int fd = mkstemps(path, 4);
    std::vector<char> image(143360, 0x5A);
    if (write(fd, image.data(), image.size()) != ssize_t(image.size()))
        state.SkipWithError("cannot write the image");
    close(fd);
    {
        QNBDiskDrive drive(lock, document, 1);
        auto diskette = CreateDisketteForURL(lock, document, path);
        drive.InsertDiskette(diskette, true);
        uint64_t cycle = 1000000;
        drive.ReadNibble(cycle);
        for (auto _ : state) {
            cycle += 32;
            drive.AdvanceTo(cycle);
            benchmark::DoNotOptimize(drive.ReadNibble(cycle));
        }
        state.SetItemsProcessed(state.iterations());
        executor.RunPending();
    }
    unlink(path);
    MainThreadExecutors::Install(nullptr);
    FlushSchedulers::Install(nullptr);
}
BENCHMARK(BM_DriveReadNibble);

namespace {

std::filesystem::path FixturesDir()
{
    const char* dir = std::getenv("QUENBY_FIXTURES");
    return dir ? std::filesystem::path(dir)
               : std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "fixtures";
}

class ComputerLock final : public IMachineLock {
public:
    explicit ComputerLock(AIIComputer& computer) : mComputer(computer) {}
    void Lock() override { mComputer.Lock(); }
    void Unlock() override { mComputer.Unlock(); }
    bool IsFrozen() override { return mComputer.IsFrozen(); }

private:
    AIIComputer& mComputer;
};

} // namespace

// The whole machine on its own thread at maximum speed: 6502, memory, video, the Disk II
// with the fixture's controller firmware and this drive serving a copy of the System
// Master. 14 million cycles take the boot through the greeting program (which loads
// Integer BASIC into the language card) to Applesoft's prompt.
static void BM_MachineBootsSystemMaster(benchmark::State& state)
{
    const std::filesystem::path fixtures = FixturesDir();
    const std::filesystem::path rom = fixtures / "roms/apple2plus.rom";
    const std::filesystem::path master = fixtures / "disks/dos33-system-master.dsk";
    if (!std::filesystem::exists(rom) || !std::filesystem::exists(master)) {
        state.SkipWithError("fixtures roms/apple2plus.rom or disks/dos33-system-master.dsk not found");
        return;
    }
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    FlushSchedulers::Install(&scheduler);
    MainThreadExecutors::Install(&executor);
    AIICardFirmware::SetExtraFolder((fixtures / "roms").string());
    char path[] = "/tmp/quenby-bench-XXXXXX.dsk";
    close(mkstemps(path, 4));
    std::filesystem::copy_file(master, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0644));

    constexpr uint64_t kCycles = 14'000'000;
    double hostSeconds = 0;
    uint64_t cycles = 0;
    bool prompt = false;
    for (auto _ : state) {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, AIICardEmpty);
        prefs.SetSlotContents(6, AIICardDiskII);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
        std::vector<uint8_t> picture = BuiltinCharacterPicture();
        computer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        computer->SetSlowDownWhenIdle(false);
        ComputerLock lock(*computer);
        {
            QNBDiskDrive drive(lock, std::weak_ptr<IMachineDocument>(), 1);
            auto diskette = CreateDisketteForURL(lock, std::weak_ptr<IMachineDocument>(), path);
            drive.InsertDiskette(diskette, true);
            computer->AttachDiskDrive(&drive, 6, 1);
            const auto started = std::chrono::steady_clock::now();
            computer->SwitchOn();
            computer->SetSpeedMode(1);
            while (computer->GetCycleCount() < kCycles)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const uint64_t ran = computer->GetCycleCount();
            hostSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            cycles += ran;
            computer->SwitchOff();
            computer->AttachDiskDrive(nullptr, 6, 1);
        }
        prompt = false;
        for (const std::string& line : computer->GetScreenTextLines())
            prompt = prompt || line.rfind("]", 0) == 0;
        executor.RunPending();
    }
    state.counters["prompt_shown"] = prompt ? 1 : 0;
    state.counters["emulated_MHz"] = hostSeconds > 0 ? double(cycles) / hostSeconds / 1e6 : 0;
    unlink(path);
    AIICardFirmware::SetExtraFolder("");
    MainThreadExecutors::Install(nullptr);
    FlushSchedulers::Install(nullptr);
}
BENCHMARK(BM_MachineBootsSystemMaster)->Unit(benchmark::kMillisecond)->Iterations(3);
