#include "app/inspector/QNBInstructionTrailController.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBSaveFileChooser.h"
#include "app/inspector/QNBDiskDriveInspectorController.h"
#include "app/inspector/QNBInspectorVideoController.h"
#include "app/inspector/QNBInstructionTrailDataSource.h"
#include "app/inspector/model/QNBInspector6502Disassembler.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/inspector/InspectedMachine.h"
#include "tests/machine/InspectorTestProgram.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using quenby::test::inspector::DefaultROM;
using quenby::test::inspector::EmptyConfiguration;
using quenby::test::inspector::TestMachine;
using quenby::test::inspector::TestSeams;
using quenby::test::inspector::Text;

// The save panel's stand-in: answers with a path and remembers what it was asked.
class ChosenPath final : public QNBSaveFileChooser {
public:
    explicit ChosenPath(fs::path path) : mPath(std::move(path)) {}
    std::optional<std::string> ChooseSaveFile(QWidget*, const std::string& panelTitle, const std::string&,
                                              const std::vector<std::string>& offered, QWidget*) override
    {
        title = panelTitle;
        extensions = offered;
        return mPath.string();
    }
    std::string title;
    std::vector<std::string> extensions;

private:
    fs::path mPath;
};

// A II Plus stopped with the trail window open, which starts the recording.
class TrailWindowThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = std::make_unique<TestMachine>(EmptyConfiguration(1, DefaultROM()));
        ASSERT_TRUE(machine->Built());
        ASSERT_TRUE(machine->Stop());
        machine->controller->onInstructionTrail();
        trail = machine->controller->instructionTrail();
    }
    void TearDown() override { QNBConfigEnvironment::Current().saveFileChooser = nullptr; }

    // Runs the inspector tests' program for a while and stops again.
    void RunProgram()
    {
        machine->Poke(inspector_program::kOrigin,
                      std::vector<uint8_t>(inspector_program::kBytes.begin(), inspector_program::kBytes.end()));
        machine->Jump(inspector_program::kStart);
        ASSERT_TRUE(machine->Resume());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(machine->Stop());
    }
    const QNBInstructionTrailController::Outlets& O() { return trail->outlets(); }
    int Rows() { return trail->dataSource()->rowCount(); }

    TestApplication application;
    TestSeams seams;
    std::unique_ptr<TestMachine> machine;
    QNBInstructionTrailController* trail = nullptr;
};

} // namespace

TEST_F(TrailWindowThreads, TheSizeFieldTakesOnlyNumbersFromOneToTheMaximum)
{
    QLineEdit* field = O().numInstructions;
    EXPECT_EQ(Text(field->text()), "1000");
    struct Case {
        const char* typed; // over the whole field, a key at a time
        const char* shown;
    };
    const Case cases[] = {
        {"12a", "12"}, {"", "1"}, {"10000000", "9999999"}, {"0", "1"},
        {"007", "107"}, // the first 0 alone reads as 0, and so as 1
        {"5x5", "55"}, {"99999999999999999999", "9999999"},
    };
    for (const Case& c : cases) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(Text(field->text()), c.shown) << c.typed;
    }
    // The size counts when the machine runs on.
    field->selectAll();
    QTest::keyClicks(field, "250");
    ASSERT_TRUE(machine->Resume());
    EXPECT_EQ(machine->controller->mInspectorSettings()->GetTrailSize(), 250);
}

TEST_F(TrailWindowThreads, RunModeShowsNoRowsAndABreakShowsTheNewestEntry)
{
    EXPECT_TRUE(machine->controller->mInspectorSettings()->GetTrailActive());
    RunProgram();
    const int rows = Rows();
    EXPECT_EQ(rows, 1000);
    EXPECT_EQ(unsigned(rows), machine->Inspector().GetTrailLength());
    EXPECT_TRUE(O().saveAsButton->isEnabled());
    EXPECT_TRUE(O().numInstructions->isEnabled());
    // Scrolled to the end.
    const QModelIndex last = trail->dataSource()->index(rows - 1, 1);
    EXPECT_TRUE(O().trailView->viewport()->rect().contains(O().trailView->visualRect(last)));
    QScrollBar* scroller = O().trailView->verticalScrollBar();
    EXPECT_EQ(scroller->value(), scroller->maximum());
    // The newest entry is the instruction the machine stopped after.
    const AIITrailEntry newest = machine->Inspector().GetTrailEntry(unsigned(rows - 1));
    EXPECT_EQ(Text(trail->dataSource()->data(last, Qt::DisplayRole).toString()),
              QNBInstructionTrailDataSource::instructionText(newest, false));
    EXPECT_EQ(trail->dataSource()->objectValue("AColumn", rows - 1), Format("%02X", newest.a));
    EXPECT_EQ(trail->dataSource()->objectValue("CycleColumn", rows - 1), Format("%llu", newest.cycleCount));
    EXPECT_EQ(trail->dataSource()->objectValue("OtherColumn", rows - 1), std::nullopt);
    EXPECT_EQ(trail->dataSource()->objectValue("AColumn", rows), std::nullopt);

    ASSERT_TRUE(machine->Resume());
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(O().saveAsButton->isEnabled());
    EXPECT_FALSE(O().numInstructions->isEnabled());
}

TEST_F(TrailWindowThreads, ASavedTrailReadsAsTabSeparatedValuesLineForEntry)
{
    if (!quenby::test::HavePython())
        GTEST_SKIP() << "python3 is not installed";
    RunProgram();
    const fs::path path = quenby::test::TestTempDir() / "trail.txt";
    ChosenPath chooser(path);
    QNBConfigEnvironment::Current().saveFileChooser = &chooser;
    O().saveAsButton->click();
    EXPECT_EQ(chooser.title, LocalizedText("InstructionTrailSavePanelTitle"));
    EXPECT_EQ(chooser.extensions, std::vector<std::string>{"txt"});
    ASSERT_TRUE(fs::exists(path));

    // Python's csv module reads it: the header, then per entry its number, cycle, the
    // disassembler's line and the registers.
    const fs::path script = quenby::test::TestTempDir() / "read_trail.py";
    {
        std::ofstream out(script);
        out << "import csv, sys\n"
               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
               "    rows = list(csv.reader(f, delimiter='\\t'))\n"
               "print('|'.join(rows[0]))\n"
               "for row in rows[1:]:\n"
               "    print('|'.join(row))\n";
    }
    std::string output;
    ASSERT_EQ(quenby::test::RunCommand(std::string(quenby::test::kPython) + " '" + script.string() + "' '" +
                                           path.string() + "'",
                                       &output),
              0);
    std::vector<std::string> lines;
    for (size_t from = 0, end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(output.substr(from, end - from));
    AIIInspector& inspector = machine->Inspector();
    const unsigned count = inspector.GetTrailLength();
    ASSERT_EQ(lines.size(), count + 1);
    EXPECT_EQ(lines[0], "Line|Cycle|Disassembly|A|X|Y|P|S");
    for (unsigned i = 0; i < count; ++i) {
        const AIITrailEntry entry = inspector.GetTrailEntry(i);
        const std::string expected =
            Format("%u|%llu|%@|0x%02X|0x%02X|0x%02X|0x%02X|0x%02X", i + 1, entry.cycleCount,
                   QNBInspector6502Disassembler::disassemble1Instruction(entry.bytes, 3, entry.pc, false, nullptr)
                       .value_or("?"),
                   entry.a, entry.x, entry.y, entry.p, entry.s);
        ASSERT_EQ(lines[i + 1], expected) << "entry " << i;
    }
}

TEST_F(TrailWindowThreads, OutsideABreakNothingIsSaved)
{
    RunProgram();
    ASSERT_TRUE(machine->Resume());
    const fs::path path = quenby::test::TestTempDir() / "running.txt";
    trail->saveTrailTo(path.string());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(seams.alerts.Alerts().empty());
}

TEST_F(TrailWindowThreads, ClosingTheWindowEndsTheRecording)
{
    RunProgram();
    EXPECT_GT(machine->Inspector().GetTrailLength(), 0u);
    trail->window()->close();
    EXPECT_FALSE(machine->controller->mInspectorSettings()->GetTrailActive());
    EXPECT_EQ(machine->controller->mInspectorSettings()->GetTrailSize(), 1000); // kept
    EXPECT_EQ(machine->Inspector().GetTrailLength(), 0u);
}

TEST_F(TrailWindowThreads, TheInspectorCarriesItsWindowsOverARebuiltMachine)
{
    machine->controller->onVideo();
    machine->controller->onDiskDrives();
    trail->window()->move(40, 50);
    const QNBInspectorWindowStatus status = machine->controller->allWindowStatus();
    EXPECT_TRUE(status.instructionTrailVisible);
    EXPECT_FALSE(status.ddWindowFrame.isEmpty());
    EXPECT_FALSE(status.videoWindowFrame.isEmpty());
    EXPECT_EQ(status.instructionTrailWindowFrame.topLeft(), trail->window()->geometry().topLeft());

    TestMachine rebuilt(EmptyConfiguration(1, DefaultROM()));
    ASSERT_TRUE(rebuilt.Built());
    rebuilt.controller->mInspectorSettings()->SetTrail(false, 0);
    rebuilt.controller->setAllWindowStatus(status);
    QNBInstructionTrailController* shown = rebuilt.controller->instructionTrail();
    ASSERT_TRUE(shown->isWindowLoaded());
    EXPECT_TRUE(shown->window()->isVisible());
    EXPECT_EQ(shown->window()->geometry().topLeft(), trail->window()->geometry().topLeft());
    EXPECT_TRUE(rebuilt.controller->mInspectorSettings()->GetTrailActive());

    // Closing the inspector closes its windows.
    machine->controller->window()->close();
    EXPECT_FALSE(trail->window()->isVisible());
    EXPECT_FALSE(machine->controller->diskDriveInspector()->window()->isVisible());
    EXPECT_FALSE(machine->controller->videoInspector()->window()->isVisible());
}
