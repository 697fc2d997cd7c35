// A first run of the application itself, as scripts/run starts it, on an X server: the
// new machine's window and, over it, the alert that names the ROM image its model needs
// (read as a screen reader reads it).
#include <gtest/gtest.h>

#include <QThread>

#include <csignal>
#include <filesystem>
#include <optional>

#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/app/walk/AccessibilityBus.h"
#include "tests/app/walk/RealQuenby.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using quenby::test::AccessibilityBus;
using quenby::test::RealQuenby;

namespace {

bool FirstRunAlertHolds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// The same through the real application on an X server, as scripts/run starts it: the
// alert stands over the new machine's window, titled with its name, and its text (copied with Ctrl+C, as a user
// may) names the image.
TEST(FirstRunSlow, TheApplicationNamesTheROMImageItsNewMachineNeeds)
{
    if (const std::string missing = RealQuenby::MissingForAnXServer(); !missing.empty())
        GTEST_SKIP() << missing;
    QUENBY_REQUIRE_FIXTURE(originalIIe, "roms/apple2e.rom");
    TestApplication application;
    // The original IIe's ROM, a revision no model takes, under the name users give it.
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(originalIIe, fs::path(AppFolders::ROMFolder()) / "apple2e.rom");
    const std::string unknownRevision = Format(LocalizedFormat("ROMImageUnknownRevision"), std::string("apple2e.rom"),
                                               LocalizedText("ROMImageOfSize16384"));
    RealQuenby quenby;
    ASSERT_TRUE(quenby.Start());

    // The alert is the machine's: a second window with the machine's name, over its window.
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([] { return RealQuenby::WindowsNamed("Apple IIe").size() == 2; },
                                                    90000))
        << quenby.ErrorOutput();
    EXPECT_TRUE(RealQuenby::WindowsNamed("^Quenby$").isEmpty());
    const QString alert = RealQuenby::WindowsNamed("Apple IIe").back();
    RealQuenby::Activate(alert);
    QThread::msleep(500);
    RealQuenby::SavePicture(RealQuenby::Screen(), "first-run-no-rom.png");
    // Its words, as a screen reader reads them.
    AccessibilityBus accessibility(quenby.busAddress());
    std::string said;
    EXPECT_TRUE(TestApplication::ProcessEventsUntil(
        [&] {
            said.clear();
            if (std::optional<AccessibilityBus::Node> application = accessibility.Application("Quenby"))
                for (const AccessibilityBus::Node& window : accessibility.Children(*application))
                    if (accessibility.Name(window).contains("Apple IIe"))
                        for (const AccessibilityBus::Node& label : accessibility.FindAll(window, "label", 4))
                            said += accessibility.Name(label).toStdString() + "\n";
            return FirstRunAlertHolds(said, LocalizedText("NoROMImageTitle"));
        },
        20000))
        << said;
    EXPECT_TRUE(FirstRunAlertHolds(said, LocalizedText("ROMImageNeeded2"))) << said;
    EXPECT_TRUE(FirstRunAlertHolds(said, AppFolders::ROMFolder())) << said;
    EXPECT_TRUE(FirstRunAlertHolds(said, unknownRevision)) << said;

    // Dismissed, the window shows the stand-in ROM's own words.
    RealQuenby::Keys("Return");
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([] { return RealQuenby::WindowsNamed("Apple IIe").size() == 1; }));
    const QStringList machines = RealQuenby::WindowsNamed("Apple IIe");
    ASSERT_FALSE(machines.isEmpty());
    TestApplication::ProcessEventsUntil([] { return false; }, 500);
    const QImage window = RealQuenby::Window(machines.back());
    RealQuenby::SavePicture(window, "first-run-fallback-rom.png");
    EXPECT_FALSE(RealQuenby::IsBlack(window));

    EXPECT_EQ(quenby.Stop(), 128 + SIGTERM);
    EXPECT_FALSE(quenby.ReportedAFault()) << quenby.ErrorOutput();
}
