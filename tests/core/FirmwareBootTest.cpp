// The real motherboard firmware (fixtures) started on the 6502 engine through the page
// map and the memory parts, with quiet stand-ins for the keyboard and the other soft
// switches: it reaches the BASIC prompt, which takes the ROM's own checks of RAM, the
// language card and (on the IIe) the MMU's switches and the auxiliary bank.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AII6502Core.h"
#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIProcessorClock.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIIeRamMemory.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;

namespace {

struct FirmwareBootMachineMemory {
    AIIPageDispatcher& map;
    AIIRamMemory& ram;
    AIIBus& bus;

    uint8_t Read(uint16_t address)
    {
        uint8_t value = uint8_t(bus.GetLastDataByte());
        map.Read(address, value);
        bus.SetLastDataByte(value);
        return value;
    }
    void Write(uint16_t address, uint8_t value) { map.Write(address, value); }
    uint8_t ReadDirect(uint16_t address) { return ram.ReadDirect(address); }
    void WriteDirect(uint16_t address, uint8_t value) { ram.WriteDirect(address, value); }
    void PushStack(uint16_t address, uint8_t value, uint8_t tag) { ram.PushStack(address, value, tag); }
    uint8_t PullStack(uint16_t address) { return ram.PullStack(address); }
    bool TakeIRQPending()
    {
        const bool pending = bus.IsIRQPending();
        bus.ClearIRQPending();
        return pending;
    }
};

// The keyboard, video, speaker and game port as far as the firmware's start needs them:
// no key is down, no button pressed, and the IIe's switches that the keyboard and the
// video generator hand on go where they belong.
class QuietIO final : public AIIAddressbusObserver {
public:
    QuietIO(IAIIMachine* machine, int32_t type, AIIPageDispatcher& map, AIIRamMemory& ram, bool iie)
        : AIIAddressbusObserver(machine, type), mMap(map), mRam(ram), mIIe(iie) {}

    void Read(uint16_t address, uint8_t& value) override
    {
        if (mIIe && ((address >= 0xC011 && address <= 0xC018) || (address >= 0xC054 && address <= 0xC057))) {
            mRam.Read(address, value);
            if (address == 0xC015)
                value = uint8_t((value & 0x7F) | (mMap.IsInternalCXROM() ? 0x80 : 0));
            if (address == 0xC017)
                value = uint8_t((value & 0x7F) | (mMap.IsSlotC3ROM() ? 0x80 : 0));
            return;
        }
        value = 0;
    }
    void Write(uint16_t address, uint8_t value) override
    {
        // The memory hands $C000/$C001 on to the video generator: only the keyboard
        // passes writes the other way.
        if (!mIIe || (mPartType != AIIPartKeyboard && address < 0xC050))
            return;
        if (address <= 0xC005 || address == 0xC008 || address == 0xC009 ||
            (address >= 0xC054 && address <= 0xC057))
            mRam.Write(address, value);
        else if (address == 0xC006 || address == 0xC007)
            mMap.SetInternalCXROM(address == 0xC007);
        else if (address == 0xC00A || address == 0xC00B)
            mMap.SetSlotC3ROM(address == 0xC00B);
    }
    void Reset(int) override {}

private:
    AIIPageDispatcher& mMap;
    AIIRamMemory& mRam;
    bool mIIe;
};

std::vector<std::string> FirmwareBootTextPage(AIIRamMemory& ram)
{
    std::vector<std::string> rows;
    for (int row = 0; row < 24; ++row) {
        const uint16_t base = uint16_t(0x0400 + (row % 8) * 0x80 + (row / 8) * 0x28);
        std::string text;
        for (int column = 0; column < 40; ++column) {
            // Main memory: the 40-column screen.
            const uint8_t value = *ram.GetReadPointer(uint16_t(base + column), 0);
            const uint8_t c = value & 0x7F;
            text += char(c < 0x20 ? c + 0x40 : c);
        }
        rows.push_back(text);
    }
    return rows;
}

struct Firmware {
    const char* name;
    const char* fixture;
    int model;
    int32_t kind;
    const char* banner;
};

class FirmwareBoot : public ::testing::TestWithParam<Firmware> {};

TEST_P(FirmwareBoot, ReachesTheBasicPrompt)
{
    const Firmware& f = GetParam();
    QUENBY_REQUIRE_FIXTURE(path, f.fixture);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> image(std::istreambuf_iterator<char>(in), {});

    TestMachine computer(f.model);
    AIIPageDispatcher map(f.model, &computer);
    AIIBus bus(&computer, &map);
    std::unique_ptr<AIIRamMemory> ram;
    if (f.model == 2)
        ram = std::make_unique<AIIeRamMemory>(&computer, &map, 2);
    else
        ram = std::make_unique<AIIRamMemory>(&computer, 48);
    AIIRomMemory rom(&computer, image.data(), image.size());
    map.AttachObserver(ram.get());
    map.AttachObserver(&rom);
    std::vector<std::unique_ptr<QuietIO>> io;
    for (int32_t type : {AIIPartKeyboard, AIIPartVideoGenerator, AIIPartSpeaker, AIIPartCassetteInput,
                         AIIPartCassetteOutput, AIIPartGameInput, AIIPartGameOutput}) {
        io.push_back(std::make_unique<QuietIO>(&computer, type, map, *ram, f.model == 2));
        map.AttachObserver(io.back().get());
    }
    map.StartC3ROM();
    ram->Start();

    FirmwareBootMachineMemory memory{map, *ram, bus};
    AIIProcessorClock clock;
    AII6502Core<FirmwareBootMachineMemory> cpu(f.kind, memory, clock, 40);
    cpu.Reset();
    // Three emulated seconds: the start beep, the slot scan and the prompt.
    const uint64_t end = 3ull * 1023000 * 40;
    while (clock.GetUnits() < end)
        clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);

    const std::vector<std::string> rows = FirmwareBootTextPage(*ram);
    std::string screen;
    for (const std::string& row : rows)
        screen += row + "\n";
    EXPECT_NE(rows[0].find(f.banner), std::string::npos) << screen;
    bool prompt = false;
    for (const std::string& row : rows)
        prompt = prompt || row.rfind("]", 0) == 0;
    EXPECT_TRUE(prompt) << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Roms, FirmwareBoot,
    ::testing::Values(Firmware{"IIPlus", "roms/apple2plus.rom", 1, kKindNMOS6502, "APPLE ]["},
                      Firmware{"IIeEnhanced", "roms/apple2e-enhanced.rom", 2, kKind65C02, "Apple"}),
    [](const ::testing::TestParamInfo<Firmware>& info) { return info.param.name; });

} // namespace
