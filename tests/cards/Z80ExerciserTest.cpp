// The public Z80 instruction exerciser (documented flags only) under a minimal CP/M:
// 64 KB of RAM, the program at $0100, BDOS at $0005 with console output (function 2)
// and string output (function 9), and the run ends when the program jumps to $0000.
// Each exerciser group is its own test case so that one case stays short.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/Z80CPP.h"
#include "tests/cards/Z80FlatBus.h"
#include "tests/support/Fixtures.h"

namespace {

constexpr uint16_t kBdos = 0x0005;
constexpr uint16_t kProgram = 0x0100;
// The exerciser walks a table of test descriptors, a zero word at its end; it loads the
// table's address with LD HL,nn right after its greeting.
constexpr uint16_t kTableLoad = 0x011F;
constexpr int kGroups = 67;

struct CpmRun {
    std::string console;
    bool finished = false;
};

CpmRun RunCpm(quenby::test::Z80FlatBus& bus, uint64_t instructionLimit)
{
    CpmRun run;
    Z80CPP cpu(bus);
    cpu.Registers().PC = kProgram;
    auto& r = cpu.Registers();
    for (uint64_t n = 0; n < instructionLimit; ++n) {
        if (r.PC == 0x0000) {
            run.finished = true;
            break;
        }
        if (r.PC == kBdos) {
            const int function = r.BC & 0xFF;
            if (function == 2) {
                run.console += static_cast<char>(r.DE & 0xFF);
            } else if (function == 9) {
                for (uint16_t a = static_cast<uint16_t>(r.DE); bus.memory[a] != '$'; ++a)
                    run.console += static_cast<char>(bus.memory[a]);
            }
        }
        cpu.Step();
    }
    return run;
}

class Z80ExerciserSlow : public ::testing::TestWithParam<int> {};

TEST_P(Z80ExerciserSlow, GroupPasses)
{
    QUENBY_REQUIRE_FIXTURE(path, "cpu/zexdoc.com");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(program.size(), 0x100u);

    quenby::test::Z80FlatBus bus;
    std::copy(program.begin(), program.end(), bus.memory.begin() + kProgram);
    // BDOS: a RET at $0005 (the harness acts before it runs); the word at $0006, the top
    // of the program's memory, becomes its stack.
    bus.Load(kBdos, {0xC9, 0x00, 0xF0});

    ASSERT_EQ(bus.memory[kTableLoad], 0x21) << "not the expected exerciser build";
    const uint16_t table = static_cast<uint16_t>(bus.memory[kTableLoad + 1] | bus.memory[kTableLoad + 2] << 8);
    int groups = 0;
    while (bus.memory[table + 2 * groups] | bus.memory[table + 2 * groups + 1])
        ++groups;
    ASSERT_EQ(groups, kGroups);

    // Keep only this case's group: its descriptor first, then the end marker.
    const int group = GetParam();
    bus.memory[table] = bus.memory[table + 2 * group];
    bus.memory[table + 1] = bus.memory[table + 2 * group + 1];
    bus.memory[table + 2] = 0;
    bus.memory[table + 3] = 0;

    const CpmRun run = RunCpm(bus, 20'000'000'000ull);
    EXPECT_TRUE(run.finished) << run.console;
    EXPECT_NE(run.console.find("OK"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("ERROR"), std::string::npos) << run.console;
    std::printf("%s\n", run.console.c_str());
}

INSTANTIATE_TEST_SUITE_P(Zexdoc, Z80ExerciserSlow, ::testing::Range(0, kGroups));

} // namespace
