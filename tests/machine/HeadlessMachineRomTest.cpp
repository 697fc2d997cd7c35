// The ROM image named with --rom: refused unless some model takes its size, started with
// one warning when it is not the image the model knows.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"

namespace fs = std::filesystem;
using quenby::headless::HeadlessMachine;
using quenby::headless::Options;

namespace {

constexpr const char* kSizes = "12288 bytes (Apple II, Apple II Plus) or 16384 bytes (Apple IIe)";

std::string WriteImage(const std::string& name, uintmax_t size)
{
    const fs::path path = quenby::test::TestTempDir() / name;
    const std::string start(std::min<uintmax_t>(size, 65536), '\xEA');
    std::ofstream(path, std::ios::binary).write(start.data(), std::streamsize(start.size()));
    fs::resize_file(path, size); // the rest of a large one stays sparse
    return path.string();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct Outcome {
    bool built;
    std::string error;
    std::string stderrText;
};

Outcome BuildWith(const std::string& rom, int model)
{
    Options options;
    options.model = model;
    options.rom = rom;
    std::string error;
    testing::internal::CaptureStderr();
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    const bool built = machine != nullptr;
    if (machine)
        machine->Run(0.05); // a warning comes once, not again as the machine runs
    machine.reset();
    return {built, error, testing::internal::GetCapturedStderr()};
}

TEST(HeadlessMachineRom, ASizeNoModelTakesIsRefused)
{
    const struct {
        const char* what;
        uintmax_t size;
    } cases[] = {{"20 MB", 20u << 20}, {"empty", 0}, {"a card's firmware", 256}, {"one byte long", 12289},
                 {"one byte short", 16383}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rom = WriteImage("odd.rom", c.size);
        const Outcome outcome = BuildWith(rom, 1);
        EXPECT_FALSE(outcome.built);
        EXPECT_NE(outcome.error.find(rom + " is " + std::to_string(c.size) + " bytes"), std::string::npos)
            << outcome.error;
        EXPECT_NE(outcome.error.find(kSizes), std::string::npos) << outcome.error;
    }
}

TEST(HeadlessMachineRom, AnUnknownImageOfAModelsSizeRunsAfterOneWarning)
{
    const struct {
        const char* what;
        uintmax_t size;
        int model;
    } cases[] = {{"II Plus size", 12288, 1}, {"IIe size on a II Plus", 16384, 1}, {"II Plus size on a IIe", 12288, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rom = WriteImage("patched.rom", c.size);
        const Outcome outcome = BuildWith(rom, c.model);
        EXPECT_TRUE(outcome.built) << outcome.error;
        EXPECT_EQ(Count(outcome.stderrText, "warning: " + rom + " is not the "), 1u) << outcome.stderrText;
    }
}

TEST(HeadlessMachineRom, TheModelsOwnImageRunsWithoutAWord)
{
    QUENBY_REQUIRE_FIXTURE(plus, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(enhanced, "roms/apple2e-enhanced.rom");
    const struct {
        fs::path rom;
        int model;
        bool warned;
    } cases[] = {{plus, 1, false}, {enhanced, 2, false}, {enhanced, 1, true}, {plus, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string() + " as model " + std::to_string(c.model));
        const Outcome outcome = BuildWith(c.rom.string(), c.model);
        EXPECT_TRUE(outcome.built) << outcome.error;
        EXPECT_EQ(Count(outcome.stderrText, "warning:"), c.warned ? 1u : 0u) << outcome.stderrText;
    }
}

} // namespace
