#include "app/inspector/QNBInspectorTrailSaver.h"

#include <QAbstractButton>
#include <QProgressDialog>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIInspector.h"
#include "core/AIIVideoInfo.h"
#include "core/KXThread.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/TextFormat.h"
#include "tests/app/TestApplication.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// A machine inspector that only has a trail: entry i ran at cycle 1000 + 3i, LDA #i at
// $0800 + 2i, with A = i and the other registers fixed. A hook sees each entry taken.
class TrailInspector final : public AIIInspector {
public:
    explicit TrailInspector(unsigned length, int processorType = 0) : mLength(length), mProcessorType(processorType) {}

    static AIITrailEntry Entry(unsigned i)
    {
        AIITrailEntry entry;
        entry.cycleCount = 1000 + 3ull * i;
        entry.pc = uint16_t(0x0800 + 2 * i);
        entry.bytes[0] = 0xA9;
        entry.bytes[1] = uint8_t(i);
        entry.bytes[2] = 0xEA;
        entry.a = uint8_t(i);
        entry.x = 0x0A;
        entry.y = 0xB0;
        entry.p = 0x24;
        entry.s = 0xFF;
        return entry;
    }

    std::function<void(unsigned)> onEntry;

    bool IsInBreak() override { return true; }
    void Break() override {}
    void Resume() override {}
    bool GetRegisters(AIIInspectorRegisters*) override { return true; }
    void SetRegisters(const AIIInspectorRegisters&) override {}
    int GetProcessorType() override { return mProcessorType; }
    bool GetStackPage(uint8_t[256], uint8_t[256]) override { return false; }
    bool GetBankedStackPage(uint8_t[256], uint8_t[256], int) override { return false; }
    unsigned ReadMemory(uint8_t*, uint16_t, unsigned) override { return 0; }
    unsigned ReadBankedMemory(uint8_t*, uint16_t, unsigned, const MemoryBankConfiguration&) override { return 0; }
    void WriteBankedMemory(const uint8_t*, uint16_t, unsigned, const MemoryBankConfiguration&) override {}
    uint8_t GetOpcodeAtPC() override { return 0; }
    int GetSlotCardType(int) override { return 0; }
    int GetComputerType() override { return 1; }
    void GetMemoryBankCounts(int* mainKB, int* extraKB) override { *mainKB = 48, *extraKB = 16; }
    void GetCurrentBankSelection(MemoryBankConfiguration* out) override { *out = {}; }
    void GetVideoState(VideoSettings*) override {}
    bool SearchMemory(const uint8_t*, unsigned, uint16_t*, const MemoryBankConfiguration&) override { return false; }
    unsigned GetTrailLength() override { return mLength; }
    AIITrailEntry GetTrailEntry(unsigned index) override
    {
        if (onEntry)
            onEntry(index);
        return Entry(index);
    }
    void ClearTrail() override {}
    std::unique_ptr<AIIVideoInfo> RenderScreen(const VideoSettings&, bool, int, const uint8_t*, int, int, int,
                                               AIIRGBValue) override
    {
        return nullptr;
    }

private:
    unsigned mLength;
    int mProcessorType;
};

// What a file held before a trail was saved over it.
constexpr const char* kOldTrail = "Line\tCycle\tDisassembly\tA\tX\tY\tP\tS\n1\t7\t0300: EA         NOP\t0x00\t0x00\t0x00\t0x24\t0xFF\n";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// The writer alone, into a file of the test's folder.
std::string SaveDirectly(AIIInspector& inspector, std::vector<double>* reports = nullptr)
{
    const fs::path path = quenby::test::TestTempDir() / "direct.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(file, 0);
    std::atomic<bool> stop{false};
    EXPECT_EQ(QNBInspectorTrailSaver::saveTo(file, &inspector, stop, [&](double done) {
                  if (reports)
                      reports->push_back(done);
              }),
              0);
    ::close(file);
    return ReadText(path);
}

class TrailSaver : public ::testing::Test {
protected:
    void SetUp() override { AlertPresenters::Install(&alerts); }
    void TearDown() override { AlertPresenters::Install(nullptr); }

    TestApplication application;
    RecordingAlertPresenter alerts;
};

// The saves behind the progress window, whose writer runs on a thread of its own.
using TrailSaverThreads = TrailSaver;

} // namespace

TEST_F(TrailSaver, AnEmptyTrailSavesTheHeaderOnlyAndReportsNoProgress)
{
    TrailInspector inspector(0);
    std::vector<double> reports;
    EXPECT_EQ(SaveDirectly(inspector, &reports), "Line\tCycle\tDisassembly\tA\tX\tY\tP\tS\n");
    EXPECT_TRUE(reports.empty());
}

TEST_F(TrailSaver, LinesAreNumberedFromOneWithTheRegistersInHex)
{
    TrailInspector inspector(300);
    const std::vector<std::string> lines = Lines(SaveDirectly(inspector));
    ASSERT_EQ(lines.size(), 301u);
    EXPECT_EQ(lines[1], "1\t1000\t0800: A9 00      LDA #$00\t0x00\t0x0A\t0xB0\t0x24\t0xFF");
    EXPECT_EQ(lines[300], "300\t1897\t0A56: A9 2B      LDA #$2B\t0x2B\t0x0A\t0xB0\t0x24\t0xFF");

    // The processor decides what an opcode is: $80 is BRA on the 65C02 only.
    AIITrailEntry entry;
    entry.pc = 0x0300;
    entry.bytes[0] = 0x80;
    entry.bytes[1] = 0x05;
    EXPECT_EQ(QNBInspectorTrailSaver::trailLine(7, entry, true), "7\t0\t0300: 80 05      BRA $0307\t0x00\t0x00\t0x00\t0x00\t0x00\n");
    EXPECT_EQ(QNBInspectorTrailSaver::trailLine(7, entry, false), "7\t0\t0300: 80 05      ??? $0307\t0x00\t0x00\t0x00\t0x00\t0x00\n");
}

TEST_F(TrailSaver, ProgressIsReportedInStepsOfMoreThanHalfAPercent)
{
    TrailInspector inspector(1000);
    std::vector<double> reports;
    SaveDirectly(inspector, &reports);
    ASSERT_FALSE(reports.empty());
    double last = 0;
    for (double done : reports) {
        EXPECT_GT(done - last, 0.5);
        EXPECT_LT(done, 100);
        last = done;
    }
    EXPECT_GT(last, 98);
}

TEST_F(TrailSaverThreads, CancelLeavesTheFileThereAsItWasAndNothingBeside)
{
    // The writer waits at entry 5000 until Cancel is pressed in the progress window.
    constexpr unsigned kWaitAt = 5000;
    const fs::path folder = quenby::test::TestTempDir() / "cancelled";
    fs::create_directories(folder);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old trail" : "a new trail");
        TrailInspector inspector(200000);
        std::atomic<bool> reached{false};
        std::atomic<bool> pressed{false};
        inspector.onEntry = [&](unsigned index) {
            if (index != kWaitAt)
                return;
            reached = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!pressed && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            auto* progress = qobject_cast<QProgressDialog*>(window);
            ASSERT_NE(progress, nullptr);
            while (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (QAbstractButton* button : progress->findChildren<QAbstractButton*>())
                button->click();
            pressed = true;
        });
        const fs::path path = folder / "trail.txt";
        fs::remove(path);
        if (existing)
            std::ofstream(path) << kOldTrail;
        QNBInspectorTrailSaver saver;
        saver.doItWithInspector(&inspector, path.string());
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(alerts.Alerts().empty());
        EXPECT_EQ(fs::exists(path), existing);
        if (existing) {
            EXPECT_EQ(ReadText(path), kOldTrail);
        }
        EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0);
    }
}

TEST_F(TrailSaverThreads, ATrailTheDiskCannotTakeIsReportedAndTheOldFileStays)
{
    // 20000 lines are about a megabyte, several of the writer's writes.
    const auto cases = quenby::test::WholeFileFaultCases(300000);
    const fs::path folder = quenby::test::TestTempDir() / "failing";
    fs::create_directories(folder);
    const fs::path path = folder / "trail.txt";
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over an old trail" : ", a new trail"));
            fs::remove(path);
            if (existing)
                std::ofstream(path) << kOldTrail;
            alerts.Clear();
            int hiddenWhileShown = -1;
            alerts.whileShown = [&](const AlertRequest&) { hiddenWhileShown = quenby::test::HiddenFilesIn(folder); };
            {
                quenby::test::FailingDisk disk(c.faults);
                TrailInspector inspector(20000);
                QNBInspectorTrailSaver saver;
                saver.doItWithInspector(&inspector, path.string());
            }
            alerts.whileShown = nullptr;
            const auto shown = alerts.Alerts();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(hiddenWhileShown, 0) << "nothing of the trail is left beside the file while the alert is open";
            EXPECT_EQ(shown[0].request.text, Format(LocalizedFormat("InstructionTrailSaveFailed"), path.string(),
                                                    LocalizedFileErrorText(c.error)));
            EXPECT_EQ(fs::exists(path), existing);
            if (existing) {
                EXPECT_EQ(ReadText(path), kOldTrail);
            }
            EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0);
        }
    }
    // Once the disk takes it again, the trail replaces the old one whole.
    alerts.Clear();
    TrailInspector inspector(20000);
    QNBInspectorTrailSaver saver;
    saver.doItWithInspector(&inspector, path.string());
    EXPECT_EQ(Lines(ReadText(path)).size(), 20001u);
    EXPECT_EQ(alerts.Alerts().size(), 0u);
}

TEST_F(TrailSaver, AFileThatCannotBeMadeIsReportedAndNothingIsWritten)
{
    TrailInspector inspector(10);
    const fs::path path = quenby::test::TestTempDir() / "no such folder" / "trail.txt";
    QNBInspectorTrailSaver saver;
    saver.doItWithInspector(&inspector, path.string());
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_NE(alerts.Alerts()[0].request.text.value_or("").find(std::strerror(ENOENT)), std::string::npos)
        << alerts.Alerts()[0].request.text.value_or("");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TrailSaverThreads, AWriterThreadTheSystemRefusesIsReportedAndNothingWaitsForIt)
{
    TrailInspector inspector(10);
    const fs::path folder = quenby::test::TestTempDir() / "no thread";
    fs::create_directories(folder);
    const fs::path path = folder / "refused.txt";
    QNBInspectorTrailSaver saver;
    int hiddenWhileShown = -1;
    alerts.whileShown = [&](const AlertRequest&) { hiddenWhileShown = quenby::test::HiddenFilesIn(folder); };
    KXRefuseThreadForTests(1);
    saver.doItWithInspector(&inspector, path.string());
    KXRefuseThreadForTests(0);
    alerts.whileShown = nullptr;
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_EQ(hiddenWhileShown, 0) << "the hidden file is gone before the alert";
    EXPECT_NE(alerts.Alerts()[0].request.text.value_or("").find(std::strerror(EAGAIN)), std::string::npos)
        << alerts.Alerts()[0].request.text.value_or("");
    EXPECT_FALSE(fs::exists(path)) << "not a line written";
    // The next save has its thread.
    saver.doItWithInspector(&inspector, path.string());
    EXPECT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_EQ(Lines(ReadText(path)).size(), 11u);
}

TEST_F(TrailSaverThreads, AFullFileSystemIsReportedAndTheOldTrailStays)
{
    // A small file system of our own, when this process may mount one: the disk fills as a
    // real one does, short writes and all.
    const fs::path mountPoint = quenby::test::TestTempDir() / "small";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
    const fs::path path = mountPoint / "trail.txt";
    std::ofstream(path) << kOldTrail;
    TrailInspector inspector(20000); // about a megabyte of lines
    QNBInspectorTrailSaver saver;
    saver.doItWithInspector(&inspector, path.string());
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_NE(alerts.Alerts().back().request.text.value_or("").find(std::strerror(ENOSPC)), std::string::npos)
        << alerts.Alerts().back().request.text.value_or("");
    EXPECT_EQ(ReadText(path), kOldTrail);
    EXPECT_EQ(quenby::test::HiddenFilesIn(mountPoint), 0);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(TrailSaverThreads, AFifoOrADeviceIsRefusedAtOnceAndLeftAsItWas)
{
    for (quenby::test::SpecialKind kind : {quenby::test::SpecialKind::Fifo, quenby::test::SpecialKind::Full}) {
        const fs::path path = quenby::test::TestTempDir() / quenby::test::SpecialKindFileName(kind);
        ASSERT_TRUE(quenby::test::MakeSpecial(kind, path));
        TrailInspector inspector(10);
        const size_t before = alerts.Alerts().size();
        QNBInspectorTrailSaver saver;
        saver.doItWithInspector(&inspector, path.string());
        ASSERT_EQ(alerts.Alerts().size(), before + 1) << quenby::test::SpecialKindName(kind);
        EXPECT_NE(alerts.Alerts().back().request.text.value_or("").find(LocalizedFileErrorText(EINVAL)),
                  std::string::npos)
            << alerts.Alerts().back().request.text.value_or("");
        EXPECT_TRUE(quenby::test::IsStillSpecial(kind, path)) << quenby::test::SpecialKindName(kind);
    }
}
