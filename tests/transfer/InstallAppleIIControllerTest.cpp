// The installer against a pseudo-terminal standing in for the Apple II's serial card.
#include "transfer/InstallAppleIIController.h"

#include <cerrno>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "libs/serial/KXSerialPortManager.h"
#include "platform/MainThreadExecutor.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Fixtures.h"
#include "transfer/DiskferryTexts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

struct Arrival {
    uint8_t byte;
    Clock::time_point when;
};

class InstallTest : public testing::Test {
protected:
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra{pty.path()};
    ManualMainThreadExecutor main;
    RecordingInstallView view;
    fs::path programs = quenby::test::TestTempDir() / "programs";
    std::unique_ptr<InstallAppleIIController> controller;

    void SetUp() override
    {
        fs::remove_all(programs);
        fs::create_directories(programs);
    }

    void Make(std::string portName = {})
    {
        controller = std::make_unique<InstallAppleIIController>(
            view, main, kInstallTexts, portName.empty() ? pty.name() : portName,
            [this](const std::string& name) -> std::optional<std::string> {
                const fs::path path = programs / name;
                if (!fs::exists(path))
                    return std::nullopt;
                return path.string();
            },
            "~/.local/share/quenby/diskferry");
        controller->windowDidLoad();
    }

    void WriteProgram(const std::string& name, const std::string& text)
    {
        std::ofstream(programs / name, std::ios::binary) << text;
    }

    // What reaches the Apple II until nothing more comes for `quiet`.
    std::vector<Arrival> Receive(std::chrono::milliseconds quiet, size_t stopAfter = SIZE_MAX)
    {
        std::vector<Arrival> arrivals;
        while (arrivals.size() < stopAfter) {
            pollfd fd{pty.master(), POLLIN, 0};
            if (::poll(&fd, 1, int(quiet.count())) <= 0)
                break;
            uint8_t byte = 0;
            if (::read(pty.master(), &byte, 1) != 1)
                break;
            arrivals.push_back({byte, Clock::now()});
        }
        return arrivals;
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

std::string Text(const std::vector<Arrival>& arrivals)
{
    std::string text;
    for (const Arrival& arrival : arrivals)
        text += char(arrival.byte);
    return text;
}

} // namespace

TEST(InstallAppleIIController, TagsChooseTheProgramFile)
{
    EXPECT_EQ(InstallAppleIIController::programFileForTag(1), "adtssc.dmp");
    EXPECT_EQ(InstallAppleIIController::programFileForTag(2), "adtcc.dmp");
    EXPECT_EQ(InstallAppleIIController::programFileForTag(3), "adtssc.dmp");
    EXPECT_EQ(InstallAppleIIController::programFileForTag(0), std::nullopt);
}

TEST_F(InstallAppleIIControllerTiming, LinesEndInCRAndArePausedAt300Baud)
{
    WriteProgram("adtcc.dmp", "AB\r\nCDE\r\nF\r\n");
    Make();
    controller->onInstall(2);
    const std::vector<Arrival> arrivals = Receive(1500ms);
    WaitUntilIdle();

    ASSERT_EQ(Text(arrivals), "AB\rCDE\rF\r");
    // Each line gets its time on the wire at ten bits a byte, CR included, and 0.4 s more.
    // The pseudo-terminal hands bytes over through a kernel work queue, so an arrival may
    // lag its write by some milliseconds on a busy machine.
    const auto lineTime = [](int bytes) {
        return std::chrono::duration<double>(bytes * 10.0 / 300 + 0.4) - 25ms;
    };
    EXPECT_GE(arrivals[3].when - arrivals[0].when, lineTime(3));
    EXPECT_GE(arrivals[7].when - arrivals[3].when, lineTime(4));
    EXPECT_EQ(view.titles, (std::vector<std::string>{kInstallTexts.text("InstallButtonText"),
                                                     kInstallTexts.text("CancelButtonText"),
                                                     kInstallTexts.text("InstallButtonText")}));
    EXPECT_EQ(view.popUp, (std::vector<bool>{false, true}));
    EXPECT_EQ(view.progress.back(), 100);
    EXPECT_FALSE(view.stopped);
    EXPECT_TRUE(view.alerts.empty());
}

TEST_F(InstallAppleIIControllerTiming, PressingTheButtonAgainCancelsAfterTheCurrentByte)
{
    WriteProgram("adtssc.dmp", "10 HOME\r\n20 PRINT\r\n30 END\r\n");
    Make();
    controller->onInstall(3);
    // The first line goes out at once; the button is pressed during its pause.
    const std::vector<Arrival> first = Receive(1000ms, 8);
    ASSERT_EQ(Text(first), "10 HOME\r");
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
    fs::create_directories(programs / "adtcc.dmp"); // a folder where the file should be
    Make();
    for (int tag : {1, 2}) {
        controller->onInstall(tag);
        main.RunPending();
        EXPECT_FALSE(controller->running());
    }
    EXPECT_EQ(view.alerts,
              (std::vector<std::string>{
                  kInstallTexts.format("MissingProgramFileErr", {"adtssc.dmp", "~/.local/share/quenby/diskferry"}),
                  kInstallTexts.format("MissingProgramFileErr", {"adtcc.dmp", "~/.local/share/quenby/diskferry"})}));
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
    ASSERT_EQ(Text(Receive(1000ms, 8)), "10 HOME\r");
    pty.closeMaster(); // the cable comes out during the pause
    WaitUntilIdle();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0], kInstallTexts.format("WriteSerialPortErr", {EIO, ErrorText(EIO)}));
    EXPECT_TRUE(view.stopped);
    EXPECT_EQ(view.titles.back(), kInstallTexts.text("InstallButtonText"));
}
