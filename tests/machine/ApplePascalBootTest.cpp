// Apple Pascal 1.1 drives the screen through the 80-column firmware's Pascal entries. On a
// II Plus those are our own card's; on the enhanced IIe they are the IIe's own firmware,
// which is the reference: the same diskette, the same keys, and every screen of the two
// must read the same.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/machine/EightyColumnMachines.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tools/HeadlessRunner.h"

using quenby::headless::HeadlessMachine;
using quenby::test::Joined;
using quenby::test::RunUntilScreen;
using quenby::test::ScreenHas;
using quenby::test::ScreenText;

namespace apple_pascal_boot {

const char* const kCommandLine =
    "Command: E(dit, R(un, F(ile, C(omp, L(ink, X(ecute, A(ssem, D(ebug,? [1.1]";
const char* const kWelcome = "Welcome APPLE1, to Apple II Pascal 1.1";

// Runs until the screen has held still for two seconds: Pascal waits for a key (a screen
// may stand still for a while as Pascal reads the diskette).
std::vector<std::string> Settled(HeadlessMachine& machine)
{
    std::vector<std::string> last = ScreenText(machine);
    for (int stillFor = 0, spent = 0; stillFor < 8 && spent < 160; ++spent) {
        machine.Run(0.25);
        std::vector<std::string> now = ScreenText(machine);
        stillFor = now == last ? stillFor + 1 : 0;
        last = std::move(now);
    }
    return last;
}

// The II Plus's screen once it shows what the enhanced IIe shows, or after 30 seconds.
std::vector<std::string> SameAs(HeadlessMachine& machine, const std::vector<std::string>& reference)
{
    RunUntilScreen(machine, 30, [&](const std::vector<std::string>& lines) { return lines == reference; });
    return Settled(machine);
}

// The first fixture the test needs that is missing, or empty.
std::string MissingFixture()
{
    for (const char* fixture :
         {"roms/apple2plus.rom", "roms/apple2e-enhanced.rom", "roms/diskii.rom", "disks/apple-pascal-1.1.po"})
        if (quenby::test::FindFixture(fixture).empty())
            return fixture;
    return {};
}

} // namespace apple_pascal_boot

// The welcome stands on row 8 under the Command line, and the Filer's listing of the
// diskette stands on consecutive rows: Pascal ends every line with a return and a line
// feed, and the card must take the return to the start of the same line.
TEST(ApplePascalSlow, IIPlusWithTheCardShowsWhatTheEnhancedIIeShows)
{
    using namespace apple_pascal_boot;
    if (const std::string missing = MissingFixture(); !missing.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "missing fixture " << missing;
        GTEST_SKIP() << "missing fixture " << missing;
    }
    const std::string disk = quenby::test::CopyFixture("disks/apple-pascal-1.1.po").string();
    std::unique_ptr<HeadlessMachine> plus =
        quenby::test::BootEightyColumnMachine(quenby::test::kIIPlusWithTheCard, disk);
    const std::string diskIIe = quenby::test::CopyFixture("disks/apple-pascal-1.1.po", "pascal-iie.po").string();
    std::unique_ptr<HeadlessMachine> iie = quenby::test::BootEightyColumnMachine(quenby::test::kEnhancedIIe, diskIIe);
    ASSERT_TRUE(plus && iie);

    const auto atCommandLine = [](const std::vector<std::string>& lines) { return lines[0] == kCommandLine; };
    ASSERT_TRUE(RunUntilScreen(*iie, 60, atCommandLine)) << Joined(ScreenText(*iie));
    ASSERT_TRUE(RunUntilScreen(*plus, 60, atCommandLine)) << Joined(ScreenText(*plus));
    const std::vector<std::string> reference = Settled(*iie);
    const std::vector<std::string> welcome = SameAs(*plus, reference);
    EXPECT_EQ(welcome[8], kWelcome) << Joined(welcome);
    EXPECT_EQ(welcome, reference) << "II Plus:\n" << Joined(welcome) << "enhanced IIe:\n" << Joined(reference);

    // F(ile, L(dir of "*" (the boot volume), Q(uit back to the Command line; E(dit
    // without a workfile, I(nsert of a program longer than the screen, a line at a time
    // as a person types it (the editor scrolls), its end (Ctrl-C), moves up and right,
    // J(ump to the B(eginning, and Q(uit, E(xit without updating, Y(es.
    std::vector<std::string> keys = {"F", "L", "*\r", "Q", "E", "\r", "I", "PROGRAM HELLO;\r", "BEGIN\r"};
    for (int line = 1; line <= 26; ++line)
        keys.push_back("WRITELN('LINE " + std::to_string(line) + "');\r");
    for (const char* key : {"END.\r", "\x03", "\x0B\x0B\x15\x15\x15", "J", "B", "Q", "E", "Y"})
        keys.push_back(key);
    for (const std::string& key : keys) {
        SCOPED_TRACE("after " + key);
        plus->Type(key);
        iie->Type(key);
        const std::vector<std::string> expected = Settled(*iie);
        const std::vector<std::string> shown = SameAs(*plus, expected);
        EXPECT_EQ(shown, expected) << "II Plus:\n" << Joined(shown) << "enhanced IIe:\n" << Joined(expected);
        if (key != "*\r")
            continue;
        // The directory: the volume, its eight files on consecutive rows, the summary.
        const std::vector<std::string> files = {"SYSTEM.APPLE", "SYSTEM.PASCAL", "SYSTEM.MISCINFO", "SYSTEM.EDITOR",
                                                "SYSTEM.FILER", "SYSTEM.LIBRARY", "SYSTEM.CHARSET", "SYSTEM.SYNTAX"};
        size_t row = 0;
        while (row < shown.size() && shown[row] != "APPLE1:")
            ++row;
        ASSERT_LT(row + files.size() + 1, shown.size()) << Joined(shown);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(shown[row + 1 + i].rfind(files[i], 0), 0u) << "row " << row + 1 + i << "\n" << Joined(shown);
        EXPECT_TRUE(ScreenHas(shown, "8/8 files")) << Joined(shown);
    }
}
