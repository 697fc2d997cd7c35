// Files and places that users, scripts and settings name, given to the real programs
// (quenby on a private session bus and Qt's offscreen platform, driven by quenby-script):
// a FIFO, a link to /dev/zero, a folder, a device whose every write fails, a file larger
// than any of its kind, and one its user may not read. None may freeze the application
// or be taken for a file, a write that failed is never reported as done, and a
// termination signal ends the application in order, its diskettes written back, also
// while its main thread is stuck: then with no object of that thread touched, whatever
// machines and alerts are open (the ...Threads case runs under ThreadSanitizer too). A host
// without sound output leaves the window and its scripts answering at every speed.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QVariantMap>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/configuration/QNBConfiguration.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBApplicationActivation.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "platform/PropertyList.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TestApplication.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;
using quenby::test::ChildProcess;
using quenby::test::DescribeWaitStatus;
using quenby::test::ImageHoldsName;
using quenby::test::SpecialKind;
using quenby::test::SpecialKindName;

namespace {

// "Within seconds": what a script naming a FIFO may take, with room for a sanitizer build
// on a busy machine.
constexpr auto kPromptly = std::chrono::seconds(10);

struct ScriptAnswer {
    std::optional<int> status; // the exit status; none when the client hung
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
};

// The folders the programs live in: the test's own, or for the unprivileged user a home of
// its own in its place.
struct ProgramHome {
    fs::path home, config, data, cache, runtime, tmp;

    fs::path QuenbyConfig() const { return config / "Quenby"; }
    fs::path QuenbyData() const { return data / "Quenby"; }
};

ProgramHome OwnHome()
{
    auto variable = [](const char* name) { return fs::path(std::getenv(name)); };
    return {variable("HOME"),           variable("XDG_CONFIG_HOME"), variable("XDG_DATA_HOME"),
            variable("XDG_CACHE_HOME"), variable("XDG_RUNTIME_DIR"), variable("TMPDIR")};
}

ProgramHome UnprivilegedHome(quenby::test::UnprivilegedPlace& place)
{
    std::map<std::string, fs::path> folders;
    for (const auto& [variable, folder] : place.HomeEnvironment())
        folders[variable] = folder;
    return {folders["HOME"],           folders["XDG_CONFIG_HOME"], folders["XDG_DATA_HOME"],
            folders["XDG_CACHE_HOME"], folders["XDG_RUNTIME_DIR"], folders["TMPDIR"]};
}

// The user's settings: new machines take the default configuration file.
void WriteUserDefaults(const ProgramHome& home, const QVariantMap& values)
{
    fs::create_directories(home.QuenbyConfig());
    const std::optional<QByteArray> xml = PropertyList::XML(values);
    ASSERT_TRUE(xml);
    std::ofstream(home.QuenbyConfig() / "UserDefaults.plist", std::ios::binary).write(xml->constData(), xml->size());
}

// An Apple II Plus on the fixture ROM, as every new machine: Disk II drives in slot 6 and
// hard-disk drives in slot 7.
void InstallMachine(const ProgramHome& home, const fs::path& rom)
{
    fs::create_directories(home.QuenbyData() / "ROM");
    fs::copy_file(rom, home.QuenbyData() / "ROM" / "apple2plus.rom", fs::copy_options::overwrite_existing);
    QNBConfiguration plus(1);
    const QNBConfiguration defaults(1);
    plus.SetSlotContents(6, AIICardDiskII);
    plus.SetSlotDevice(6, 0, defaults.SlotDevice(6, 0));
    plus.SetSlotDevice(6, 1, defaults.SlotDevice(6, 1));
    plus.SlotDevice(6, 0).SetDeviceType(QNBDeviceDiskII);
    plus.SlotDevice(6, 1).SetDeviceType(QNBDeviceDiskII);
    plus.SetSlotContents(7, AIICardProdosBlockDev);
    plus.SetSlotDevice(7, 0, QNBSlotDeviceConfig());
    plus.SetSlotDevice(7, 1, QNBSlotDeviceConfig());
    plus.SlotDevice(7, 0).SetDeviceType(QNBDeviceHardDisk);
    plus.SlotDevice(7, 1).SetDeviceType(QNBDeviceHardDisk);
    plus.SetShowScanlines(false);
    quenby::test::DocumentTestKit::WriteConfigurationDocument(home.QuenbyConfig() / "DefaultConfig.qnb", plus);
    WriteUserDefaults(home, {{kStartupActionKey, qint64(3)}});
}

// quenby and its session bus, both as the test's user or both as the unprivileged one
// (a session bus takes only its own user's clients), who runs copies of the programs from
// its place.
class RealQuenby {
public:
    explicit RealQuenby(quenby::test::UnprivilegedPlace* place = nullptr)
        : mPlace(place), home(place ? UnprivilegedHome(*place) : OwnHome()),
          mQuenby(place ? place->Program(QUENBY_APPLICATION) : fs::path(QUENBY_APPLICATION)),
          mScriptClient(place ? place->Program(QUENBY_SCRIPT_CLIENT) : fs::path(QUENBY_SCRIPT_CLIENT))
    {
    }
    ~RealQuenby()
    {
        if (quenby.Running()) {
            quenby.Signal(SIGKILL);
            quenby.Wait(std::chrono::seconds(10));
        }
    }

    // Starts the bus and the application, and waits until it answers scripts.
    bool Start(const std::vector<std::string>& arguments = {})
    {
        if (!mBus.Running()) {
            const std::string listen = "--address=unix:tmpdir=" + home.tmp.string();
            if (!mBus.Start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address", listen}, Options()))
                return false;
            const std::optional<std::string> address = mBus.ReadLine(std::chrono::seconds(20));
            if (!address)
                return false;
            mAddress = *address;
        }
        if (!quenby.Start(mQuenby.string(), arguments, Options()))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline && quenby.Running()) {
            if (Script({"app", "get", "hiresRenderingMode"}, std::chrono::seconds(20)).status == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            quenby.Wait(std::chrono::milliseconds(0));
        }
        return false;
    }

    ScriptAnswer Script(const std::vector<std::string>& arguments,
                        std::chrono::seconds limit = std::chrono::seconds(30))
    {
        ChildProcess client;
        ScriptAnswer answer;
        std::vector<std::string> withTimeout = {"--timeout", std::to_string(limit.count())};
        withTimeout.insert(withTimeout.end(), arguments.begin(), arguments.end());
        const auto start = std::chrono::steady_clock::now();
        if (!client.Start(mScriptClient.string(), withTimeout, Options()))
            return answer;
        const std::optional<int> status = client.Wait(limit + std::chrono::seconds(10));
        answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (status && WIFEXITED(*status))
            answer.status = WEXITSTATUS(*status);
        answer.out = client.Out();
        while (!answer.out.empty() && answer.out.back() == '\n')
            answer.out.pop_back();
        // The client's own line; Qt may add warnings of its own.
        size_t at = client.Err().find("quenby-script:");
        if (at != std::string::npos)
            answer.err = client.Err().substr(at, client.Err().find('\n', at) - at);
        return answer;
    }

    // Sends the signal and waits for the end: the wait status (none: still running).
    std::optional<int> End(int signal, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        quenby.Signal(signal);
        return quenby.Wait(limit);
    }

    // The private session bus it answers on.
    const std::string& busAddress() const { return mAddress; }

    ChildProcess quenby;
    // An X server's display (":5") for the application to run on instead of Qt's
    // offscreen platform; set before Start.
    std::string display;
    // SDL's sound driver; empty: SDL's default ones, as the application runs for a user.
    std::string audioDriver = "dummy";

private:
    ChildProcess::Options Options() const
    {
        ChildProcess::Options options;
        options.unprivileged = mPlace != nullptr;
        options.environment = {{"HOME", home.home.string()},
                               {"XDG_CONFIG_HOME", home.config.string()},
                               {"XDG_DATA_HOME", home.data.string()},
                               {"XDG_CACHE_HOME", home.cache.string()},
                               {"XDG_RUNTIME_DIR", home.runtime.string()},
                               {"TMPDIR", home.tmp.string()},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               // The programs' own leaks are not what is tested: their report
                               // would change the exit status.
                               {"ASAN_OPTIONS", "detect_leaks=0"},
                               // Built with ThreadSanitizer, a program ends at its first
                               // report; the libraries built without it are left out.
                               {"TSAN_OPTIONS", "halt_on_error=1:suppressions=" +
                                                    (quenby::test::SourceDir() / "cmake/tsan.supp").string()}};
        if (!mAddress.empty())
            options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", mAddress);
        // Empty: SDL's default drivers (the test's own environment names the dummy one).
        options.environment.emplace_back("SDL_AUDIODRIVER", audioDriver);
        if (audioDriver.empty()) {
            // No sound server, whatever the host runs: SDL's drivers fail as on a host
            // without one (and without a sound card, ALSA's too).
            options.environment.emplace_back("PULSE_SERVER", "unix:" + (home.tmp / "no-sound-server").string());
            options.environment.emplace_back("PIPEWIRE_REMOTE", (home.tmp / "no-sound-server").string());
        }
        if (!display.empty()) {
            for (auto& [variable, value] : options.environment) {
                if (variable == "QT_QPA_PLATFORM")
                    value = "xcb";
                // libxkbcommon-x11 hands strndup names that are not terminated within the
                // length it gives; the strict string checks would read past them.
                if (variable == "ASAN_OPTIONS")
                    value += ":strict_string_checks=0";
            }
            options.environment.emplace_back("DISPLAY", display);
        }
        if (mPlace)
            for (const auto& variable : mPlace->ProgramEnvironment())
                options.environment.push_back(variable);
        return options;
    }

    quenby::test::UnprivilegedPlace* mPlace;
    ChildProcess mBus;
    std::string mAddress;

public:
    const ProgramHome home;

private:
    const fs::path mQuenby;
    const fs::path mScriptClient;
};

std::string ScriptFailureLine(const std::string& text) { return "quenby-script: error -10000: " + text; }
std::string ScriptErrorLine(const char* key) { return ScriptFailureLine(LocalizedText(key)); }

std::string DescribeAnswer(const ScriptAnswer& answer)
{
    return (answer.status ? "status " + std::to_string(*answer.status) : std::string("no answer")) + ", " +
           answer.err + " after " + std::to_string(answer.took.count()) + " ms";
}

#define QUENBY_REQUIRE_DBUS()                                                                                     \
    if (!fs::exists("/usr/bin/dbus-daemon"))                                                                      \
    GTEST_SKIP() << "dbus-daemon is not installed"
#define QUENBY_REQUIRE_XVFB()                                                                                     \
    if (!fs::exists("/usr/bin/Xvfb"))                                                                             \
    GTEST_SKIP() << "Xvfb is not installed"

} // namespace

TEST(QuenbyFilesNamedFromOutsideSlow, ScriptsNamingWhatIsNoFileGetTheirErrorsAtOnce)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    RealQuenby app;
    InstallMachine(app.home, rom);
    ASSERT_TRUE(app.Start()) << app.quenby.Err();

    // What works, so that the failures below are the paths' own.
    const fs::path folder = quenby::test::TestTempDir() / "named";
    fs::create_directories(folder);
    const ScriptAnswer dumped = app.Script(
        {"front", "dumpMemory", "DestinationFile=" + (folder / "dump.bin").string(), "StartAddress=0", "Length=16"});
    ASSERT_EQ(dumped.status, 0) << DescribeAnswer(dumped);
    EXPECT_EQ(dumped.out, "16");
    EXPECT_EQ(fs::file_size(folder / "dump.bin"), 16u);
    const fs::path shot = folder / "shot.png";
    std::optional<int> written;
    for (int tries = 0; tries < 50 && written != 0; ++tries) {
        // The screen shows a picture once the machine drew its first frame.
        written = app.Script({"front/screen", "writeScreen", "DestinationFile=" + shot.string()}).status;
        if (written != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(written, 0);
    // The prompt's cursor flashes: a picture taken just before it turns differs from the screen
    // a moment later, so the picture is taken again until one is compared within the same phase.
    ScriptAnswer same;
    for (int tries = 0; tries < 10 && same.out != "true"; ++tries) {
        if (tries > 0) {
            ASSERT_EQ(app.Script({"front/screen", "writeScreen", "DestinationFile=" + shot.string()}).status, 0);
        }
        same = app.Script({"front/screen", "samePicture", "CompareFile=" + shot.string()});
    }
    EXPECT_EQ(same.out, "true") << DescribeAnswer(same);

    const fs::path oversized = folder / "oversized.png";
    ASSERT_TRUE(quenby::test::MakeOversized(oversized, uintmax_t(1) << 36));
    struct Named {
        std::string what;
        fs::path path;
        bool folder;
        std::optional<SpecialKind> kind;
    };
    std::vector<Named> paths;
    const std::pair<SpecialKind, const char*> names[] = {{SpecialKind::Fifo, "fifo.png"},
                                                         {SpecialKind::ZeroLink, "zero.png"},
                                                         {SpecialKind::Folder, "folder.png"},
                                                         {SpecialKind::Full, "full.png"}};
    for (const auto& [kind, name] : names) {
        // Named as a picture, so that writing the screen adds no extension.
        const fs::path path = folder / name;
        ASSERT_TRUE(quenby::test::MakeSpecial(kind, path)) << SpecialKindName(kind);
        paths.push_back({SpecialKindName(kind), path, kind == SpecialKind::Folder, kind});
    }
    for (const Named& named : paths) {
        const std::string path = named.path.string();
        // In the words of the inspector's memory dump and of Export Screen Picture.
        const std::string why = LocalizedFileErrorText(named.folder ? EISDIR : EINVAL);
        const ScriptAnswer dump =
            app.Script({"front", "dumpMemory", "DestinationFile=" + path, "StartAddress=0", "Length=16"}, kPromptly);
        EXPECT_EQ(dump.status, 1) << named.what << ": " << DescribeAnswer(dump);
        EXPECT_EQ(dump.err, ScriptFailureLine(Format(LocalizedFormat("DumpMemoryWriteError"), path, why)))
            << named.what;
        const ScriptAnswer screen = app.Script({"front/screen", "writeScreen", "DestinationFile=" + path}, kPromptly);
        EXPECT_EQ(screen.err, ScriptFailureLine(Format(LocalizedFormat("CantSaveFileErr"), path, why)))
            << named.what << ": " << DescribeAnswer(screen);
        EXPECT_TRUE(quenby::test::IsStillSpecial(*named.kind, named.path)) << named.what;
    }
    paths.push_back({"file larger than any picture", oversized, false, std::nullopt});
    for (const Named& named : paths) {
        const std::string path = named.path.string();
        const ScriptAnswer compared = app.Script({"front/screen", "samePicture", "CompareFile=" + path}, kPromptly);
        EXPECT_EQ(compared.err, ScriptErrorLine(named.folder ? "ASSamePictureNoFileErr" : "ASSamePictureWrongFileErr"))
            << named.what << ": " << DescribeAnswer(compared);
        const ScriptAnswer waited = app.Script({"front", "waitForScreen", "CompareFile=" + path}, kPromptly);
        EXPECT_EQ(waited.err,
                  ScriptErrorLine(named.folder ? "ASWaitForScreenNoFileErr" : "ASWaitForScreenWrongFileErr"))
            << named.what << ": " << DescribeAnswer(waited);
    }

    // Numbers a script sets are checked before they reach the machine.
    const std::string delayError = "quenby-script: error -10000: " +
                                   Format(LocalizedFormat("ASKeyboardDelayOutOfRangeErr"), 60);
    for (const char* delay : {"real:1e300", "real:-99999999", "real:nan", "real:61"})
        EXPECT_EQ(app.Script({"front", "set", "keyboardDelay", delay}).err, delayError) << delay;
    EXPECT_EQ(app.Script({"front", "set", "keyboardDelay", "real:0.25"}).status, 0);
    EXPECT_EQ(app.Script({"front", "get", "keyboardDelay"}).out, "0.25");
    EXPECT_EQ(app.Script({"front", "set", "speakerVolume", "real:nan"}).err,
              ScriptErrorLine("ASSpeakerVolumeNotANumberErr"));
    EXPECT_EQ(app.Script({"front", "set", "speakerVolume", "real:1.7"}).status, 0);
    EXPECT_EQ(app.Script({"front", "get", "speakerVolume"}).out, "1");

    const std::optional<int> ended = app.End(SIGTERM);
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);
}

TEST(QuenbyFilesNamedFromOutsideSlow, TheApplicationStartsWhateverItsFilesAndSettingsNameAndEndsOnASignal)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    const fs::path folder = quenby::test::TestTempDir() / "given";
    fs::create_directories(folder);
    struct Start {
        std::string what;
        // Makes the case; the application's arguments.
        std::function<std::vector<std::string>(const ProgramHome&)> prepare;
    };
    auto special = [&folder](SpecialKind kind, const std::string& name) {
        const fs::path path = folder / name;
        fs::remove_all(path);
        EXPECT_TRUE(quenby::test::MakeSpecial(kind, path));
        return path;
    };
    auto inPlaceOf = [](SpecialKind kind, const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::remove_all(path);
        EXPECT_TRUE(quenby::test::MakeSpecial(kind, path));
    };
    const std::vector<Start> starts = {
        {"a document that is a FIFO",
         [&](const ProgramHome&) { return std::vector<std::string>{special(SpecialKind::Fifo, "x.qnb").string()}; }},
        {"a document that links to /dev/zero",
         [&](const ProgramHome&) {
             return std::vector<std::string>{special(SpecialKind::ZeroLink, "x.qnb").string()};
         }},
        {"/dev/zero itself", [](const ProgramHome&) { return std::vector<std::string>{"/dev/zero"}; }},
        {"a document larger than any",
         [&](const ProgramHome&) {
             const fs::path path = folder / "huge.qnb";
             EXPECT_TRUE(quenby::test::MakeOversized(path, QNBConfiguration::kMaxDocumentFileBytes + 1));
             return std::vector<std::string>{path.string()};
         }},
        {"settings that are a FIFO",
         [&](const ProgramHome& home) {
             inPlaceOf(SpecialKind::Fifo, home.QuenbyConfig() / "UserDefaults.plist");
             return std::vector<std::string>{};
         }},
        {"settings that link to /dev/zero",
         [&](const ProgramHome& home) {
             inPlaceOf(SpecialKind::ZeroLink, home.QuenbyConfig() / "UserDefaults.plist");
             return std::vector<std::string>{};
         }},
        {"a language table that is a FIFO",
         [&](const ProgramHome& home) {
             inPlaceOf(SpecialKind::Fifo, home.QuenbyData() / "CharacterSets" / "International.plist");
             return std::vector<std::string>{};
         }},
        {"a language whose character set and icon are FIFOs",
         [&](const ProgramHome& home) {
             const fs::path sets = home.QuenbyData() / "CharacterSets";
             inPlaceOf(SpecialKind::Fifo, sets / "fifo.png");
             inPlaceOf(SpecialKind::Fifo, sets / "icon.png");
             // It replaces the built-in language every new machine starts with.
             const QVariantMap latin{{"CharacterSet", "fifo.png"}, {"Icon", "icon.png"}};
             const std::optional<QByteArray> table = PropertyList::XML(QVariantMap{{"Latin", latin}});
             EXPECT_TRUE(table);
             std::ofstream(sets / "International.plist", std::ios::binary).write(table->constData(), table->size());
             return std::vector<std::string>{};
         }},
        {"a default configuration that is a FIFO",
         [&](const ProgramHome& home) {
             inPlaceOf(SpecialKind::Fifo, home.QuenbyConfig() / "DefaultConfig.qnb");
             return std::vector<std::string>{};
         }},
    };
    for (const Start& start : starts) {
        RealQuenby app;
        // Each case from fresh settings, with nothing of the case before.
        fs::remove_all(app.home.QuenbyConfig());
        fs::remove_all(app.home.QuenbyData());
        InstallMachine(app.home, rom);
        const std::vector<std::string> arguments = start.prepare(app.home);
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(app.Start(arguments)) << start.what << ": " << app.quenby.Err();
        // Answering within the time a start takes at all: nothing waited for a FIFO.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(90)) << start.what;
        const std::optional<int> ended = app.End(SIGTERM);
        ASSERT_TRUE(ended && WIFEXITED(*ended)) << start.what << ": " << DescribeWaitStatus(ended);
        EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM) << start.what;
    }
}

// A disk named on the command line relative to the working folder goes into its drive by
// its whole path: the machine keeps the path in its file, which may be opened from anywhere.
TEST(QuenbyFilesNamedFromOutsideSlow, ADiskNamedRelativeToTheWorkingFolderIsKeptByItsWholePath)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "named-relative.dsk");
    // From the test's working folder, which the application starts in.
    const fs::path relative = fs::relative(disk);
    ASSERT_TRUE(relative.is_relative()) << relative;
    RealQuenby app;
    InstallMachine(app.home, rom);
    ASSERT_TRUE(app.Start({relative.string()})) << app.quenby.Err();
    const ScriptAnswer answer = app.Script({"front/device/S6D1", "get", "diskImage"});
    EXPECT_EQ(answer.status, 0) << DescribeAnswer(answer);
    EXPECT_EQ(answer.out, fs::absolute(disk).lexically_normal().string());
    const std::optional<int> ended = app.End(SIGTERM);
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
}

TEST(QuenbyFilesNamedFromOutsideSlow, WhatItsUserMayNotReadIsRefusedAndTheApplicationRunsOn)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    quenby::test::UnprivilegedPlace place(true);
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    RealQuenby app(&place);
    InstallMachine(app.home, rom);
    for (const auto& entry : fs::recursive_directory_iterator(app.home.home))
        quenby::test::ChownToUnprivileged(entry.path().string());
    // Files of another user, which the application's user may not read.
    const fs::path folder = app.home.tmp / "theirs";
    fs::create_directories(folder);
    const fs::path document = folder / "machine.qnb";
    const fs::path picture = folder / "picture.png";
    for (const fs::path& path : {document, picture}) {
        std::ofstream(path) << "not for everyone";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }

    ASSERT_TRUE(app.Start()) << app.quenby.Err();
    const ScriptAnswer compared =
        app.Script({"front/screen", "samePicture", "CompareFile=" + picture.string()}, kPromptly);
    EXPECT_EQ(compared.err, ScriptErrorLine("ASSamePictureWrongFileErr")) << DescribeAnswer(compared);
    std::optional<int> ended = app.End(SIGTERM);
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);

    // Given on the command line, and its own settings unreadable too.
    const fs::path settings = app.home.QuenbyConfig() / "UserDefaults.plist";
    fs::remove(settings);
    std::ofstream(settings) << "not for everyone";
    fs::permissions(settings, fs::perms::none);
    ASSERT_TRUE(app.Start({document.string()})) << app.quenby.Err();
    ended = app.End(SIGTERM);
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);
}

TEST(QuenbyFilesNamedFromOutsideSlow, NamesOfAnyLengthLeaveScriptsAnsweredPromptly)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    TestApplication application;
    RealQuenby app;
    InstallMachine(app.home, rom);
    ASSERT_TRUE(app.Start()) << app.quenby.Err();
    // What a user waits for at most: the alert that names the file is up by then.
    constexpr auto kAnswered = std::chrono::seconds(2);
    const auto answeredPromptly = [&](const std::string& after) {
        const ScriptAnswer answer = app.Script({"app", "get", "hiresRenderingMode"}, std::chrono::seconds(200));
        EXPECT_EQ(answer.status, 0) << after << ": " << DescribeAnswer(answer);
        EXPECT_LT(answer.took, kAnswered) << after << ": answered after " << answer.took.count() << " ms";
        std::fprintf(stderr, "a script was answered %lld ms after %s\n", (long long)answer.took.count(), after.c_str());
    };

    // A second start hands over a file of a megabyte's name, which cannot be opened: an
    // alert names it.
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(app.busAddress()), "long-names");
    const QString huge = "/" + QString(1 << 20, 'n') + ".dsk";
    ASSERT_EQ(QNBApplicationActivation::TakeTheNameOrHandOver(bus, {huge}), std::optional<int>(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    answeredPromptly("the hand-over of a name of a megabyte");

    // A script inserts a disk of a path of 100,000 characters.
    const std::string path = "/" + std::string(100000 - 5, 'p') + ".dsk";
    const ScriptAnswer inserted =
        app.Script({"app", "insert", path, "TargetDevice=front/device/S6D1"}, std::chrono::seconds(200));
    EXPECT_EQ(inserted.status, 1) << "answered after " << inserted.took.count() << " ms";
    EXPECT_LT(inserted.took, kAnswered);
    answeredPromptly("the insert of a path of 100,000 characters");
    QDBusConnection::disconnectFromBus("long-names");

    const std::optional<int> ended = app.End(SIGTERM);
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);
}

namespace {

// An X server of the test's own, for the application to run on: its display (":5").
std::optional<std::string> StartXServer(ChildProcess& server)
{
    if (!server.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {}))
        return std::nullopt;
    const std::optional<std::string> number = server.ReadLine(std::chrono::seconds(20));
    if (!number)
        return std::nullopt;
    return ":" + *number;
}

// Boots DOS 3.3 from a copy of the system master in drive 1 (given on the command line, as
// the desktop hands files over) at the machine's highest speed, and mounts a folder as a
// ProDOS volume in slot 7. The saves that follow change the diskette in memory only: the
// drive writes it back every 30 seconds, when it is ejected and when the machine closes.
class DiskChanges {
public:
    void Boot(RealQuenby& app, const fs::path& rom)
    {
        InstallMachine(app.home, rom);
        image = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "changed.dsk");
        original = quenby::test::TestTempDir() / "original.dsk";
        fs::copy_file(image, original);
        volume = quenby::test::TestTempDir() / "volume";
        fs::create_directories(volume / "inside");
        std::ofstream(volume / "inside" / "README") << "a file";
        ASSERT_TRUE(app.Start({image.string()})) << app.quenby.Err();
        ASSERT_EQ(app.Script({"front", "set", "speed", "code:Spe3"}).status, 0);
        const ScriptAnswer booted = app.Script({"front", "waitForText", "\\n]"}, std::chrono::seconds(120));
        ASSERT_EQ(booted.status, 0) << DescribeAnswer(booted) << "\n" << app.Script({"front", "get", "textScreen"}).out;
        const ScriptAnswer mounted = app.Script({"app", "insert", volume.string(), "TargetDevice=front/device/S7D1"});
        ASSERT_EQ(mounted.status, 0) << DescribeAnswer(mounted);
        ASSERT_EQ(fs::status(volume).permissions() & fs::perms::all, fs::perms::none) << "the mounted folder is locked";
    }

    // Saves a program under a new name until one is still only in memory: a periodic
    // write-back may come between the save and the look. The machine: the front one, or
    // another by its object.
    void SaveUnwritten(RealQuenby& app, const std::string& machine = "front")
    {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            saved = "CHANGE" + std::to_string(attempt);
            ASSERT_EQ(app.Script({"app", "typeLine", "SAVE " + saved, "TargetMachine=" + machine}).status, 0);
            const ScriptAnswer done =
                app.Script({machine, "waitForText", "]SAVE " + saved + "\\n]"}, std::chrono::seconds(60));
            ASSERT_EQ(done.status, 0) << DescribeAnswer(done);
            if (!ImageHoldsName(image, saved))
                return;
        }
        FAIL() << "every save was written back at once";
    }

    fs::path image, original, volume;
    std::string saved;
};

} // namespace

TEST(QuenbyFilesNamedFromOutsideSlow, ASignalAfterAScriptNamedAFifoEndsInOrderWithTheDisketteWrittenBack)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(dos, "disks/dos33-system-master.dsk");
    RealQuenby app;
    DiskChanges disk;
    disk.Boot(app, rom);
    if (HasFatalFailure())
        return;
    disk.SaveUnwritten(app);
    if (HasFatalFailure())
        return;
    const fs::path fifo = quenby::test::TestTempDir() / "p";
    ASSERT_TRUE(quenby::test::MakeSpecial(SpecialKind::Fifo, fifo));
    const ScriptAnswer dump = app.Script(
        {"front", "dumpMemory", "DestinationFile=" + fifo.string(), "StartAddress=0", "Length=16"}, kPromptly);
    EXPECT_EQ(dump.err, ScriptFailureLine(Format(LocalizedFormat("DumpMemoryWriteError"), fifo.string(),
                                                 LocalizedFileErrorText(EINVAL))))
        << DescribeAnswer(dump);

    const std::optional<int> ended = app.End(SIGTERM, std::chrono::seconds(30));
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);
    EXPECT_TRUE(ImageHoldsName(disk.image, disk.saved)) << "the save reached the image file";
    EXPECT_NE(fs::status(disk.volume).permissions() & fs::perms::all, fs::perms::none) << "the folder is unlocked";
}

// The X server ends under the application (a session that ends without a signal to it):
// its diskette's changes reach the image file, its mounted folder is unlocked, and it ends
// without touching the objects its machines' threads still use.
TEST(QuenbyFilesNamedFromOutsideSlow, TheDisplayGoingAwayWritesTheDisksBackAndEndsTheApplication)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_XVFB();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(dos, "disks/dos33-system-master.dsk");
    ChildProcess server;
    const std::optional<std::string> display = StartXServer(server);
    ASSERT_TRUE(display) << server.Err();
    RealQuenby app;
    app.display = *display;
    DiskChanges disk;
    disk.Boot(app, rom);
    if (HasFatalFailure())
        return;
    disk.SaveUnwritten(app);
    if (HasFatalFailure())
        return;
    // At the normal speed the processor thread paces itself by the clock all the time.
    ASSERT_EQ(app.Script({"front", "set", "speed", "code:Spe1"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    server.Signal(SIGKILL);
    server.Wait(std::chrono::seconds(10));
    const std::optional<int> ended = app.quenby.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended) << "\n" << app.quenby.Err();
    EXPECT_EQ(WEXITSTATUS(*ended), 1) << app.quenby.Err();
    EXPECT_TRUE(ImageHoldsName(disk.image, disk.saved)) << "the save reached the image file";
    EXPECT_NE(fs::status(disk.volume).permissions() & fs::perms::all, fs::perms::none) << "the folder is unlocked";
    const std::string& errors = app.quenby.Err();
    EXPECT_NE(errors.find("quenby: the display went away: the disks are written back and the program ends\n"),
              std::string::npos)
        << errors;
    for (const char* fault : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(errors.find(fault), std::string::npos) << errors;
}

TEST(QuenbyEmergencyEndThreads, ASignalWhileTheMainThreadIsStuckWritesTheDisksBackAndLeavesItsObjectsAlone)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(dos, "disks/dos33-system-master.dsk");
    TestApplication application;
    RealQuenby app;
    DiskChanges disk;
    disk.Boot(app, rom);
    if (HasFatalFailure())
        return;
    const ScriptAnswer first = app.Script({"app", "get", "frontmostDocument"});
    ASSERT_EQ(first.status, 0) << DescribeAnswer(first);

    // Two more machines, each with a diskette, and alerts over them: documents that cannot
    // be read, handed over as a second start hands them, each alert waiting in a loop
    // inside the last.
    for (int machine = 2; machine <= 3; ++machine) {
        const ScriptAnswer made = app.Script({"app", "make", "QNBDocument"});
        ASSERT_EQ(made.status, 0) << DescribeAnswer(made);
        const fs::path image = quenby::test::CopyFixture("disks/dos33-system-master.dsk",
                                                         "machine" + std::to_string(machine) + ".dsk");
        const ScriptAnswer inserted =
            app.Script({"app", "insert", image.string(), "TargetDevice=" + made.out + "/device/S6D1"});
        ASSERT_EQ(inserted.status, 0) << DescribeAnswer(inserted);
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(app.busAddress()), "alerts");
    for (int alert = 1; alert <= 3; ++alert) {
        const fs::path unreadable = quenby::test::TestTempDir() / ("unreadable" + std::to_string(alert) + ".qnb");
        std::ofstream(unreadable) << "no machine";
        ASSERT_EQ(QNBApplicationActivation::TakeTheNameOrHandOver(bus, {QString::fromStdString(unreadable.string())}),
                  std::optional<int>(0));
    }
    QDBusConnection::disconnectFromBus("alerts");
    disk.SaveUnwritten(app, first.out);
    if (HasFatalFailure())
        return;

    // The main thread stopped as if stuck in a system call; the others run on.
    const pid_t pid = app.quenby.Pid();
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0)
        GTEST_SKIP() << "this system lets no test trace its child (" << std::strerror(errno) << ")";
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, __WALL), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    const ScriptAnswer unanswered = app.Script({"app", "get", "hiresRenderingMode"}, std::chrono::seconds(2));
    EXPECT_NE(unanswered.status, 0) << "the main thread answers no script";

    const std::optional<int> ended = app.End(SIGTERM, std::chrono::seconds(40));
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended) << "\n" << app.quenby.Err();
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM) << app.quenby.Err();
    EXPECT_TRUE(ImageHoldsName(disk.image, disk.saved)) << "the save reached the image file";
    EXPECT_NE(fs::status(disk.volume).permissions() & fs::perms::all, fs::perms::none) << "the folder is unlocked";
    // The emergency end says what it does before it does it, and nothing follows: a Qt
    // warning would be the watch's thread touching an object of the main thread.
    const std::string& errors = app.quenby.Err();
    const std::string emergency =
        "quenby: signal 15 came while the program could not end in order: its disks are written back and it ends\n";
    const size_t said = errors.find(emergency);
    ASSERT_NE(said, std::string::npos) << "the main thread's end came\n" << errors;
    EXPECT_EQ(errors.substr(said), emergency);
    EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << errors;
}

// A host without sound output (no sound card, no sound server) and SDL's default drivers, as
// the window runs for a user there: DOS writes a file over and over at maximum speed, each
// turn of the drive's motor starting its sounds, and every script call is answered at once,
// the screen goes on changing, a freeze answers, a signal ends the application in order,
// and standard error holds none of the sound library's complaints.
TEST(QuenbyFilesNamedFromOutsideSlow, AHostWithoutSoundOutputLeavesTheApplicationAnsweringAtMaximumSpeed)
{
    QUENBY_REQUIRE_DBUS();
    QUENBY_REQUIRE_XVFB();
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(dos, "disks/dos33-system-master.dsk");
    ChildProcess server;
    const std::optional<std::string> display = StartXServer(server);
    ASSERT_TRUE(display) << server.Err();
    RealQuenby app;
    app.display = *display;
    app.audioDriver.clear();
    InstallMachine(app.home, rom);
    const fs::path boot = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "boot.dsk");
    const fs::path data = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "data.dsk");
    ASSERT_TRUE(app.Start({boot.string(), data.string()})) << app.quenby.Err();
    ASSERT_EQ(app.Script({"front", "set", "speed", "code:Spe3"}).status, 0);
    const ScriptAnswer booted = app.Script({"front", "waitForText", "\\n]"}, std::chrono::seconds(120));
    ASSERT_EQ(booted.status, 0) << DescribeAnswer(booted) << "\n" << app.Script({"front", "get", "textScreen"}).out;
    ASSERT_EQ(app.Script({"front", "set", "speed", "code:Spe1"}).status, 0);
    for (const char* line : {"NEW", "5 HOME",
                             "10 D$ = CHR$ (4): PRINT D$\"OPEN F,D2\": PRINT D$\"WRITE F\": PRINT I: PRINT D$\"CLOSE "
                             "F\": I = I + 1: VTAB 10: PRINT I: GOTO 10",
                             "RUN"})
        ASSERT_EQ(app.Script({"app", "typeLine", line, "TargetMachine=front"}).status, 0);
    // The counter's row (VTAB 10) as the script reads the screen.
    const auto counter = [&](const ScriptAnswer& screen) {
        std::vector<std::string> rows;
        std::string row;
        for (const char c : screen.out + "\n") {
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            } else {
                row += c;
            }
        }
        return rows.size() > 9 ? rows[9].substr(0, rows[9].find_last_not_of(' ') + 1) : std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string count;
    while (std::chrono::steady_clock::now() < deadline && (count.empty() || std::stoi(count) < 3)) {
        count = counter(app.Script({"front", "get", "textScreen"}));
        if (count.find_first_not_of("0123456789") != std::string::npos)
            count.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(count.empty()) << "DOS does not write the file\n" << app.Script({"front", "get", "textScreen"}).out;
    ASSERT_EQ(app.Script({"front", "set", "speed", "code:Spe3"}).status, 0);

    // What a script call takes under a sanitizer build; the fault held them for ever.
    constexpr auto kAnswered = std::chrono::seconds(3);
    std::vector<std::string> seen;
    for (int look = 0; look < 8; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const ScriptAnswer screen = app.Script({"front", "get", "textScreen"}, std::chrono::seconds(20));
        ASSERT_EQ(screen.status, 0) << DescribeAnswer(screen);
        EXPECT_LT(screen.took, kAnswered) << "look " << look;
        seen.push_back(counter(screen));
    }
    EXPECT_NE(seen.front(), seen.back()) << "the screen stood still at " << seen.back();
    const ScriptAnswer frozen = app.Script({"front", "freeze"}, std::chrono::seconds(20));
    EXPECT_EQ(frozen.status, 0) << DescribeAnswer(frozen);
    EXPECT_LT(frozen.took, kAnswered);
    EXPECT_EQ(app.Script({"front", "unfreeze"}).status, 0);

    const std::optional<int> ended = app.End(SIGTERM, std::chrono::seconds(30));
    ASSERT_TRUE(ended && WIFEXITED(*ended)) << DescribeWaitStatus(ended);
    EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);
    const std::string& errors = app.quenby.Err();
    EXPECT_EQ(errors.find("ALSA lib"), std::string::npos) << errors.substr(0, 2000);
}

#undef QUENBY_REQUIRE_DBUS
#undef QUENBY_REQUIRE_XVFB
