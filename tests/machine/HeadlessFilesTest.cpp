// The real quenby-headless given, where it expects a disk image, what is no image file: each
// is refused within seconds with its cause, and nothing is waited on or read without end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

struct HeadlessAnswer {
    std::optional<int> status;
    std::string err;
    std::chrono::milliseconds took{0};
};

// As the test's user, or with a place as the unprivileged user, who runs a copy of the
// program from there with a home of its own.
HeadlessAnswer RunHeadless(const std::vector<std::string>& arguments, quenby::test::UnprivilegedPlace* place = nullptr)
{
    quenby::test::ChildProcess headless;
    quenby::test::ChildProcess::Options options;
    options.unprivileged = place != nullptr;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"SDL_AUDIODRIVER", "dummy"}};
    std::string program = QUENBY_HEADLESS;
    if (place) {
        program = place->Program(QUENBY_HEADLESS).string();
        for (const auto& variables : {place->ProgramEnvironment(), place->HomeEnvironment()})
            options.environment.insert(options.environment.end(), variables.begin(), variables.end());
    }
    std::vector<std::string> withTime = arguments;
    withTime.insert(withTime.end(), {"--seconds", "0.1"});
    HeadlessAnswer answer;
    const auto start = std::chrono::steady_clock::now();
    if (!headless.Start(program, withTime, options))
        return answer;
    const std::optional<int> status = headless.Wait(std::chrono::seconds(30));
    answer.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (status && WIFEXITED(*status))
        answer.status = WEXITSTATUS(*status);
    answer.err = headless.Err();
    return answer;
}

// A WOZ 1 file whose INFO chunk is empty: a damaged WOZ 1, not a later version.
fs::path EmptyInfoWoz1(const fs::path& path)
{
    const uint8_t bytes[] = {'W', 'O', 'Z', '1', 0xFF, '\n', '\r', '\n', 0, 0, 0, 0, 'I', 'N', 'F', 'O', 0, 0, 0, 0};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

} // namespace

TEST(HeadlessFilesSlow, WhatIsNoDiskImageIsRefusedAtOnceWithItsCause)
{
    const fs::path folder = quenby::test::TestTempDir() / "given";
    fs::create_directories(folder);
    struct Given {
        std::string what;
        std::string option;
        fs::path path;
        const char* cause; // in the error line
    };
    std::vector<Given> cases;
    for (quenby::test::SpecialKind kind : quenby::test::AllSpecialKinds()) {
        const fs::path path = folder / (std::string(quenby::test::SpecialKindFileName(kind)) + ".dsk");
        ASSERT_TRUE(quenby::test::MakeSpecial(kind, path)) << quenby::test::SpecialKindName(kind);
        cases.push_back({quenby::test::SpecialKindName(kind), "--disk", path, "(QNBDiskette; Code=3)"});
    }
    const fs::path fifoHardDisk = folder / "fifo.hdv";
    ASSERT_TRUE(quenby::test::MakeSpecial(quenby::test::SpecialKind::Fifo, fifoHardDisk));
    cases.push_back({"FIFO as a hard disk", "--hd", fifoHardDisk, "(HDErr03)"});
    const fs::path oversized = folder / "oversized.dsk";
    ASSERT_TRUE(quenby::test::MakeOversized(oversized, uintmax_t(1) << 36));
    cases.push_back({"file larger than any diskette", "--disk", oversized, "(QNBDiskette; Code=1)"});
    cases.push_back({"missing diskette", "--disk", folder / "nothing.dsk", "(QNBDiskette; Code=15)"});
    cases.push_back({"WOZ 1 with an empty INFO chunk", "--disk", EmptyInfoWoz1(folder / "empty-info.woz"),
                     "(QNBDiskette; Code=8)"});
    const fs::path systemLink = folder / "etc-volume";
    fs::create_directory_symlink("/etc", systemLink);
    cases.push_back({"link to a system folder", "--hd", systemLink, "(QNBProDosSharedDisk; Code=9)"});

    for (const Given& given : cases) {
        const HeadlessAnswer answer = RunHeadless({given.option, given.path.string()});
        EXPECT_EQ(answer.status, 2) << given.what << ": " << answer.err;
        EXPECT_NE(answer.err.find(given.cause), std::string::npos) << given.what << ": " << answer.err;
        EXPECT_LT(answer.took, std::chrono::seconds(20)) << given.what;
    }
    EXPECT_TRUE(quenby::test::IsStillSpecial(quenby::test::SpecialKind::Full, folder / "full.dsk"));
}

TEST(HeadlessFilesSlow, AnImageItsUserMayNotReadIsRefused)
{
    // Tests run as root, whom no permission stops: the program runs as an unprivileged user.
    quenby::test::UnprivilegedPlace place(true);
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const fs::path folder = place.Path() / "theirs";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path image = folder / "private.dsk";
    std::ofstream(image, std::ios::binary) << std::string(143360, '\0');
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    const HeadlessAnswer answer = RunHeadless({"--disk", image.string()}, &place);
    EXPECT_EQ(answer.status, 2) << answer.err;
    EXPECT_NE(answer.err.find("cannot open the diskette " + image.string()), std::string::npos) << answer.err;
    EXPECT_LT(answer.took, std::chrono::seconds(20));
}
