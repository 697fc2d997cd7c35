// The diskferry program itself: settings that are no file (or one it may not read) never
// hold it up, a termination signal ends it in order, and a transfer cut off, by a signal
// or by SIGKILL, leaves no file under the disk's name and nothing that stops the next
// transfer of that name. The transfers run on an X server (Xvfb), where xdotool presses
// the Transfer button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <termios.h>

#include "platform/UserDefaults.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/transfer/AppleIIPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;
using quenby::test::ChildProcess;
using quenby::test::SpecialKind;

namespace {

std::string ReadSettingsText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Diskferry writes the settings it fills in at launch: once they are a file again, it
// has read (or set aside) what stood in their place.
bool WaitForSettingsFile(const fs::path& settings, ChildProcess& program, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && program.Running()) {
        std::error_code ignored;
        // Small: what stood in its place may be a file of a gigabyte.
        if (fs::is_regular_file(fs::symlink_status(settings, ignored)) && fs::file_size(settings, ignored) < 65536 &&
            ReadSettingsText(settings).find("Baudrate") != std::string::npos)
            return true;
        program.Wait(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

TEST(DiskferryProgramSlow, SettingsThatAreNoFileDoNotHoldItUpAndASignalEndsIt)
{
    struct Case {
        std::string what;
        bool unprivileged;
        std::function<bool(const fs::path&)> make;
    };
    std::vector<Case> cases;
    for (SpecialKind kind : {SpecialKind::Fifo, SpecialKind::ZeroLink, SpecialKind::Folder})
        cases.push_back({quenby::test::SpecialKindName(kind), false,
                         [kind](const fs::path& path) { return quenby::test::MakeSpecial(kind, path); }});
    cases.push_back({"a file larger than any settings", false,
                     [](const fs::path& path) { return quenby::test::MakeOversized(path, uintmax_t(1) << 30); }});
    cases.push_back({"a file its user may not read", true, [](const fs::path& path) {
                         std::ofstream(path) << "not for everyone";
                         fs::permissions(path, fs::perms::none);
                         return fs::exists(path);
                     }});
    // The unprivileged user runs a copy of the program from its place.
    quenby::test::UnprivilegedPlace place(true);
    const fs::path unprivilegedDiskferry = place.Unusable().empty() ? place.Program(QUENBY_DISKFERRY) : fs::path();
    std::string notRun;
    int number = 0;
    for (const Case& c : cases) {
        if (c.unprivileged && !place.Unusable().empty()) {
            notRun += c.what + ": " + place.Unusable() + "; ";
            continue;
        }
        // A home of its own for each run, which the unprivileged user may use.
        const fs::path home =
            (c.unprivileged ? place.Path() : quenby::test::TestTempDir()) / ("home" + std::to_string(++number));
        const fs::path config = home / ".config";
        fs::create_directories(config / "Quenby");
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        if (c.unprivileged) {
            for (const auto& entry : fs::recursive_directory_iterator(home))
                quenby::test::ChownToUnprivileged(entry.path().string());
            quenby::test::ChownToUnprivileged(home.string());
        }
        const fs::path settings = config / "Quenby" / "Diskferry.plist";
        ASSERT_TRUE(c.make(settings)) << c.what;

        ChildProcess diskferry;
        ChildProcess::Options options;
        options.unprivileged = c.unprivileged;
        options.environment = {{"HOME", home.string()},
                               {"XDG_CONFIG_HOME", config.string()},
                               {"XDG_DATA_HOME", (home / ".local/share").string()},
                               {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               {"ASAN_OPTIONS", "detect_leaks=0"}};
        if (c.unprivileged) {
            const auto variables = place.ProgramEnvironment();
            options.environment.insert(options.environment.end(), variables.begin(), variables.end());
        }
        ASSERT_TRUE(diskferry.Start(c.unprivileged ? unprivilegedDiskferry.string() : QUENBY_DISKFERRY, {}, options));
        EXPECT_TRUE(WaitForSettingsFile(settings, diskferry, std::chrono::seconds(60)))
            << c.what << ": " << diskferry.Err();
        diskferry.Signal(SIGTERM);
        const std::optional<int> status = diskferry.Wait(std::chrono::seconds(30));
        ASSERT_TRUE(status && WIFEXITED(*status)) << c.what << ": " << quenby::test::DescribeWaitStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM) << c.what;
    }
    if (!notRun.empty())
        GTEST_SKIP() << "not run: " << notRun;
}

namespace {

bool ToolInstalled(const char* program)
{
    return fs::exists(fs::path("/usr/bin") / program);
}

// Runs a short helper (xdotool) to its end; its standard output.
std::optional<std::string> RunHelper(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::vector<std::pair<std::string, std::string>>& environment)
{
    ChildProcess helper;
    ChildProcess::Options options;
    options.environment = environment;
    if (!helper.Start(program, arguments, options))
        return std::nullopt;
    const std::optional<int> status = helper.Wait(std::chrono::seconds(20));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return helper.Out();
}

// Diskferry on an X server of its own, its serial port the slave of a pseudo-terminal,
// its working folder in the test's home.
class DiskferryOnXServer {
public:
    DiskferryOnXServer()
    {
        // Raw from the start: bytes the Apple II sends before Diskferry has set the line up
        // are neither echoed nor held back for a line end.
        termios raw = pty.slaveOptions();
        cfmakeraw(&raw);
        pty.setSlaveOptions(raw);
        fs::create_directories(home / "Documents");
        UserDefaults defaults((config / "Quenby" / "Diskferry.plist").string());
        defaults.setString("MacSerialPort", pty.name());
        folder = home / "Documents" / "Quenby" / "Diskferry";
    }
    ~DiskferryOnXServer()
    {
        diskferry.Signal(SIGKILL);
        diskferry.Wait(std::chrono::seconds(10));
        server.Signal(SIGTERM);
        server.Wait(std::chrono::seconds(10));
    }

    bool StartServer()
    {
        if (!server.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {}))
            return false;
        const std::optional<std::string> display = server.ReadLine(std::chrono::seconds(20));
        if (!display)
            return false;
        mEnvironment = {{"DISPLAY", ":" + *display},
                        {"HOME", home.string()},
                        {"XDG_CONFIG_HOME", config.string()},
                        {"XDG_DATA_HOME", (home / ".local/share").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"PORTWELL_EXTRA_DEVICES", pty.path()},
                        {"ASAN_OPTIONS", "detect_leaks=0"}};
        return true;
    }

    // Starts Diskferry and presses its Transfer button (focus starts on the Install button,
    // the next one is Transfer); true once the Transfer window is up.
    bool StartTransfer()
    {
        ChildProcess::Options options;
        options.environment = mEnvironment;
        if (!diskferry.Start(QUENBY_DISKFERRY, {}, options))
            return false;
        const std::vector<std::string> search = {"search", "--sync", "--onlyvisible", "--name", "^Diskferry$"};
        const std::optional<std::string> windows = RunHelper("/usr/bin/xdotool", search, mEnvironment);
        if (!windows)
            return false;
        const std::string window = windows->substr(0, windows->find('\n'));
        if (!RunHelper("/usr/bin/xdotool", {"windowfocus", "--sync", window}, mEnvironment) ||
            !RunHelper("/usr/bin/xdotool", {"key", "--window", window, "Tab", "space"}, mEnvironment))
            return false;
        // The Transfer window's title names the window it is; its thread then opens the port.
        return RunHelper("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "Transfer"},
                         mEnvironment)
                   .has_value() &&
               PortOpened();
    }

    // Whether Diskferry holds the port open (one of its descriptors is the slave), then a
    // moment for it to set the line up.
    bool PortOpened()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const fs::path descriptors = "/proc/" + std::to_string(diskferry.Pid()) + "/fd";
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(descriptors, ignored))
                if (fs::read_symlink(entry.path(), ignored) == pty.path()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    const fs::path home = quenby::test::TestTempDir() / "home";
    const fs::path config = home / ".config";
    fs::path folder;
    quenby::test::PseudoTerminal pty;
    ChildProcess server;
    ChildProcess diskferry;

private:
    std::vector<std::pair<std::string, std::string>> mEnvironment;
};

// The names in the working folder.
std::vector<std::string> FolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(DiskferryProgramSlow, ATransferCutOffLeavesNoFileUnderTheDisksNameWhateverEndsIt)
{
    if (!ToolInstalled("Xvfb") || !ToolInstalled("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool drive the program's window";
    DiskferryOnXServer ferry;
    ASSERT_TRUE(ferry.StartServer()) << ferry.server.Err();
    const std::vector<uint8_t> disk = quenby::test::RandomBytes(143360, 60);

    // Killed half-way: nothing under the name (what was received is in a hidden file).
    ASSERT_TRUE(ferry.StartTransfer()) << ferry.diskferry.Err();
    {
        quenby::test::AppleIIPeer apple(ferry.pty.master(), std::chrono::seconds(20));
        ASSERT_EQ(apple.startCommand('S', "GAME"), 0);
        apple.sendDisk(disk, -1, 0, 200);
    }
    ferry.diskferry.Signal(SIGKILL);
    ASSERT_TRUE(ferry.diskferry.Wait(std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists(ferry.folder / "GAME.dsk"));
    for (const std::string& name : FolderNames(ferry.folder))
        EXPECT_EQ(name[0], '.') << name << " is listed for the Apple II";

    // The name is free: the next transfer of it is taken and completed.
    ASSERT_TRUE(ferry.StartTransfer()) << ferry.diskferry.Err();
    {
        quenby::test::AppleIIPeer apple(ferry.pty.master(), std::chrono::seconds(20));
        ASSERT_EQ(apple.startCommand('S', "GAME"), 0);
        apple.sendDisk(disk);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (quenby::test::ReadAll(ferry.folder / "GAME.dsk") != disk && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(quenby::test::ReadAll(ferry.folder / "GAME.dsk"), disk);

    // Ended by a signal half-way: in order, and what was received goes with it.
    std::vector<std::string> before = FolderNames(ferry.folder);
    {
        quenby::test::AppleIIPeer apple(ferry.pty.master(), std::chrono::seconds(20));
        ASSERT_EQ(apple.startCommand('S', "CUT"), 0);
        apple.sendDisk(disk, -1, 0, 200);
    }
    EXPECT_FALSE(fs::exists(ferry.folder / "CUT.dsk"));
    ferry.diskferry.Signal(SIGTERM);
    const std::optional<int> status = ferry.diskferry.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFEXITED(*status)) << quenby::test::DescribeWaitStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
    EXPECT_EQ(FolderNames(ferry.folder), before);
}
