// The headless runner's command line and its care for the user's files: disks given by
// bare relative names keep them, hard disks it cannot take are refused with their causes,
// and a termination signal ends it in order.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/KXThread.h"
#include "media/core/NibbleImageCodec.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"
#include "tools/HeadlessRunner.h"

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;
namespace fs = std::filesystem;

namespace {

int RunMain(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "quenby-headless");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    return quenby::headless::Main(int(argv.size()), argv.data());
}

mode_t Mode(const fs::path& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

} // namespace

TEST(HeadlessRunner, HelpPrintsTheUsage)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunMain({"--help"}), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("usage: quenby-headless"), std::string::npos) << out;
    EXPECT_NE(out.find("--hd PATH"), std::string::npos) << out;
}

TEST(HeadlessRunner, DisksGivenByBareRelativeNamesKeepThem)
{
    fs::path folder = quenby::test::TestTempDir() / "relative";
    fs::create_directory(folder);
    fs::path previous = fs::current_path();
    fs::current_path(folder);
    const std::vector<uint8_t> sectors(143360, 0);
    quenby::test::WriteFile("relative/a.dsk", sectors);
    quenby::test::WriteFile("relative/ADISK.DSK", sectors);
    quenby::test::WriteFile("relative/g.dsk.gz", *NibbleImageCodec::Gzip(sectors, "g.dsk"));
    for (int run = 0; run < 2; ++run) {
        for (auto [disk, disk2] : {std::pair<std::string, std::string>{"a.dsk", "ADISK.DSK"}, {"g.dsk.gz", ""}}) {
            Options options;
            options.disk = disk;
            options.disk2 = disk2;
            std::string error;
            std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
            ASSERT_TRUE(machine) << "run " << run << ": " << error;
            machine->Run(0.2);
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ADISK.DSK", "a.dsk", "g.dsk.gz"}));
    fs::current_path(previous);
}

TEST(HeadlessRunner, HardDisksItCannotTakeAreRefusedWithTheirCauses)
{
    const fs::path fifo = quenby::test::TestTempDir() / "x.hdv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const fs::path diskette = quenby::test::WriteFile("diskette.po", std::vector<uint8_t>(143360, 0));
    struct Case {
        std::string path;
        const char* cause;
    };
    const Case cases[] = {
        {fifo.string(), "HDErr03"},        // never opened: the open would wait for a writer
        {diskette.string(), "HDErr12"},    // a 140 KB .po is a diskette
        {"/tmp", "QNBProDosSharedDisk; Code=7"}, // everyone's folder
        {"/etc", "QNBProDosSharedDisk; Code=8"}, // a system folder
    };
    for (const Case& c : cases) {
        Options options;
        options.hd = c.path;
        std::string error;
        EXPECT_FALSE(HeadlessMachine::Build(options, error)) << c.path;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
    EXPECT_EQ(Mode("/tmp"), 01777u);
    EXPECT_EQ(Mode("/etc"), 0755u);
}

// A hard disk whose sync the host refuses as the machine ends has not been saved: the
// runner says "cannot save" with the image or the folder and the reason (and ends with 1).
TEST(HeadlessRunner, AHardDiskWhoseSyncTheHostRefusesCannotBeSaved)
{
    const fs::path folder = quenby::test::TestTempDir() / "synced";
    fs::create_directory(folder);
    const fs::path image = quenby::test::WriteFile("synced.hdv", std::vector<uint8_t>(1600 * 512, 0));
    for (const fs::path& path : {image, folder}) {
        Options options;
        options.hd = path.string();
        std::string error;
        std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
        ASSERT_TRUE(machine) << error;
        machine->Computer().SwitchOff();
        {
            quenby::test::FailingDisk disk({.syncError = EIO});
            EXPECT_FALSE(machine->FlushDisks(error)) << path;
        }
        EXPECT_EQ(error, "cannot save " + path.string() + ": " + std::strerror(EIO));
        EXPECT_TRUE(machine->FlushDisks(error)) << error;
    }
}

TEST(HeadlessRunnerThreads, AMachineWhoseThreadTheSystemRefusesIsNotStartedAndSaysWhy)
{
    const fs::path disk = quenby::test::WriteFile("refused.dsk", std::vector<uint8_t>(143360, 0));
    Options options;
    options.disk = disk.string();
    KXRefuseThreadForTests(2);
    std::string error;
    EXPECT_FALSE(HeadlessMachine::Build(options, error));
    KXRefuseThreadForTests(0);
    EXPECT_EQ(error, "cannot start the machine: " +
                         Format(LocalizedFormat("pthread11"), std::system_category().message(EAGAIN)) +
                         " (pthread; Code=11)");
}

TEST(HeadlessRunnerSlow, ATerminationSignalUnlocksTheMountedFolderAndSetsTheExitStatus)
{
    const fs::path folder = quenby::test::TestTempDir() / "volume";
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(RunMain({"--hd", folder.string(), "--seconds", "100000"}));
    // Locked once the machine runs.
    for (int i = 0; i < 600 && Mode(folder) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Mode(folder), 0u);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(Mode(folder), 0750u);
}
