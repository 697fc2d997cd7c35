#include <chrono>

#include <gtest/gtest.h>

#include "core/AII6502Core.h"
#include "tests/core/FlatTestBus.h"
#include "tests/core/MachinePathRig.h"
#include "tests/support/Fixtures.h"

namespace {

struct ProgramRun {
    uint16_t stopPC = 0;
    uint64_t instructions = 0;
};

// Runs from start until the program traps (an instruction that jumps to itself) or
// reaches stopAt, whichever comes first.
ProgramRun RunProgram(FlatTestBus& bus, int32_t kind, uint16_t start, int stopAt = -1)
{
    AIIProcessorClock clock;
    AII6502Core<FlatTestBus> cpu(kind, bus, clock, 40);
    cpu.mPC = start;
    ProgramRun run;
    for (;;) {
        const uint16_t pc = cpu.mPC;
        if (pc == stopAt)
            break;
        clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
        ++run.instructions;
        if (cpu.mPC == pc)
            break;
        if (run.instructions > 200'000'000)
            break;
    }
    run.stopPC = cpu.mPC;
    return run;
}

struct Program {
    const char* name;
    const char* fixture;
    int32_t kind;
    uint16_t start;
    uint16_t success;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class ProcessorConformance : public ::testing::TestWithParam<Program> {};

TEST_P(ProcessorConformance, ReachesTheSuccessTrap)
{
    const Program& p = GetParam();
    QUENBY_REQUIRE_FIXTURE(path, p.fixture);
    FlatTestBus bus;
    ASSERT_TRUE(bus.LoadImage(path));
    const ProgramRun run = RunProgram(bus, p.kind, p.start);
    EXPECT_EQ(run.stopPC, p.success) << std::hex << "trapped at $" << run.stopPC << " (look it up in the listing)";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessorConformance,
    ::testing::Values(Program{"FunctionalNMOS", "cpu/6502_functional_test.bin", kKindNMOS6502, 0x0400, 0x3469},
                      Program{"Functional65C02", "cpu/6502_functional_test.bin", kKind65C02, 0x0400, 0x3469},
                      Program{"Extended65C02", "cpu/65C02_extended_opcodes_test_rkwl0_wdc0.bin", kKind65C02,
                              0x0400, 0x2434}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecimalProgram {
    const char* name;
    const char* fixture;
    int32_t kind;
};

void PrintTo(const DecimalProgram& p, std::ostream* os) { *os << p.name; }

class DecimalModeConformance : public ::testing::TestWithParam<DecimalProgram> {};

// The decimal test loads at $0200 and ends at DONE ($025B) with its error byte at $000B.
TEST_P(DecimalModeConformance, EndsWithoutError)
{
    const DecimalProgram& p = GetParam();
    QUENBY_REQUIRE_FIXTURE(path, p.fixture);
    FlatTestBus bus;
    ASSERT_TRUE(bus.LoadImage(path, 0x0200));
    const ProgramRun run = RunProgram(bus, p.kind, 0x0200, 0x025B);
    ASSERT_EQ(run.stopPC, 0x025B);
    EXPECT_GT(run.instructions, 100000u);
    EXPECT_EQ(bus.ram[0x000B], 0) << "operands $" << std::hex << int(bus.ram[0]) << " $" << int(bus.ram[1])
                                  << " result $" << int(bus.ram[4]);
}

INSTANTIATE_TEST_SUITE_P(Programs, DecimalModeConformance,
                         ::testing::Values(DecimalProgram{"NMOS", "cpu/6502_decimal_test_nmos_valid.bin", kKindNMOS6502},
                                           DecimalProgram{"CMOS", "cpu/6502_decimal_test_65c02_valid.bin", kKind65C02},
                                           DecimalProgram{"NMOSAllFlags", "cpu/6502_decimal_test_nmos_allflags.bin",
                                                          kKindNMOS6502},
                                           DecimalProgram{"CMOSAllFlags", "cpu/6502_decimal_test_65c02_allflags.bin",
                                                          kKind65C02}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The same programs on the machine's memory path: page dispatcher, RAM, ROM and bus.
class ProcessorMachinePathConformance : public ::testing::TestWithParam<Program> {};

TEST_P(ProcessorMachinePathConformance, ReachesTheSuccessTrap)
{
    const Program& p = GetParam();
    QUENBY_REQUIRE_FIXTURE(path, p.fixture);
    auto image = std::make_unique<FlatTestBus>();
    ASSERT_TRUE(image->LoadImage(path));
    auto rig = std::make_unique<MachinePathRig>(*image, p.kind);
    AII6502Processor::Core& cpu = rig->cpu.GetCore();
    cpu.mPC = p.start;
    uint64_t instructions = 0;
    AIIMachineLockGuard lock(&rig->host);
    for (;;) {
        const uint16_t pc = cpu.mPC;
        rig->clock.Advance(uint64_t(cpu.ExecuteInstruction()) * 40);
        if (cpu.mPC == pc || ++instructions > 200'000'000)
            break;
    }
    EXPECT_EQ(cpu.mPC, p.success) << std::hex << "trapped at $" << cpu.mPC;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessorMachinePathConformance,
    ::testing::Values(Program{"FunctionalNMOS", "cpu/6502_functional_test.bin", kKindNMOS6502, 0x0400, 0x3469},
                      Program{"Functional65C02", "cpu/6502_functional_test.bin", kKind65C02, 0x0400, 0x3469},
                      Program{"Extended65C02", "cpu/65C02_extended_opcodes_test_rkwl0_wdc0.bin", kKind65C02,
                              0x0400, 0x2434}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
