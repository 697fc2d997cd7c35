// A first run: a new machine whose ROM image is not there says which image its model needs,
// where it belongs, and which images of the ROM folder it passed over; once the image is
// there it says nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/document/QNBDocument.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/ROMCandidateList.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using quenby::test::DocumentTestKit;

namespace {

bool FirstRunTextHolds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The original IIe's ROM, a revision no model takes, under the name users give it.
void PutOriginalIIeROM(const fs::path& rom)
{
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2e.rom", fs::copy_options::overwrite_existing);
}

std::string UnknownIIeRevision()
{
    return Format(LocalizedFormat("ROMImageUnknownRevision"), std::string("apple2e.rom"),
                  LocalizedText("ROMImageOfSize16384"));
}

} // namespace

TEST(FirstRun, ANewIIeWithoutItsROMNamesTheImageItNeedsAndTheOneItPassedOver)
{
    QUENBY_REQUIRE_FIXTURE(originalIIe, "roms/apple2e.rom");
    QUENBY_REQUIRE_FIXTURE(enhanced, "roms/apple2e-enhanced.rom");
    DocumentTestKit kit;
    PutOriginalIIeROM(originalIIe);
    // The defaults a first run has: a new machine is an Apple IIe.
    ASSERT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 2);

    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    ASSERT_TRUE(document->computer()->UsesDefaultROM());
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    const AlertRequest shown = kit.alerts.Alerts()[0].request;
    EXPECT_EQ(shown.title, LocalizedText("NoROMImageTitle"));
    EXPECT_EQ(shown.style, AlertStyle::Informational);
    EXPECT_EQ(shown.window, document->mainWindow());
    const std::string text = shown.text.value_or("");
    EXPECT_TRUE(FirstRunTextHolds(text, LocalizedText("CfgMachine2"))) << text;
    EXPECT_TRUE(FirstRunTextHolds(text, LocalizedText("ROMImageNeeded2"))) << text;
    EXPECT_TRUE(FirstRunTextHolds(text, AppFolders::ROMFolder())) << text;
    EXPECT_TRUE(FirstRunTextHolds(text, UnknownIIeRevision())) << text;

    // With the image the model takes, the machine runs it and nothing is said.
    kit.alerts.Clear();
    fs::copy_file(enhanced, fs::path(AppFolders::ROMFolder()) / "mine.rom");
    document->OnRestart();
    ASSERT_TRUE(document->computer());
    EXPECT_FALSE(document->computer()->UsesDefaultROM());
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

// The alert is about one machine: it comes over that machine's window, which gives it its
// name, also with another machine's window in front. So it does when the image went from
// the ROM folder while the machine ran, at a new machine and at the machine's restart.
TEST(FirstRun, TheMissingROMAlertComesOverItsMachinesWindow)
{
    QUENBY_REQUIRE_FIXTURE(enhanced, "roms/apple2e-enhanced.rom");
    DocumentTestKit kit;
    fs::create_directories(AppFolders::ROMFolder());
    const fs::path installed = fs::path(AppFolders::ROMFolder()) / "apple2e-enhanced.rom";
    fs::copy_file(enhanced, installed);
    std::shared_ptr<QNBDocument> restarted = kit.OpenDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*restarted));
    ASSERT_FALSE(restarted->computer()->UsesDefaultROM());
    fs::remove(installed);

    const struct {
        const char* what;
        std::function<std::shared_ptr<QNBDocument>()> meet;
    } cases[] = {
        {"File > New Machine", [&] { return kit.OpenDocument(); }},
        {"a restart",
         [&] {
             restarted->OnRestart();
             return restarted;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Another machine's window in front.
        std::shared_ptr<QNBDocument> other = kit.OpenDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*other));
        TestApplication::ProcessEventsUntil([] { return false; }, 100);
        kit.alerts.Clear();
        other->mainWindow()->raise();
        other->mainWindow()->activateWindow();
        std::shared_ptr<QNBDocument> document = c.meet();
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] {
            const auto shown = kit.alerts.Alerts();
            return std::any_of(shown.begin(), shown.end(), [&](const RecordingAlertPresenter::Shown& alert) {
                return alert.request.title == LocalizedText("NoROMImageTitle") &&
                       alert.request.window == document->mainWindow();
            });
        })) << "no alert over the machine's window";
        for (const RecordingAlertPresenter::Shown& alert : kit.alerts.Alerts())
            EXPECT_NE(alert.request.window, nullptr) << alert.request.text.value_or("");
        other->close();
    }
}
