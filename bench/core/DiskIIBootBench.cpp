// Emulated MHz while the II Plus boots the DOS 3.3 System Master through the Disk II
// card and our boot firmware, at maximum speed: the 6502 engine on the page dispatcher
// with 48 KB of RAM, the II Plus ROM, the card in slot 6 and a drive serving the
// diskette's nibblized tracks. Needs the fixtures (QUENBY_FIXTURES or ../shared/fixtures).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cards/AIIDiskIIBootFirmware.h"
#include "cards/AIIDiskIICard.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/FakeDiskDrive.h"

namespace {

std::vector<uint8_t> Fixture(const char* relative)
{
    const char* dir = std::getenv("QUENBY_FIXTURES");
    const std::filesystem::path base =
        dir ? dir : std::filesystem::path(QUENBY_SOURCE_DIR) / ".." / "shared" / "fixtures";
    std::ifstream in(base / relative, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The keyboard: no key pressed (bus noise would type at random).
class NoKeys final : public AIIAddressbusObserver {
public:
    explicit NoKeys(IAIIMachine* machine) : AIIAddressbusObserver(machine, AIIPartKeyboard) {}
    void Read(uint16_t, uint8_t& value) override { value = 0; }
    void Write(uint16_t, uint8_t) override {}
    void Reset(int) override {}
};

void BootSystemMaster(benchmark::State& state)
{
    const std::vector<uint8_t> rom = Fixture("roms/apple2plus.rom");
    const std::vector<uint8_t> disk = Fixture("disks/dos33-system-master.dsk");
    if (rom.size() != 12288 || disk.size() != 143360) {
        state.SkipWithError("fixtures roms/apple2plus.rom or disks/dos33-system-master.dsk not found");
        return;
    }
    constexpr int kPhysicalToDOS[16] = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
    std::vector<std::vector<uint8_t>> tracks(70);
    for (int t = 0; t < 35; ++t) {
        std::vector<std::vector<uint8_t>> sectors;
        for (int s = 0; s < 16; ++s) {
            const auto at = disk.begin() + t * 4096 + kPhysicalToDOS[s] * 256;
            sectors.emplace_back(at, at + 256);
        }
        tracks[size_t(2 * t)] = quenby::test::NibblizeTrack(sectors, uint8_t(t));
    }

    constexpr uint64_t kCycles = 10'000'000; // about 10 s of the machine: boot and HELLO
    uint64_t cycles = 0;
    bool prompt = false;
    for (auto _ : state) {
        quenby::test::CardTestBench bench;
        std::copy(rom.begin(), rom.end(), bench.rom.bytes.begin());
        NoKeys keys(&bench.machine);
        bench.dispatcher.AttachObserver(&keys);
        AIIDiskIICard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, 6, AIIDiskIIBootFirmware());
        bench.dispatcher.AttachObserver(&card);
        quenby::test::FakeDiskDrive drive;
        drive.tracks = tracks;
        card.SetDrive(&drive, 1);
        bench.cpu.Reset();
        bench.RunUntil(0xFFFF, kCycles); // never reached: runs the whole budget
        cycles += bench.cpu.GetCycleCount();
        // Applesoft's prompt "]" on the text page tells that DOS booted.
        prompt = false;
        for (uint16_t address = 0x0400; address < 0x0800; ++address)
            prompt = prompt || bench.Peek(address) == 0xDD;
    }
    state.counters["prompt_shown"] = prompt ? 1 : 0;
    state.counters["emulated_MHz"] =
        benchmark::Counter(double(cycles) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BootSystemMaster)->Unit(benchmark::kMillisecond);

} // namespace
