// A machine whose threads the system refuses (a thread limit reached: RLIMIT_NPROC, a
// cgroup's pids.max, systemd's TasksMax) does not start, and costs nothing else: the
// application lives, the other machines run on and their diskettes keep their changes.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocumentActions.h"
#include "core/AIIComputer.h"
#include "core/KXThread.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;
using quenby::test::ImageHoldsName;

namespace fs = std::filesystem;

namespace {

// A II Plus at maximum speed with the Disk II in slot 6, the diskette given in drive 1.
QNBConfiguration PlusWithDiskette(const fs::path& image)
{
    QNBConfiguration plus(1);
    plus.SlotDevice(6, 0).SetOption("FixededVolume", KXPlistValue(image.string()));
    plus.SetTopSpeedMode(1);
    plus.SetShowScanlines(false);
    return plus;
}

// The machine that meets the refusals: a new II Plus, whose cards have threads of their own
// (the Grappler+'s two, the Z80 card's, the 80-column card's, the Mockingboard's two, the
// Disk II's, the Thunderclock's) beside the frame, flash, speaker, cassette and processor
// threads: 13 in all.
QNBConfiguration NewPlus()
{
    QNBConfiguration plus(1);
    plus.SetShowScanlines(false);
    return plus;
}

std::shared_ptr<QNBDocument> OpenMachine(DocumentTestKit& kit, const QNBConfiguration& configuration)
{
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    document->setConfiguration(std::make_unique<QNBConfiguration>(configuration));
    return kit.Show(document);
}

// The screen as a reader sees it: a line per row, without trailing spaces.
std::string ScreenText(AIIComputer& computer)
{
    std::string text;
    for (const std::string& line : computer.GetScreenTextLines())
        text += quenby::test::Trimmed(line) + "\n";
    return text;
}

bool ScreenShows(AIIComputer& computer, const std::string& text, int milliseconds = 30000)
{
    return TestApplication::ProcessEventsUntil([&] { return ScreenText(computer).find(text) != std::string::npos; },
                                               milliseconds);
}

void TypeLine(QNBDocument& document, const std::string& line)
{
    std::u16string text(line.begin(), line.end());
    text += u'\r';
    document.massInputWithTranslate(text.data(), long(text.size()), false);
}

int ThreadsOfTheProcess()
{
    // Qt's pools start threads as painting asks for them (a large picture is converted in
    // pieces) and let them go half a minute later, whatever the machines do: they are no
    // machine's, and not counted.
    int threads = 0;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        threads += name != "Thread (pooled)";
    }
    return threads;
}

// What the user reads when the machine cannot start for want of a thread.
std::string RefusalText()
{
    return Format(LocalizedFormat("pthread11"), std::system_category().message(EAGAIN));
}

} // namespace

TEST(QNBDocumentThreads, AMachineWhoseThreadIsRefusedDoesNotStartWhileAnotherKeepsItsDOSSave)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(dos, "disks/dos33-system-master.dsk");
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2plus.rom", fs::copy_options::overwrite_existing);
    const fs::path image = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "kept.dsk");
    DocumentTestKit kit;

    // The other machine: DOS booted, and a SAVE its image does not hold yet (written back
    // every 30 seconds, at the latest when the machine goes).
    std::shared_ptr<QNBDocument> keeper = OpenMachine(kit, PlusWithDiskette(image));
    ASSERT_TRUE(keeper->computer());
    ASSERT_TRUE(ScreenShows(*keeper->computer(), "DOS VERSION 3.3"));
    ASSERT_TRUE(ScreenShows(*keeper->computer(), "\n]"));
    std::string saved;
    for (int attempt = 1; attempt <= 3 && saved.empty(); ++attempt) {
        const std::string name = "T" + std::to_string(attempt);
        TypeLine(*keeper, "SAVE " + name);
        ASSERT_TRUE(ScreenShows(*keeper->computer(), "]SAVE " + name + "\n]"));
        if (!ImageHoldsName(image, name))
            saved = name;
    }
    ASSERT_FALSE(saved.empty()) << "every save was written back at once";
    kit.alerts.Clear();
    const int threadsBefore = ThreadsOfTheProcess();

    // A new machine whose n-th thread the system refuses, for every n of its switch-on.
    int refused = 0;
    std::shared_ptr<QNBDocument> machine;
    for (int nth = 1; !machine; ++nth) {
        SCOPED_TRACE("thread " + std::to_string(nth) + " refused");
        KXRefuseThreadForTests(nth);
        std::shared_ptr<QNBDocument> document = QNBDocument::Create();
        document->setConfiguration(std::make_unique<QNBConfiguration>(NewPlus()));
        bool created = false;
        const uint64_t token = NotificationCenter::Default().AddObserver(
            QNBDocument::kMachineCreatedNotification, document.get(), [&created](const Notification&) { created = true; });
        kit.Show(document);
        const bool ended =
            TestApplication::ProcessEventsUntil([&] { return created || !kit.alerts.Alerts().empty(); });
        NotificationCenter::Default().RemoveObserver(token);
        ASSERT_TRUE(ended);
        const bool wasRefused = KXThreadRequestsForTests() >= nth;
        KXRefuseThreadForTests(0);
        if (!wasRefused) {
            EXPECT_TRUE(created);
            EXPECT_TRUE(kit.alerts.Alerts().empty());
            machine = document;
            break;
        }
        ++refused;
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.text, RefusalText());
        kit.alerts.Clear();
        EXPECT_EQ(document->computer(), nullptr);
        EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnEditConfiguration"));
        EXPECT_TRUE(DocumentTestKit::Offers(*document, "OnRestart"));
        EXPECT_TRUE(DocumentTestKit::Runs(*keeper->computer())) << "the other machine runs on";
        document->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(ThreadsOfTheProcess(), threadsBefore) << "no thread of the machine is left";
    }
    EXPECT_EQ(refused, 13);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(DocumentTestKit::Runs(*machine->computer()));

    // The same at a Restart, and at a RESET (which starts the processor's thread anew).
    for (const char* command : {"OnRestart", "OnReset"}) {
        SCOPED_TRACE(command);
        KXRefuseThreadForTests(1);
        ASSERT_TRUE(QNBDocumentActions::Perform(*machine, command));
        KXRefuseThreadForTests(0);
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.text, RefusalText());
        kit.alerts.Clear();
        EXPECT_EQ(machine->computer(), nullptr);
        EXPECT_TRUE(DocumentTestKit::Runs(*keeper->computer()));
        // Started again, the machine runs.
        ASSERT_TRUE(DocumentTestKit::Offers(*machine, "OnRestart"));
        ASSERT_TRUE(QNBDocumentActions::Perform(*machine, "OnRestart"));
        ASSERT_TRUE(machine->computer());
        EXPECT_TRUE(DocumentTestKit::Runs(*machine->computer()));
        EXPECT_TRUE(kit.alerts.Alerts().empty());
    }
    machine->close();

    // The other machine's diskette kept the SAVE, and writes it back as the machine goes.
    TypeLine(*keeper, "CATALOG");
    EXPECT_TRUE(ScreenShows(*keeper->computer(), " " + saved + "\n")) << ScreenText(*keeper->computer());
    keeper->close();
    EXPECT_TRUE(ImageHoldsName(image, saved)) << "the save reached the image file";
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}
