// The installer against a pseudo-terminal standing in for the Apple II's serial card.
#include "transfer/InstallAppleIIController.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "libs/serial/KXSerialPortManager.h"
#include "platform/MainThreadExecutor.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/transfer/TypedLines.h"
#include "transfer/DiskferryTexts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quenby::test::Arrival;
using quenby::test::ExpectLinesPaced;
using quenby::test::TypedText;

namespace {

const StringTableTexts kInstallTexts;

class RecordingInstallView : public InstallView {
public:
    void setButtonTitle(const std::string& title) override { titles.push_back(title); }
    void setPopUpEnabled(bool enabled) override { popUp.push_back(enabled); }
    void setProgress(double percent) override { progress.push_back(percent); }
    void setProgressStopped() override { stopped = true; }
    void showCriticalAlert(const std::string& text) override { alerts.push_back(text); }

    std::vector<std::string> titles;
    std::vector<bool> popUp;
    std::vector<double> progress;
    bool stopped = false;
    std::vector<std::string> alerts;
};

class InstallTest : public testing::Test {
protected:
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra{pty.path()};
    ManualMainThreadExecutor main;
    RecordingInstallView view;
    // The user's folder, then the resource folder: the program files are looked for in both.
    fs::path programs = quenby::test::TestTempDir() / "programs";
    fs::path resources = quenby::test::TestTempDir() / "resources";
    std::unique_ptr<InstallAppleIIController> controller;

    void SetUp() override
    {
        for (const fs::path& folder : {programs, resources}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    }

    void Make(std::string portName = {})
    {
        controller = std::make_unique<InstallAppleIIController>(
            view, main, kInstallTexts, portName.empty() ? pty.name() : portName,
            std::vector<std::string>{programs.string(), resources.string()});
        controller->windowDidLoad();
    }

    void WriteProgram(const std::string& name, const std::string& text)
    {
        std::ofstream(programs / name, std::ios::binary) << text;
    }

    std::vector<Arrival> Receive(std::chrono::milliseconds quiet, size_t stopAfter = SIZE_MAX)
    {
        return quenby::test::ReceiveTyped(pty.master(), quiet, stopAfter);
    }

    void WaitUntilIdle()
    {
        const auto deadline = Clock::now() + 5s;
        while (controller->running() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        controller->join();
        main.RunPending();
    }
};

class InstallAppleIIControllerTiming : public InstallTest {};
class InstallAppleIIControllerThreads : public InstallTest {};

} // namespace

TEST(InstallAppleIIController, TagsChooseTheProgramFile)
{
    EXPECT_EQ(InstallAppleIIController::programFileForTag(1), "adtssc.dmp");
    EXPECT_EQ(InstallAppleIIController::programFileForTag(2), "adtcc.dmp");
    EXPECT_EQ(InstallAppleIIController::programFileForTag(3), "adtssc.dmp");
    EXPECT_EQ(InstallAppleIIController::programFileForTag(0), std::nullopt);
}

TEST_F(InstallAppleIIControllerTiming, EachLineEndsInOneReturnAndIsPausedAt300Baud)
{
    // Lines of 3, 1 (a blank line: its return alone) and 4 bytes, each ended by its return.
    struct LineEnds {
        std::string what;
        std::string file;
    };
    const LineEnds cases[] = {
        {"CR LF", "AB\r\n\r\nCDE\r\n"},
        {"LF alone", "AB\n\nCDE\n"},
    };
    Make();
    main.RunPending();
    EXPECT_EQ(view.titles, std::vector<std::string>{kInstallTexts.text("InstallButtonText")});
    for (const LineEnds& lineEnds : cases) {
        SCOPED_TRACE(lineEnds.what);
        view = {};
        WriteProgram("adtcc.dmp", lineEnds.file);
        controller->onInstall(2);
        const std::vector<Arrival> arrivals = Receive(1500ms);
        WaitUntilIdle();

        EXPECT_EQ(TypedText(arrivals), "AB\r\rCDE\r");
        ExpectLinesPaced(arrivals);
        EXPECT_EQ(view.titles, (std::vector<std::string>{kInstallTexts.text("CancelButtonText"),
                                                         kInstallTexts.text("InstallButtonText")}));
        EXPECT_EQ(view.popUp, (std::vector<bool>{false, true}));
        ASSERT_FALSE(view.progress.empty());
        EXPECT_EQ(view.progress.back(), 100);
        EXPECT_FALSE(view.stopped);
        EXPECT_TRUE(view.alerts.empty());
    }
}

TEST_F(InstallAppleIIControllerTiming, PressingTheButtonAgainCancelsAfterTheCurrentByte)
{
    WriteProgram("adtssc.dmp", "10 HOME\r\n20 PRINT\r\n30 END\r\n");
    Make();
    controller->onInstall(3);
    // The first line goes out at once; the button is pressed during its pause.
    const std::vector<Arrival> first = Receive(1000ms, 8);
    ASSERT_EQ(TypedText(first), "10 HOME\r");
    controller->onInstall(3);
    EXPECT_TRUE(Receive(800ms).empty());
    WaitUntilIdle();
    EXPECT_FALSE(controller->running());
    EXPECT_EQ(view.titles.back(), kInstallTexts.text("InstallButtonText"));
    EXPECT_TRUE(view.stopped);
    EXPECT_TRUE(view.alerts.empty());
}

TEST_F(InstallAppleIIControllerThreads, ProgramThatCannotBeReadGivesAnAlertAndOpensNoPort)
{
    Make();
    // Missing, then in turn what is no program file: none may hold the window up (a FIFO
    // waited for a writer) or be read without end (/dev/zero).
    controller->onInstall(1);
    main.RunPending();
    EXPECT_FALSE(controller->running());
    std::vector<std::string> expected = {
        kInstallTexts.format("MissingProgramFileErr", {"adtssc.dmp", programs.string()})};
    const fs::path program = programs / "adtcc.dmp";
    struct Unusable {
        std::string what;
        std::function<bool()> make;
    };
    std::vector<Unusable> cases;
    for (quenby::test::SpecialKind kind : quenby::test::AllSpecialKinds())
        cases.push_back({quenby::test::SpecialKindName(kind), [kind, program] {
                             return quenby::test::MakeSpecial(kind, program);
                         }});
    cases.push_back({"file larger than any program",
                     [program] { return quenby::test::MakeOversized(program, uintmax_t(1) << 32); }});
    for (const Unusable& unusable : cases) {
        fs::remove_all(program);
        ASSERT_TRUE(unusable.make()) << unusable.what;
        const auto start = Clock::now();
        controller->onInstall(2);
        main.RunPending();
        EXPECT_LT(Clock::now() - start, 5s) << unusable.what;
        EXPECT_FALSE(controller->running()) << unusable.what;
        expected.push_back(
            kInstallTexts.format("MissingProgramFileErr", {"adtcc.dmp", programs.string()}));
    }
    EXPECT_EQ(view.alerts, expected);
    EXPECT_EQ(KXSerialPortManager::sharedKXSerialPortManager().findPortWithName(pty.name()), nullptr);
}

TEST_F(InstallAppleIIControllerThreads, PortThatDoesNotOpenGivesOneAlert)
{
    WriteProgram("adtssc.dmp", "HOME\r\n");
    Make("no-such-device");
    controller->onInstall(1);
    WaitUntilIdle();
    EXPECT_EQ(view.alerts,
              std::vector<std::string>{kInstallTexts.format("OpenSerialPortErr", {ENXIO, ErrorText(ENXIO)})});
    EXPECT_EQ(view.titles, std::vector<std::string>{kInstallTexts.text("InstallButtonText")});
}

TEST_F(InstallAppleIIControllerThreads, WriteErrorEndsTheSendingWithAnAlert)
{
    WriteProgram("adtssc.dmp", "10 HOME\r\n20 PRINT\r\n");
    Make();
    controller->onInstall(1);
    ASSERT_EQ(TypedText(Receive(1000ms, 8)), "10 HOME\r");
    pty.closeMaster(); // the cable comes out during the pause
    WaitUntilIdle();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0], kInstallTexts.format("WriteSerialPortErr", {EIO, ErrorText(EIO)}));
    EXPECT_TRUE(view.stopped);
    EXPECT_EQ(view.titles.back(), kInstallTexts.text("InstallButtonText"));
}
