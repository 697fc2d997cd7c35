#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/ScreenText.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;

TEST(HeadlessROMFolder, AROMInTheUserROMFolderIsUsedInPlaceOfTheFallback)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    const std::filesystem::path folder = quenby::headless::UserROMFolder();
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(rom, folder / "mine.rom");

    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(Options(), error);
    ASSERT_TRUE(machine) << error;
    EXPECT_FALSE(machine->Computer().UsesDefaultROM());
    machine->Run(1.0);
    const std::vector<std::string> lines = machine->ScreenLines();
    EXPECT_TRUE(quenby::test::ScreenHas(lines, "APPLE ][")) << quenby::test::Joined(lines);
}
