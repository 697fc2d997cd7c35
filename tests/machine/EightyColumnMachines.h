#pragma once

// The two machines whose 80-column screens the comparison tests hold side by side: a II Plus
// with our 80-column card in slot 3, and the enhanced IIe on its own 80-column firmware, the
// reference. Both read on Apple's ROMs from the fixtures.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardType.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tools/HeadlessRunner.h"

namespace quenby::test {

constexpr int kIIPlusWithTheCard = 1;
constexpr int kEnhancedIIe = 2;
constexpr int kEightyColumnCardSlot = 3;

// The machine of the model; with a disk, a Disk II in slot 6 on diskii.rom with the disk in
// drive 1.
inline std::unique_ptr<headless::HeadlessMachine> BootEightyColumnMachine(int model, const std::string& disk = {})
{
    headless::Options options;
    options.model = model;
    options.rom = FindFixture(model == kIIPlusWithTheCard ? "roms/apple2plus.rom" : "roms/apple2e-enhanced.rom");
    if (model == kIIPlusWithTheCard)
        options.slotCards.emplace_back(kEightyColumnCardSlot, AIICard80Column);
    if (!disk.empty()) {
        options.firmwareDir = FindFixture("roms/diskii.rom").parent_path().string();
        options.disk = disk;
    }
    std::string error;
    std::unique_ptr<headless::HeadlessMachine> machine = headless::HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    return machine;
}

// The screen as text, trailing spaces dropped: what a user reads.
inline std::vector<std::string> ScreenText(headless::HeadlessMachine& machine)
{
    std::vector<std::string> lines = machine.ScreenLines();
    for (std::string& line : lines)
        line = Trimmed(line);
    return lines;
}

// Runs in quarter seconds until the screen satisfies done; false when the budget of
// emulated seconds ran out first.
inline bool RunUntilScreen(headless::HeadlessMachine& machine, double budget,
                           const std::function<bool(const std::vector<std::string>&)>& done)
{
    for (double spent = 0; spent < budget; spent += 0.25) {
        if (done(ScreenText(machine)))
            return true;
        machine.Run(0.25);
    }
    return done(ScreenText(machine));
}

} // namespace quenby::test
