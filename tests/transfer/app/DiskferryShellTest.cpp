// The Diskferry application offscreen, in the fresh home and XDG folders every test gets.
// None of these runs under ThreadSanitizer: Qt's event queue, which carries the engine's
// work to the main thread, is not instrumented, so every hand-over would read as a race.
// The engine's threads are checked there with an instrumented executor (transfer_tests).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

#include <filesystem>
#include <initializer_list>
#include <fstream>

#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/TestApplication.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"
#include "tests/transfer/AppleIIPeer.h"
#include "tests/transfer/TypedLines.h"
#include "transfer/app/DiskferryAppDelegate.h"
#include "transfer/app/DiskferryController.h"
#include "transfer/app/InstallWindow.h"
#include "transfer/app/PreferencesController.h"
#include "transfer/app/TransferWindow.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fixture for the tests of the application's windows. Members are built in the order they are
// declared, so the application object exists before home is looked up, and it is the last to be
// destroyed, after everything that relies on it.
class DiskferryShell : public testing::Test {
protected:
    TestApplication application;
    RecordingAlertPresenter alerts;
    QtMainThreadExecutor mainThread;
    fs::path home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();

    void SetUp() override { AlertPresenters::Install(&alerts); }
    // The presenter was installed as a bare pointer to a member of this fixture, so it is
    // withdrawn here, before the members are destroyed.
    void TearDown() override { AlertPresenters::Install(nullptr); }

    // One entry for each alert, in the recorded order: its title, or its text when it has no
    // title, or an empty string when it has neither. Comparing the whole vector therefore checks
    // the number of alerts as well as their wording.
    std::vector<std::string> AlertTitles()
    {
        std::vector<std::string> titles;
        for (const auto& shown : alerts.Alerts())
            titles.push_back(shown.request.title.value_or(shown.request.text.value_or("")));
        return titles;
    }
};

// Typing the program in takes its time at 300 baud: run serially.
class DiskferryInstallTiming : public DiskferryShell {};

} // namespace

// The inner block destroys the first defaults and delegate before the second pair opens the same
// path, so the later values can only come from what was stored, not from shared objects.
TEST_F(DiskferryShell, DefaultsAreWrittenOnceAndKeptAfterwards)
{
    {
        UserDefaults defaults(DiskferryDefaultsPath());
        DiskferryAppDelegate delegate(defaults);
        EXPECT_EQ(defaults.objectForKey("Baudrate"), QVariant(qint64(19200)));
        EXPECT_EQ(defaults.objectForKey("UseCTS2"), QVariant(false));
        // The port has no default: the lookup gives an invalid QVariant, not an empty string.
        EXPECT_FALSE(defaults.objectForKey("MacSerialPort").isValid());
        // Both values differ from the defaults checked above, so a second delegate that wrote
        // 19200 or false over them would be caught.
        defaults.setInteger("Baudrate", 9600);
        defaults.setBool("UseCTS2", true);
    }
    UserDefaults reloaded(DiskferryDefaultsPath());
    DiskferryAppDelegate delegate(reloaded);
    EXPECT_EQ(reloaded.integerForKey("Baudrate"), 9600);
    EXPECT_TRUE(reloaded.boolForKey("UseCTS2"));
    EXPECT_EQ(delegate.transferSettings().baudrate, 9600u);
    EXPECT_TRUE(delegate.transferSettings().useCTS);
}

// Only Documents is made here, because the home folder is fresh. The two folders below it are left
// for the delegate to make.
TEST_F(DiskferryShell, WorkingFolderIsMadeInDocuments)
{
    fs::create_directories(home / "Documents");
    UserDefaults defaults(DiskferryDefaultsPath());
    DiskferryAppDelegate delegate(defaults);
    EXPECT_EQ(delegate.mWorkingDir(), (home / "Documents/Quenby/Diskferry").string());
    EXPECT_EQ(delegate.mDisplayWorkingDir(), "~/Documents/Quenby/Diskferry");
    EXPECT_TRUE(fs::is_directory(delegate.mWorkingDir()));
    EXPECT_TRUE(alerts.Alerts().empty());
}

TEST_F(DiskferryShell, WorkingFolderFallsBackWithAnAlertWhenItCannotBeMade)
{
    fs::create_directories(home / "Documents");
    // A plain file stands where the folder Quenby would have to go, so making Quenby/Diskferry
    // fails whatever rights the test runs with. The stream is a temporary and is closed by the end
    // of the statement, before the delegate looks.
    std::ofstream(home / "Documents/Quenby") << "a file in the way";
    UserDefaults defaults(DiskferryDefaultsPath());
    DiskferryAppDelegate delegate(defaults);
    const std::string fallback = AppFolders::DataFolder() + "/Diskferry";
    EXPECT_EQ(delegate.mWorkingDir(), fallback);
    EXPECT_TRUE(fs::is_directory(fallback));
    const std::string wanted = (home / "Documents/Quenby/Diskferry").string();
    // The comparison demands exactly one alert, naming the folder that was wanted first and the
    // fallback second.
    EXPECT_EQ(AlertTitles(),
              std::vector<std::string>{Format(LocalizedFormat("CouldNotSetWorkingDirErr"), wanted, fallback)});
}

TEST_F(DiskferryShell, UnknownPortGivesTheAlertAndPreferences)
{
    UserDefaults defaults(DiskferryDefaultsPath());
    defaults.setString("MacSerialPort", "no-such-port");
    DiskferryAppDelegate delegate(defaults);
    DiskferryController controller(delegate, mainThread);
    // Transfer and Install must refuse the port in the same way. The alerts are cleared in each
    // round, so the count of one belongs to the click just made.
    for (QPushButton* button : {controller.mTransferButton(), controller.mInstallAppleIIButton()}) {
        alerts.Clear();
        button->click();
        ASSERT_EQ(alerts.Alerts().size(), 1u);
        const AlertRequest request = alerts.Alerts()[0].request;
        EXPECT_EQ(request.title, LocalizedText("InvalidSerialPortErr"));
        EXPECT_EQ(request.firstButton, LocalizedText("TakeMeToPreferences"));
        EXPECT_EQ(request.style, AlertStyle::Critical);
        EXPECT_TRUE(controller.preferences().isVisible());
        EXPECT_EQ(controller.state(), DiskferryController::Idle);
        EXPECT_EQ(controller.currentActionController(), nullptr);
        // Closed again so that the visibility check in the next round proves that the second
        // button opened the window itself.
        controller.preferences().close();
    }
}

// One row of the table: the two groups of devices that go in, and the menu expected to come out.
// An item without a value stands for the separator; the name becomes the test's suffix.
struct PortMenuCase {
    const char* name;
    std::vector<std::string> rs232;
    std::vector<std::string> modems;
    std::vector<std::optional<std::string>> items;
};

class PreferencesPortMenu : public testing::TestWithParam<PortMenuCase> {};

TEST_P(PreferencesPortMenu, SeparatorFollowsTheRS232Devices)
{
    EXPECT_EQ(PreferencesController::portMenuItems(GetParam().rs232, GetParam().modems), GetParam().items);
}

// The separator depends on the first group alone. It closes the RS232 devices even when no modem
// follows, so ttyS0 and ttyUSB0 give three items, and it is left out when there are none, so that
// a menu does not begin with it.
INSTANTIATE_TEST_SUITE_P(
    Separator, PreferencesPortMenu,
    testing::Values(PortMenuCase{"ModemsOnly", {}, {"ttyACM0", "ttyACM1"}, {"ttyACM0", "ttyACM1"}},
                    PortMenuCase{"RS232Only", {"ttyS0", "ttyUSB0"}, {}, {"ttyS0", "ttyUSB0", std::nullopt}},
                    PortMenuCase{"Both", {"ttyUSB0"}, {"ttyACM0"}, {"ttyUSB0", std::nullopt, "ttyACM0"}},
                    PortMenuCase{"None", {}, {}, {}}),
    [](const testing::TestParamInfo<PortMenuCase>& info) { return std::string(info.param.name); });

TEST_F(DiskferryShell, PreferencesShowAndStoreTheChoices)
{
    quenby::test::PseudoTerminal pty;
    // The pseudo terminal stands in for a serial port while this object lives, so it is declared
    // before the objects that look for ports.
    quenby::test::ScopedExtraDevices extra(pty.path());
    UserDefaults defaults(DiskferryDefaultsPath());
    defaults.setString("MacSerialPort", pty.name());
    defaults.setInteger("Baudrate", 12345); // matches no item
    PreferencesController preferences(defaults);
    // QComboBox uses -1 for no selection: a stored speed that is not on offer is shown as none,
    // not as some other speed.
    EXPECT_EQ(preferences.mBaudrate()->currentIndex(), -1);
    EXPECT_EQ(preferences.mMacSerialPort()->currentText().toStdString(), pty.name());

    preferences.mBaudrate()->setCurrentIndex(preferences.mBaudrate()->findData(57600));
    // Changing the index from code does not emit the activated signal that a user's choice does,
    // so the handler is called directly.
    preferences.onBaudrate();
    EXPECT_EQ(defaults.objectForKey("Baudrate"), QVariant(qint64(57600)));
    // Every speed must be an item whose text reads as its own data. For a missing one findData
    // gives -1, the text is empty and converts to 0, and the comparison fails.
    for (const int speed : PreferencesController::kSpeeds)
        EXPECT_EQ(preferences.mBaudrate()->itemText(preferences.mBaudrate()->findData(speed)).toInt(), speed);
}

TEST_F(DiskferryShell, ActionWindowsComeOneAtATime)
{
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra(pty.path());
    UserDefaults defaults(DiskferryDefaultsPath());
    defaults.setString("MacSerialPort", pty.name());
    DiskferryAppDelegate delegate(defaults);
    DiskferryController controller(delegate, mainThread);

    controller.onInstallAppleII();
    ASSERT_EQ(controller.state(), DiskferryController::Installing);
    // A QPointer turns null when its widget is deleted, which lets the end of the test see the
    // window go without touching freed memory.
    QPointer<QWidget> install = controller.currentActionController();
    ASSERT_TRUE(install && install->isVisible());
    EXPECT_FALSE(controller.mTransferButton()->isEnabled());
    EXPECT_FALSE(controller.preferencesAction()->isEnabled());
    // The cast is unchecked; it holds because the state was asserted to be Installing just above.
    EXPECT_EQ(static_cast<InstallWindow*>(install.data())->mInstallButton()->text().toStdString(),
              LocalizedText("InstallButtonText"));

    // Transfer while Install is open: nothing happens.
    controller.onTransfer();
    EXPECT_EQ(controller.state(), DiskferryController::Installing);
    EXPECT_EQ(controller.currentActionController(), install.data());
    EXPECT_TRUE(alerts.Alerts().empty());

    // Closing puts the controller back to Idle at once, with no events processed in between. The
    // deletion of the window is waited for separately, with the event loop running.
    install->close();
    EXPECT_EQ(controller.state(), DiskferryController::Idle);
    EXPECT_TRUE(controller.mTransferButton()->isEnabled());
    EXPECT_TRUE(controller.preferencesAction()->isEnabled());
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return install.isNull(); }));
}

TEST_F(DiskferryShell, EveryWindowOpensWideEnoughForItsTitle)
{
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra(pty.path());
    UserDefaults defaults(DiskferryDefaultsPath());
    defaults.setString("MacSerialPort", pty.name());
    DiskferryAppDelegate delegate(defaults);
    DiskferryController controller(delegate, mainThread);
    controller.show();
    controller.onInstallAppleII();
    QPointer<QWidget> install = controller.currentActionController();
    ASSERT_TRUE(install && install->isVisible());
    // The controller has a preferences window of its own; this separate one is built on the same
    // defaults just to be measured.
    PreferencesController preferences(defaults);
    preferences.show();

    // A title bar draws its title in bold beside an icon and three buttons.
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The list's type is spelled out because the three pointers have different static types, from
    // which no common element type could be deduced.
    for (QWidget* window : std::initializer_list<QWidget*>{&controller, install.data(), &preferences}) {
        const QString title = window->windowTitle();
        ASSERT_FALSE(title.isEmpty());
        // The allowance is 24 pixels for each of the icon and the three buttons, 96 in all: a
        // title 150 pixels wide in bold needs a window of at least 246.
        EXPECT_GE(window->width(), QFontMetrics(bold).horizontalAdvance(title) + 4 * 24)
            << title.toStdString() << " in " << window->width() << " pixels";
    }
    install->close();
}

TEST_F(DiskferryShell, TransferWindowServesTheAppleIIAndClosesCleanly)
{
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra(pty.path());
    fs::create_directories(home / "Documents");
    UserDefaults defaults(DiskferryDefaultsPath());
    defaults.setString("MacSerialPort", pty.name());
    DiskferryAppDelegate delegate(defaults);
    std::ofstream(fs::path(delegate.mWorkingDir()) / "GAME.DSK", std::ios::binary)
        << std::string(143360, '\0');
    DiskferryController controller(delegate, mainThread);

    controller.onTransfer();
    ASSERT_EQ(controller.state(), DiskferryController::Transferring);
    QPointer<QWidget> window = controller.currentActionController();
    // This plain pointer does not notice the window's deletion. It may be used only after window,
    // which watches the same object, has been found not to be null.
    auto* transfer = static_cast<TransferWindow*>(window.data());

    // The Apple II asks for the listing and then sends a disk back under a new name.
    std::vector<std::vector<std::string>> screens;
    // The one value both threads use while the peer is running. The screens are an ordinary
    // vector, written by the peer and read here only after the join.
    std::atomic<bool> done{false};
    // The peer needs a thread of its own because this one must keep processing events: the
    // engine's work for the main thread arrives through Qt's queue.
    std::thread apple([&] {
        quenby::test::AppleIIPeer peer(pty.master());
        // An exception that left the thread's function would end the whole process. Caught here it
        // becomes a test failure, and done is still set, so the main thread does not wait out its
        // full time.
        try {
            screens = peer.readDirectory();
            if (peer.startCommand('S', "COPY") == 0)
                peer.sendDisk(std::vector<uint8_t>(143360, 0xE5));
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        done = true;
    });
    // An expectation and not an assertion, as an assertion would return from the test at once and
    // destroy a thread that has not been joined, which calls std::terminate.
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return done.load(); }, 30000));
    apple.join();
    const fs::path copy = fs::path(delegate.mWorkingDir()) / "COPY.dsk";
    // The log's last line: received, with the time it took.
    const std::string finished = LocalizedText("FinishedReceiveSuccessStr");
    // The time taken varies, so the line is compared only up to its second placeholder. If the
    // text were "Received %@ in %d s", name would be 9 and the result "Received COPY.dsk in ": the
    // part before the name, the name, and the four characters between the placeholders.
    const size_t name = finished.find("%@");
    const QString finishedLine = QString::fromStdString(
        finished.substr(0, name) + "COPY.dsk" + finished.substr(name + 2, finished.find('%', name + 2) - name - 2));
    // A transfer that went wrong may have closed the window, which then is gone.
    EXPECT_TRUE(TestApplication::ProcessEventsUntil(
        [&] { return !window || transfer->mResults()->toPlainText().contains(finishedLine); }));
    ASSERT_TRUE(window) << "the transfer window closed";
    EXPECT_TRUE(transfer->mResults()->toPlainText().contains(finishedLine));
    ASSERT_EQ(screens.size(), 1u);
    // The header line is 41 characters long: the Apple II's screen wraps it.
    EXPECT_EQ(screens[0], (std::vector<std::string>{"DIRECTORY OF ~/DOCUMENTS/QUENBY/DISKFERR", "Y",
                                                    std::string(40, '-'), "GAME.DSK"}));
    EXPECT_EQ(fs::file_size(copy), 143360u);
    EXPECT_EQ(transfer->mProgressIndicator()->value(), 100);
    uint32_t type = 0;
    uint32_t creator = 0;
    // The codes are compared only if they can be read back; where they cannot, the test says
    // nothing about them.
    if (PlatformFiles::GetHFSCodes(copy.string(), type, creator)) {
        EXPECT_EQ(type, FourCharCode("DISK"));
        EXPECT_EQ(creator, FourCharCode("Qnby"));
    }
    // Equal limits mean that the user cannot change the window's width.
    EXPECT_EQ(transfer->maximumWidth(), transfer->minimumWidth());

    window->close();
    EXPECT_EQ(controller.state(), DiskferryController::Idle);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(alerts.Alerts().empty());
}

TEST_F(DiskferryInstallTiming, ProgramFilesComeFromTheUsersFolderFirstThenFromTheResources)
{
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra(pty.path());
    // An installation's resource folder, which its users cannot write to, with its texts.
    const fs::path resources = quenby::test::TestTempDir() / "installed";
    fs::create_directories(resources);
    // Copied before the variable below redirects the resource folder, while ResourcePath still
    // finds the real texts. The alert and button texts are needed from the new folder afterwards.
    fs::copy_file(AppFolders::ResourcePath("Strings.txt"), resources / "Strings.txt");
    const quenby::test::ScopedVariable resourceFolder("QUENBY_RESOURCES", resources.c_str());
    const fs::path users = fs::path(AppFolders::DataFolder()) / "TransferProgram";
    fs::create_directories(users);
    UserDefaults defaults(DiskferryDefaultsPath());
    defaults.setString("MacSerialPort", pty.name());
    DiskferryAppDelegate delegate(defaults);
    DiskferryController controller(delegate, mainThread);
    controller.onInstallAppleII();
    QPointer<QWidget> window = controller.currentActionController();
    ASSERT_TRUE(window);
    auto* install = static_cast<InstallWindow*>(window.data());
    // The version is picked by its item data and not by its position in the list. It decides which
    // file is looked for, here adtssc.dmp.
    install->mADTVersion()->setCurrentIndex(install->mADTVersion()->findData(1));

    // A file without a value is absent from its folder in that case, which differs from a file
    // that is present and empty.
    struct Case {
        std::string what;
        std::optional<std::string> usersFile;
        std::optional<std::string> resourceFile;
        std::string typed; // empty: the alert instead
    };
    // Whichever line ends a file has, a single carriage return is typed for each line: both "20
    // END\n" and "20 END\r\n" arrive as "20 END\r".
    const Case cases[] = {
        // The user's own copy, with the line ends Linux tools write, wins over the installed one.
        {"both", "10 REM USERS\n20 END\n", "10 REM INSTALLED\r\n20 END\r\n", "10 REM USERS\r20 END\r"},
        {"resources only", std::nullopt, "10 REM INSTALLED\r\n20 END\r\n", "10 REM INSTALLED\r20 END\r"},
        {"neither", std::nullopt, std::nullopt, ""},
    };
    for (const Case& where : cases) {
        SCOPED_TRACE(where.what);
        alerts.Clear();
        for (const auto& [folder, text] :
             {std::pair(users, where.usersFile), std::pair(resources, where.resourceFile)}) {
            // Each case starts by removing what the one before it left. Removing a file that is
            // not there is no error for fs::remove.
            fs::remove(folder / "adtssc.dmp");
            if (text)
                std::ofstream(folder / "adtssc.dmp", std::ios::binary) << *text;
        }
        install->mInstallButton()->click();
        const std::vector<quenby::test::Arrival> arrivals = quenby::test::ReceiveTyped(pty.master(), 1500ms);
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !install->controller().running(); }));
        // Once the engine has stopped, its thread is joined, and only then are events processed
        // one last time. Work it posted just before ending has then reached the window and the
        // alerts that are checked next.
        install->controller().join();
        QCoreApplication::processEvents();

        EXPECT_EQ(quenby::test::TypedText(arrivals), where.typed);
        quenby::test::ExpectLinesPaced(arrivals);
        if (where.typed.empty()) {
            // The alert sends the user to a folder of their own, never to the installation's.
            EXPECT_EQ(AlertTitles(),
                      std::vector<std::string>{Format(LocalizedFormat("MissingProgramFileErr"), "adtssc.dmp",
                                                      users.string())});
        } else {
            EXPECT_TRUE(alerts.Alerts().empty());
            EXPECT_EQ(install->mProgress()->value(), 100);
        }
        // The button must offer Install again after a success and after a failure alike, since the
        // next case clicks it in the same window.
        EXPECT_EQ(install->mInstallButton()->text().toStdString(), LocalizedText("InstallButtonText"));
    }
    window->close();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return window.isNull(); }));
}
