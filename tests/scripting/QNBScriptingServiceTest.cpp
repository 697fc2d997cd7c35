// Scripting over D-Bus, end to end: the application's service on a private session bus of
// the test's own, driven by the quenby-script client as a separate process. Nothing here
// reaches a user's bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>

#include "app/cassette/QNBTapeDrive.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/media/QNBMapDOSTypesController.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/scripting/QNBDeviceAS.h"
#include "app/scripting/QNBScriptingService.h"
#include "app/scripting/QNBScriptingTerms.h"
#include "app/shell/QNBDocumentController.h"
#include "cards/AIICardType.h"
#include "platform/AppIdentity.h"
#include "core/AIIComputer.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingHostServices.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/DisketteTracks.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/FakeComputer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LocalServer.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ScreenText.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

// Texts in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
using quenby::test::DocumentTestKit;

namespace {

struct ScriptResult {
    int status = -1;
    QString out;
    QString err;
    // Everything on stderr, Qt's own warnings included.
    QString allErr;
};

// The whole test application around the service; the client runs while the test's event
// loop serves it.
class ScriptingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        kit = std::make_unique<DocumentTestKit>();
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus->address.isEmpty()) << "the private bus did not start";
        ASSERT_TRUE(service.start(bus->connection()));
    }
    void TearDown() override
    {
        service.stop();
        bus.reset();
        kit.reset();
    }

    // Runs quenby-script; a client that hangs is killed after the limit (and the test fails).
    ScriptResult Script(const QStringList& arguments, int limitMs = 30000)
    {
        const std::unique_ptr<QProcess> client = StartScript(arguments);
        return FinishScript(*client, arguments, limitMs);
    }
    // The same in two steps: the client started, then served until it ends.
    std::unique_ptr<QProcess> StartScript(const QStringList& arguments)
    {
        auto client = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus->address);
        client->setProcessEnvironment(environment);
        client->start(QUENBY_SCRIPT_CLIENT, arguments);
        return client;
    }
    ScriptResult FinishScript(QProcess& client, const QStringList& arguments, int limitMs = 30000)
    {
        TestApplication::ProcessEventsUntil([&] { return client.state() == QProcess::NotRunning; }, limitMs);
        ScriptResult result;
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(3000);
            ADD_FAILURE() << "quenby-script " << arguments.join(' ').toStdString() << " gave no answer in time";
            return result;
        }
        result.status = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        result.out = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        // The client's own line; Qt may add warnings of its own.
        result.allErr = QString::fromUtf8(client.readAllStandardError()).trimmed();
        for (const QString& line : result.allErr.split('\n'))
            if (line.startsWith("quenby-script:"))
                result.err = line.trimmed();
        return result;
    }
    // A method call as any D-Bus tool makes it (dbus-send); its exit status, its reply and
    // its errors. Status -1 when it gave no answer in time.
    ScriptResult DBusSend(const QString& path, const QString& method, const QStringList& arguments = {})
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus->address);
        tool.setProcessEnvironment(environment);
        tool.start("dbus-send", QStringList{"--session", "--print-reply=literal",
                                            "--dest=" + QString(kApplicationIdentifier), path, method} +
                                    arguments);
        TestApplication::ProcessEventsUntil([&] { return tool.state() == QProcess::NotRunning; }, 10000);
        ScriptResult result;
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(3000);
            return result;
        }
        result.status = tool.exitCode();
        result.out = QString::fromUtf8(tool.readAllStandardOutput());
        result.err = result.allErr = QString::fromUtf8(tool.readAllStandardError()).trimmed();
        return result;
    }
    // The introspection data of an object path, asked as any D-Bus tool asks it.
    QString Introspect(const QString& path)
    {
        const ScriptResult reply = DBusSend(path, "org.freedesktop.DBus.Introspectable.Introspect");
        EXPECT_EQ(reply.status, 0) << path.toStdString() << ": " << reply.err.toStdString();
        return reply.status == 0 ? reply.out : QString();
    }
    // The output of a command that must succeed.
    QString Ok(const QStringList& arguments, int limitMs = 30000)
    {
        const ScriptResult result = Script(arguments, limitMs);
        EXPECT_EQ(result.status, 0) << arguments.join(' ').toStdString() << ": " << result.err.toStdString();
        return result.out;
    }
    static QString ErrorLine(const char* number, const char* key)
    {
        return QString("quenby-script: error %1: %2").arg(number, QString::fromStdString(LocalizedText(key)));
    }

    // A machine of the user's default configuration (a II Plus on the fixture ROM),
    // opened as the application opens new machines.
    std::shared_ptr<QNBDocument> OpenMachine()
    {
        std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
        if (document)
            DocumentTestKit::WaitUntilSwitchedOn(*document);
        return document;
    }

    // A machine of that configuration on a fake computer, opened as the application opens
    // new machines.
    std::shared_ptr<QNBDocument> OpenFakeMachine(const QNBConfiguration& configuration)
    {
        QNBDocumentController::shared().setDocumentMaker([this, configuration] {
            std::shared_ptr<QNBDocument> made = kit->NewFakeDocument();
            made->setConfiguration(std::make_unique<QNBConfiguration>(configuration));
            return made;
        });
        std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
        QNBDocumentController::shared().setDocumentMaker(nullptr);
        return document;
    }

    static void InstallIIPlusWithDiskII(const fs::path& rom)
    {
        DocumentTestKit::InstallUserIIPlus(rom, [](QNBConfiguration& plus) {
            const QNBConfiguration defaults(1);
            plus.SetSlotContents(6, defaults.GetSlotContents(6));
            plus.SetSlotDevice(6, 0, defaults.SlotDevice(6, 0));
            plus.SetSlotDevice(6, 1, defaults.SlotDevice(6, 1));
        });
    }

    // Quenby started a second time with these files (in that folder) while this test is the
    // running one; its exit status, or -1 when it did not end in time (it runs as a
    // Quenby of its own).
    int SecondStart(const QStringList& files, const fs::path& folder = {}, int limitMs = 20000)
    {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus->address);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!folder.empty())
            second.setWorkingDirectory(QString::fromStdString(folder.string()));
        second.start(QUENBY_APPLICATION, files);
        TestApplication::ProcessEventsUntil([&] { return second.state() == QProcess::NotRunning; }, limitMs);
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(5000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<DocumentTestKit> kit;
    QNBScriptingService service;
};

// The same with a real machine on the fixture ROM.
class ScriptingSlow : public ScriptingTest {};

// The text row (0 ... 23) of the last line that starts with the prompt.
int CursorRow(const std::vector<std::string>& lines)
{
    for (int row = int(lines.size()) - 1; row >= 0; --row)
        if (lines[size_t(row)].rfind("]", 0) == 0)
            return row;
    return -1;
}

} // namespace

TEST_F(ScriptingTest, WithoutAMachineTheErrorTableHolds)
{
    // No document at all: typing has no machine, and objects that are not there are no objects.
    EXPECT_EQ(Script({"app", "typeText", "HELLO"}).err, ErrorLine("-10000", "ASTypeWrongMachineArgumentErr"));
    const ScriptResult unknownDocument = Script({"document/99", "get", "speed"});
    EXPECT_EQ(unknownDocument.status, 1);
    EXPECT_TRUE(unknownDocument.err.startsWith("quenby-script: error -1728")) << unknownDocument.err.toStdString();
    EXPECT_EQ(Script({"front", "get", "speed"}).err, "quenby-script: error -1728: there is no machine document.");
    EXPECT_EQ(Script({"app", "noSuchCommand"}).status, 1);
    EXPECT_EQ(Ok({"app", "get", "hiresRenderingMode"}), "HRNT");
}

TEST_F(ScriptingTest, TheServiceAnswersIntrospectionAndTheHelpNamesEveryCommand)
{
    QNBDocumentController::shared().setDocumentMaker([this] { return kit->NewFakeDocument(); });
    std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));
    const QString machine = service.pathOf(document);

    const ScriptResult help = Script({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("usage: quenby-script")) << help.out.toStdString();
    // Each command's line shows the arguments it cannot do without as such.
    const struct {
        const char* command;
        const char* needs;
    } required[] = {{"insert", "TargetDevice=OBJECT"},      {"insertBlank", "TargetDevice=OBJECT"},
                    {"insertURL", "TargetDevice=OBJECT"},   {"playTape", "TargetRecorder=OBJECT"},
                    {"recordTape", "TargetRecorder=OBJECT"}, {"dumpMemory", "DestinationFile=PATH"}};
    for (const auto& [command, needs] : required) {
        const QRegularExpressionMatch line =
            QRegularExpression(QString("^  %1 .*$").arg(command), QRegularExpression::MultilineOption).match(help.out);
        ASSERT_TRUE(line.hasMatch()) << command;
        EXPECT_TRUE(line.captured().contains(QString(" ") + needs) && !line.captured().contains(QString("[") + needs))
            << line.captured().toStdString();
    }
    EXPECT_TRUE(help.out.contains("ASInsertWrongDriveArgumentErr"));
    EXPECT_TRUE(help.out.contains(R"(typeText TEXT [TargetMachine=OBJECT]            type a text ("\n" is Return))"))
        << help.out.toStdString();
    // Without its drive an insert says which argument it lacks.
    const ScriptResult noDrive = Script({"app", "insert", "/disks/a.dsk"});
    EXPECT_EQ(noDrive.err, ErrorLine("-10000", "ASInsertWrongDriveArgumentErr"));
    EXPECT_TRUE(noDrive.err.contains("TargetDevice")) << noDrive.err.toStdString();

    // Each object lists its commands and properties and the objects below it.
    const QString root = QNBScriptingService::RootPath();
    const QString number = machine.section('/', -1);
    const struct {
        QString path;
        QStringList children;
        QStringList properties;
    } objects[] = {
        {root, {"document"}, {"hiresRenderingMode", "documents"}},
        {root + "/document", {number}, {}},
        {machine, {"screen", "device"}, {"speed", "speakerVolume"}},
        {machine + "/screen", {}, {"contents"}},
        {machine + "/device", {"S6D1", "S6D2"}, {}},
        {machine + "/device/S6D1", {}, {"diskImage"}},
    };
    const QRegularExpression method(R"re(<method name="(\w+)")re");
    QStringList methods;
    for (const auto& object : objects) {
        const QString xml = Introspect(object.path);
        EXPECT_TRUE(xml.contains("<interface name=\"org.freedesktop.DBus.Introspectable\">")) << xml.toStdString();
        for (const QString& child : object.children)
            EXPECT_TRUE(xml.contains("<node name=\"" + child + "\"/>"))
                << object.path.toStdString() << "\n" << xml.toStdString();
        for (const QString& property : object.properties)
            EXPECT_TRUE(xml.contains("<property name=\"" + property + "\"")) << object.path.toStdString();
        // Ours, not the standard interfaces' (Properties, Introspectable, Peer).
        const QString ours =
            xml.section("<interface name=\"" + QString(kApplicationIdentifier), 1).section("</interface>", 0, 0);
        for (auto found = method.globalMatch(ours); found.hasNext();)
            methods << found.next().captured(1);
    }
    EXPECT_TRUE(Introspect(machine).contains(R"(<property name="speakerVolume" type="d" access="readwrite"/>)"));
    EXPECT_TRUE(Introspect(machine).contains(R"(<property name="textScreen" type="s" access="read"/>)"));
    // Every command the service knows is in the client's help.
    for (const char* expected :
         {"insert", "typeText", "make", "reset", "dumpMemory", "waitForScreen", "writeScreen", "eject"})
        EXPECT_TRUE(methods.contains(expected)) << expected;
    for (const QString& name : methods)
        EXPECT_TRUE(help.out.contains(QRegularExpression("\\b" + name + "\\b"))) << name.toStdString();
}

TEST_F(ScriptingTest, ValuesGoAsTheirKindAndErrorsComeWithoutQtsWarnings)
{
    QNBDocumentController::shared().setDocumentMaker([this] { return kit->NewFakeDocument(); });
    std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));

    // A bare number with a point is a real; prefixed or whole, as before.
    for (const auto& [given, read] : {std::pair{"0.5", "0.5"}, {"real:0.25", "0.25"}, {"1", "1"}, {".75", "0.75"}}) {
        const ScriptResult set = Script({"front", "set", "speakerVolume", given});
        EXPECT_EQ(set.status, 0) << given << ": " << set.err.toStdString();
        EXPECT_EQ(Ok({"front", "get", "speakerVolume"}), read) << given;
    }

    // Failures say what failed, and only that, always with a text.
    const struct {
        QStringList arguments;
        const char* error;
    } failures[] = {
        {{"front", "set", "speakerVolume", "loud"}, "quenby-script: error -1700: "},
        {{"front", "set", "speed", "code:Spe9"}, "quenby-script: error -10023: "},
        {{"front", "get", "noSuchProperty"}, "quenby-script: error org.freedesktop.DBus.Error.UnknownProperty"},
        {{"front", "set", "textScreen", "x"}, "quenby-script: error org.freedesktop.DBus.Error.PropertyReadOnly"},
        {{"document/99", "reset"}, "quenby-script: error -1728"},
        {{"front", "noSuchCommand"}, "quenby-script: error nl.fernhill.kx.quenby.Error.UnknownCommand"},
        {{"app", "typeText", "HI", "TargetMachine=document/99"}, "quenby-script: error -1728"},
    };
    const QRegularExpression withText(R"(^quenby-script: error \S+: \S)");
    for (const auto& failure : failures) {
        const ScriptResult result = Script(failure.arguments);
        EXPECT_EQ(result.status, 1) << failure.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.startsWith(failure.error)) << result.err.toStdString();
        EXPECT_TRUE(withText.match(result.err).hasMatch()) << result.err.toStdString();
        EXPECT_EQ(result.allErr, result.err) << failure.arguments.join(' ').toStdString();
    }

    // A time-out is any positive number of seconds, and it is kept.
    EXPECT_EQ(Script({"--timeout", "0.5", "front", "get", "computerType"}).status, 0);
    const ScriptResult halfASecond = Script({"--timeout", "0.5", "front", "waitForText", "NEVER SHOWN"});
    EXPECT_EQ(halfASecond.status, 1);
    EXPECT_TRUE(halfASecond.err.endsWith("within 0.5 s.")) << halfASecond.err.toStdString();
    for (const char* refused : {"0", "-1", "soon", "inf", "nan"})
        EXPECT_EQ(Script({"--timeout", refused, "front", "get", "computerType"}).status, 2) << refused;
    // Qt's warnings came now and then, as the client ended: give them the chance.
    for (int run = 0; run < 20; ++run) {
        const ScriptResult result = Script({"front", "set", "speed", "code:Spe9"});
        ASSERT_EQ(result.allErr, result.err) << "run " << run;
    }
}

TEST_F(ScriptingTest, AScriptHearsWhyATapeCannotPlayOrRecordAndThatARecordingFailed)
{
    using quenby::test::DiskFaults;
    using quenby::test::FailingDisk;
    QNBDocumentController::shared().setDocumentMaker([this] { return kit->NewFakeDocument(); });
    std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBTapeDrive* deck = document->tapeDrive();
    ASSERT_TRUE(deck);
    const QString recorder = "front/device/cassette_recorder";
    const QString failed = "quenby-script: error -10000: ";
    const fs::path folder = quenby::test::TestTempDir() / "tapes";
    fs::create_directories(folder);

    // A recording that cannot start names its tape and the reason, in the words of the
    // window's alert.
    const struct {
        const char* name;
        fs::path path;
        DiskFaults faults;
        int error;
    } refused[] = {
        {"a folder that is not there", folder / "missing" / "tape.cass", {}, ENOENT},
        {"no room for one more file", folder / "full.cass", {.createError = ENOSPC}, ENOSPC},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        FailingDisk disk(c.faults);
        const ScriptResult result =
            Script({"app", "recordTape", QString::fromStdString(c.path.string()), "TargetRecorder=" + recorder});
        EXPECT_EQ(result.err, failed + QString::fromStdString(Format(LocalizedFormat("QNBTapeErrRecord"),
                                                                     c.path.string(), LocalizedFileErrorText(c.error))));
        EXPECT_TRUE(result.err.contains(QString::fromStdString(c.path.string())) &&
                    result.err.contains(QString::fromStdString(LocalizedFileErrorText(c.error))))
            << result.err.toStdString();
        EXPECT_FALSE(deck->IsTapeLoaded());
    }
    // So does a tape that cannot be played.
    const fs::path noTape = folder / "no tape.aif";
    std::ofstream(noTape) << "not a sound";
    const ScriptResult unplayable =
        Script({"app", "playTape", QString::fromStdString(noTape.string()), "TargetRecorder=" + recorder});
    EXPECT_EQ(unplayable.status, 1);
    EXPECT_EQ(unplayable.err,
              failed + QString::fromStdString(Format(LocalizedFormat("QNBTapeErrOpen"), noTape.string())));
    EXPECT_FALSE(deck->IsTapeLoaded());

    // A recording the host stopped (told in the window's alert) or whose end fails at the
    // eject: the eject takes the tape out and fails with the window's words, and tapeFile
    // names no tape that was removed.
    const struct {
        const char* name;
        DiskFaults faults;
        bool overOld;
        bool failsAtEject;
        int error;
    } stopped[] = {
        {"full at once, a new tape", {.spaceLeft = 0}, false, false, ENOSPC},
        {"failing part way, over an old tape", {.failingFrom = 30000}, true, false, EIO},
        {"a rename that fails at the eject, over an old tape", {.renameError = EIO}, true, true, EIO},
    };
    const std::vector<uint8_t> samples(40000, 0x11);
    int number = 0;
    for (const auto& c : stopped) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / ("stopped" + std::to_string(number++) + ".cass");
        if (c.overOld)
            std::ofstream(path) << "old";
        const QString tape = QString::fromStdString(path.string());
        FailingDisk disk(c.faults);
        // Recorded over an old tape, as only the window's panel does.
        ASSERT_TRUE(deck->RecordCassetteFile(path.string()));
        quenby::test::FakeComputer& machine = DocumentTestKit::Fake(*document);
        ASSERT_TRUE(machine.cassetteOut);
        for (int block = 0; block < 2; ++block)
            machine.cassetteOut->PlaySamples8(unsigned(samples.size()), samples.data());
        if (!c.failsAtEject) {
            ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return deck->IsStopped(); }));
        }
        EXPECT_EQ(Ok({recorder, "get", "tapeFile"}), c.overOld ? tape : QString());
        const ScriptResult eject = Script({recorder, "eject"});
        EXPECT_EQ(eject.status, 1);
        EXPECT_EQ(eject.err, failed + QString::fromStdString(QNBTapeDrive::IncompleteText(
                                          {path.string(), c.error, c.overOld})));
        EXPECT_FALSE(deck->IsTapeLoaded());
        EXPECT_EQ(Ok({recorder, "get", "tapeFile"}), "");
        EXPECT_EQ(fs::exists(path), c.overOld);
    }
    // An empty deck ejects without a word.
    const ScriptResult empty = Script({recorder, "eject"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "");
}

// A script's eject of a hard disk whose changes cannot be saved is the window's: the disk
// stays in its drive and the script hears what failed and why; once the host takes the
// changes, the eject writes them and goes through.
TEST_F(ScriptingTest, AHardDiskWhoseChangesCannotBeSavedStaysInAndTheScriptHearsWhy)
{
    using quenby::test::DiskFaults;
    using quenby::test::FailingDisk;
    std::shared_ptr<QNBDocument> document = OpenFakeMachine(quenby::test::MachineWithDrives({}, {7}));
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));
    auto* hardDisk = dynamic_cast<QNBHardDisk*>(document->configuration()->SlotDevice(7, 0).GetImplementer());
    ASSERT_TRUE(hardDisk);
    const fs::path folder = quenby::test::TestTempDir() / "SCRIPTED";
    fs::create_directories(folder);
    const fs::path file = folder / "B1.BIN";
    quenby::test::WriteAll(file, std::vector<uint8_t>(100, 'o'));
    ASSERT_TRUE(document->mountMacFolderAsProDos(folder.string(), 7, 0, false));
    quenby::test::HoldAWrite(*hardDisk, 'n');
    {
        FailingDisk disk({.spaceLeft = 0});
        const ScriptResult eject = Script({"front/device/S7D1", "eject"});
        EXPECT_EQ(eject.status, 1);
        EXPECT_EQ(eject.err, "quenby-script: error -10000: " +
                                 QString::fromStdString(QNBHardDisk::FailureText({file.string(), ENOSPC})));
        EXPECT_TRUE(hardDisk->HasVolume());
    }
    EXPECT_EQ(quenby::test::ReadAll(file), std::vector<uint8_t>(100, 'o'));
    Ok({"front/device/S7D1", "eject"});
    EXPECT_FALSE(hardDisk->HasVolume());
    EXPECT_EQ(quenby::test::ReadAll(file), std::vector<uint8_t>(100, 'n'));
}

// An empty paper never replaces a printout: a tear-off that is to save nothing fails with
// why and leaves the file alone. One the host refuses fails with the words of the window's
// Save As PDF… and keeps the paper.
TEST_F(ScriptingTest, ATearOffThatCannotSaveFailsWithTheWindowsWordsAndLeavesTheFile)
{
    QNBConfiguration configuration = quenby::test::MachineWithDrives({});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    configuration.SlotDevice(1, 0).SetDeviceType(QNBDeviceEpsonFX80);
    std::shared_ptr<QNBDocument> document = OpenFakeMachine(configuration);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));
    auto* printer = dynamic_cast<QNBMatrixPrinter*>(document->configuration()->SlotDevice(1, 0).GetImplementer());
    ASSERT_TRUE(printer);
    const auto print = [printer](const std::string& bytes) {
        for (char byte : bytes)
            printer->PrintChar(uint8_t(byte));
    };
    const fs::path file = quenby::test::TestTempDir() / "printout.pdf";
    const QString saveAs = "SavePrintAs=" + QString::fromStdString(file.string());

    print("HELLO\r\n");
    Ok({"front/device/S1", "tearOff", saveAs});
    const std::vector<uint8_t> printout = quenby::test::ReadAll(file);
    ASSERT_EQ(std::string(printout.begin(), printout.begin() + 5), "%PDF-");
    EXPECT_FALSE(printer->HasPrint());

    for (const char* fed : {"", "\n\n\f"}) {
        print(fed);
        const ScriptResult again = Script({"front/device/S1", "tearOff", saveAs});
        EXPECT_EQ(again.status, 1) << fed;
        EXPECT_EQ(again.err, ErrorLine("-10000", "PrintOutputNothingToSave")) << fed;
        EXPECT_EQ(quenby::test::ReadAll(file), printout) << fed;
    }

    print("KEPT\r\n");
    {
        quenby::test::FailingDisk disk({.createError = EPERM});
        const ScriptResult refused = Script({"front/device/S1", "tearOff", saveAs});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "quenby-script: error -10000: " +
                                   QString::fromStdString(Format(LocalizedFormat("PrintOutputSaveFailed"),
                                                                 file.string(), LocalizedFileErrorText(EPERM))));
    }
    EXPECT_TRUE(printer->HasPrint());
    EXPECT_EQ(quenby::test::ReadAll(file), printout);
}

// A command that meets an alert or a question is answered at once, with the alert's words
// as its error: nobody is asked on the script's behalf. An alert that only tells still
// shows for the person, over the machine's window, once the script has its answer. A
// question is refused: the machine goes on as it was, and the person, asked the same,
// reads the words the script had.
TEST_F(ScriptingTest, ACommandThatMeetsAnAlertOrAQuestionIsAnsweredAtOnceWithItsWords)
{
    CountingMachineLock lock; // outlives the machines' drives
    QNBDocumentController& controller = QNBDocumentController::shared();
    const std::string rom = "/nowhere/apple2e.rom";
    // The machines built from now on: none (the ROM image cannot be read), or one whose
    // threads the system refuses as it switches on.
    const auto building = [calls = kit->log](std::optional<KXException> refused, std::optional<KXException> threads) {
        return [calls, refused, threads](const QNBConfiguration& configuration, int,
                                         const std::vector<std::string>&) -> std::unique_ptr<AIIComputer> {
            if (refused)
                throw *refused;
            auto computer = std::make_unique<quenby::test::FakeComputer>(calls, configuration.GetComputerType());
            computer->switchOnFails = threads;
            return computer;
        };
    };
    const fs::path dosFolder = quenby::test::TestTempDir() / "DOS FOLDER";
    fs::create_directories(dosFolder);
    const KXException unreadableROM("AIIComputer", 1, rom.c_str());
    const KXException noThread("pthread", EAGAIN, std::system_category().message(EAGAIN).c_str());
    const struct {
        const char* what;
        const char* command;
        std::function<void(QNBDocument&)> arrange;
        bool asks;
        std::optional<std::string> words;
    } cases[] = {
        {"a restart whose ROM image cannot be read", "restart",
         [&](QNBDocument& machine) { machine.setComputerFactory(building(unreadableROM, std::nullopt)); }, false,
         Format(LocalizedFormat("AIIComputer01"), rom)},
        {"a restart without a thread to be had", "restart",
         [&](QNBDocument& machine) { machine.setComputerFactory(building(std::nullopt, noThread)); }, false,
         LocalizedTextForException(noThread)},
        {"a reset without a thread to be had", "reset",
         [&](QNBDocument& machine) { DocumentTestKit::Fake(machine).Keyboard().resetFails = noThread; }, false,
         LocalizedTextForException(noThread)},
        {"a machine made that cannot start", "make",
         [&](QNBDocument&) {
             controller.setDocumentMaker([this, build = building(unreadableROM, std::nullopt)] {
                 std::shared_ptr<QNBDocument> made = kit->NewFakeDocument();
                 made->setComputerFactory(build);
                 return made;
             });
         },
         false, Format(LocalizedFormat("AIIComputer01"), rom)},
        {"a machine made whose threads the system refuses", "make",
         [&](QNBDocument&) {
             controller.setDocumentMaker([this, build = building(std::nullopt, noThread)] {
                 std::shared_ptr<QNBDocument> made = kit->NewFakeDocument();
                 made->setComputerFactory(build);
                 return made;
             });
         },
         false, LocalizedTextForException(noThread)},
        {"a restart that puts back a DOS 3.3 folder with a file whose type is not confirmed", "restart",
         [&](QNBDocument& machine) {
             ASSERT_TRUE(machine.mountMacFolderAsDOS(dosFolder.string(), 6, 1, false));
             std::ofstream(dosFolder / "ADDED") << "HELLO\n";
         },
         false, Format(LocalizedFormat("FolderHasUnconfirmedDOSTypes"), dosFolder.string())},
        {"a restart with a diskette whose changes the host refuses", "restart",
         [&](QNBDocument& machine) {
             QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(machine, lock);
             std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(
                 lock, machine.shared_from_this(), quenby::test::MakeSizedFile("refused.dsk", 143360).string());
             quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0xA5));
             drive->InsertDiskette(diskette, true);
         },
         true, std::nullopt},
    };
    const auto switchOns = [this] {
        const std::vector<std::string> calls = kit->log->Calls();
        return std::count(calls.begin(), calls.end(), "SwitchOn");
    };
    const QString failed = "quenby-script: error -10000: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<QNBDocument> machine = OpenFakeMachine(quenby::test::MachineWithDrives({6}));
        ASSERT_TRUE(machine && DocumentTestKit::WaitUntilSwitchedOn(*machine));
        c.arrange(*machine);
        kit->alerts.Clear();
        const auto before = switchOns();
        const QStringList arguments = std::string_view(c.command) == "make"
                                          ? QStringList{"app", "make", "QNBDocument"}
                                          : QStringList{service.pathOf(machine).section('/', -2), c.command};
        std::vector<bool> answeredFirst;
        std::optional<ScriptResult> result;
        // A window that waits for the person (the DOS types of a folder) holds the reply
        // too: one that comes is cancelled, and counted.
        int waitingWindows = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&waitingWindows] {
            if (auto* types = qobject_cast<QNBMapDOSTypesController*>(QApplication::activeModalWidget())) {
                ++waitingWindows;
                types->cancelButton()->click();
            }
        });
        watch.start(10);
        {
            // The host refuses every write-back meanwhile.
            quenby::test::FailingDisk disk({.spaceLeft = 0});
            const std::unique_ptr<QProcess> client = StartScript(arguments);
            const auto forget = qScopeGuard([this] { kit->alerts.whileShown = nullptr; });
            // The person reads the alert: it stays until the script has its answer.
            kit->alerts.whileShown = [&](const AlertRequest&) {
                answeredFirst.push_back(TestApplication::ProcessEventsUntil(
                    [&] { return client->state() == QProcess::NotRunning; }, 5000));
            };
            result = FinishScript(*client, arguments);
            EXPECT_EQ(result->status, 1);
            if (c.words) {
                EXPECT_EQ(result->allErr, failed + QString::fromStdString(*c.words));
            }
            if (c.asks) {
                TestApplication::ProcessEventsUntil([] { return false; }, 300);
                EXPECT_TRUE(kit->alerts.Alerts().empty()) << "the question was asked after the script's answer";
                EXPECT_EQ(switchOns(), before) << "the machine was restarted";
                // Asked the same, the person reads the script's words.
                kit->alerts.chooseFirstButton = false;
                machine->OnRestart();
                kit->alerts.chooseFirstButton = true;
            }
            ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit->alerts.Alerts().empty(); }));
        }
        EXPECT_EQ(waitingWindows, 0);
        const std::vector<RecordingAlertPresenter::Shown> shown = kit->alerts.Alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_FALSE(shown[0].request.title);
        EXPECT_EQ(result->allErr, failed + QString::fromStdString(shown[0].request.text.value_or("")));
        if (!c.asks) {
            EXPECT_EQ(answeredFirst, std::vector<bool>{true}) << "the alert held the script's answer";
        }
        if (std::string_view(c.command) == "make") {
            // A machine made that cannot start leaves no window behind: its alert stands
            // alone.
            EXPECT_EQ(controller.documents().size(), 1u);
            EXPECT_EQ(controller.documents().front().get(), machine.get());
            EXPECT_FALSE(shown[0].request.window);
        } else if (!c.asks) {
            EXPECT_EQ(shown[0].request.window, machine->mainWindow());
        }
        controller.setDocumentMaker(nullptr);
        controller.closeAllDocuments();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A machine left switched off (its restart could not start it) does nothing a script asks
// of it but its restart: every other command to it or to its devices, and every setting of
// the running machine, fails at once with words that say so and leaves no file behind,
// while its properties read as those of no machine. Its restart is Machine > Restart: it
// fails with the alert's words while the cause is there, and starts the machine once the
// cause is gone.
TEST_F(ScriptingTest, ASwitchedOffMachineTakesNoCommandButItsRestart)
{
    QNBConfiguration configuration = quenby::test::MachineWithDrives({6}, {7});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    configuration.SlotDevice(1, 0).SetDeviceType(QNBDeviceEpsonFX80);
    configuration.SlotDevice(1, 0).SetOptions(std::make_shared<const QNBDeviceOptions>(EpsonFX80DefaultOptions()));
    configuration.FixedDevice(0).SetDeviceType(QNBDeviceCassette);
    std::shared_ptr<QNBDocument> document = OpenFakeMachine(configuration);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));
    ASSERT_TRUE(document->tapeDrive());
    const std::string rom = "/nowhere/apple2e.rom";
    const KXException unreadableROM("AIIComputer", 1, rom.c_str());
    document->setComputerFactory([unreadableROM](const QNBConfiguration&, int,
                                                 const std::vector<std::string>&) -> std::unique_ptr<AIIComputer> {
        throw unreadableROM;
    });
    document->OnRestart();
    ASSERT_FALSE(document->computer());
    kit->alerts.Clear();

    const fs::path folder = quenby::test::TestTempDir() / "switched-off";
    fs::create_directories(folder);
    const auto in = [&folder](const char* name) { return QString::fromStdString((folder / name).string()); };
    const QString image = QString::fromStdString(quenby::test::MakeSizedFile("off.dsk", 143360).string());
    QImage black(560, 384, QImage::Format_RGBA8888);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(in("reference.png")));
    std::ofstream(folder / "tape.aif") << "not a tape";
    const QString machine = service.pathOf(document).section('/', -2);
    const QString drive = machine + "/device/S6D1";
    const QString hardDisk = machine + "/device/S7D1";
    const QString printer = machine + "/device/S1";
    const QString recorder = machine + "/device/cassette_recorder";
    const QStringList commands[] = {
        {machine, "reset"},
        {machine, "freeze"},
        {machine, "unfreeze"},
        {machine, "dumpMemory", "DestinationFile=" + in("memory.bin"), "StartAddress=0", "Length=16"},
        {machine, "waitForScreen", "CompareFile=" + in("reference.png")},
        {"app", "typeText", "HELLO", "TargetMachine=" + machine},
        {"app", "typeLine", "HELLO", "TargetMachine=" + machine},
        {"app", "typeCtrl", "G", "TargetMachine=" + machine},
        {"app", "typeKey", "code:SK01", "TargetMachine=" + machine},
        {"app", "typeOpenApple", "A", "TargetMachine=" + machine},
        {"app", "typeClosedApple", "A", "TargetMachine=" + machine},
        {"app", "insert", image, "TargetDevice=" + drive},
        {"app", "insert", image, "TargetDevice=" + hardDisk},
        {"app", "insertBlank", in("blank.dsk"), "TargetDevice=" + drive},
        {"app", "insertBlank", in("blank.2mg"), "TargetDevice=" + hardDisk},
        {"app", "insertURL", "http://127.0.0.1:9/disk.dsk", "TargetDevice=" + drive},
        {"app", "playTape", in("tape.aif"), "TargetRecorder=" + recorder},
        {"app", "recordTape", in("new.cass"), "TargetRecorder=" + recorder},
        {drive, "eject"},
        {hardDisk, "eject"},
        {recorder, "eject"},
        {printer, "formFeed"},
        {printer, "lineFeed"},
        {printer, "tearOff"},
        {printer, "tearOff", "SavePrintAs=" + in("paper.pdf")},
        {machine + "/screen", "samePicture", "CompareFile=" + in("reference.png")},
        {machine + "/screen", "writeScreen", "DestinationFile=" + in("shot.png")},
        {machine, "set", "speed", "Spe2"},
        {machine, "set", "charSet", "CSt2"},
        {machine, "set", "monochromeScreen", "true"},
        {machine, "set", "softCapsLock", "true"},
        {machine, "set", "scanlines", "true"},
        {machine, "set", "secondaryVideo", "false"},
        {machine, "set", "tint", "reals:0,1,0"},
        {machine, "set", "speakerVolume", "0.5"},
        {machine, "set", "keyboardDelay", "1"},
        {printer, "set", "online", "false"},
        {printer, "set", "autoLF", "true"},
        {printer, "set", "paperLength", "12"},
    };
    const QString switchedOff = "quenby-script: error -10000: " +
                                QString::fromStdString(Format(LocalizedFormat("ASMachineSwitchedOffErr"),
                                                              document->displayName()));
    for (const QStringList& command : commands) {
        const ScriptResult result = Script(QStringList{"--timeout", "5"} + command);
        EXPECT_EQ(result.status, 1) << command.join(' ').toStdString();
        EXPECT_EQ(result.err, switchedOff) << command.join(' ').toStdString();
    }
    for (const char* made : {"memory.bin", "blank.dsk", "blank.2mg", "new.cass", "paper.pdf", "shot.png"})
        EXPECT_FALSE(fs::exists(folder / made)) << made;
    EXPECT_FALSE(document->computer());
    // What it reads is what no machine reads.
    EXPECT_EQ(Ok({machine, "get", "speed"}), "Spe1");
    EXPECT_EQ(Ok({machine, "get", "textScreen"}), "");
    EXPECT_EQ(Ok({drive, "get", "diskImage"}), "");
    EXPECT_EQ(Ok({drive, "get", "active"}), "false");

    // Its restart, while the ROM image cannot be read, says so as the window's alert does.
    const ScriptResult stillOff = Script({machine, "restart"});
    EXPECT_EQ(stillOff.status, 1);
    EXPECT_EQ(stillOff.allErr, "quenby-script: error -10000: " +
                                   QString::fromStdString(Format(LocalizedFormat("AIIComputer01"), rom)));
    EXPECT_FALSE(document->computer());
    // The cause gone, the restart starts it, and it takes commands again.
    document->setComputerFactory([calls = kit->log](const QNBConfiguration& made, int, const std::vector<std::string>&) {
        return std::make_unique<quenby::test::FakeComputer>(calls, made.GetComputerType());
    });
    kit->log->Clear();
    const ScriptResult started = Script({machine, "restart"});
    EXPECT_EQ(started.status, 0) << started.err.toStdString();
    ASSERT_TRUE(document->computer());
    const std::vector<std::string> calls = kit->log->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SwitchOn"), 1);
    Ok({machine, "set", "speed", "Spe2"});
    EXPECT_EQ(document->computer()->GetSpeedMode(), 2);
    Ok({drive, "eject"});
}

TEST_F(ScriptingTest, ARefusedValueIsSaidInWordsWithTheValuesThePropertyTakes)
{
    QNBDocumentController::shared().setDocumentMaker([this] { return kit->NewFakeDocument(); });
    std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));

    const char* const speeds = "it takes 'Spe1', 'Spe2' or 'Spe3'.";
    const char* const characterSets = "it takes 'CSt1' to 'CSt9'.";
    const struct {
        QStringList arguments;
        QString error;
    } refused[] = {
        {{"front", "set", "speed", "1.5"}, QString("-10023: speed does not take \"1.5\": ") + speeds},
        {{"front", "set", "speed", "Fast"}, QString("-10023: speed does not take \"Fast\": ") + speeds},
        {{"front", "set", "speed", "code:Spe9"}, QString("-10023: speed does not take \"code:Spe9\": ") + speeds},
        {{"front", "set", "charSet", "X"}, QString("-10023: charSet does not take \"X\": ") + characterSets},
        // The code it reads for a character set it has no code for is no value to set.
        {{"front", "set", "charSet", "CStX"}, QString("-10023: charSet does not take \"CStX\": ") + characterSets},
        {{"front", "set", "monochromeScreen", "notabool"},
         "-1700: monochromeScreen does not take \"notabool\": it takes true or false."},
        {{"front", "set", "speakerVolume", "loud"}, "-1700: speakerVolume does not take \"loud\": it takes a number."},
        {{"front", "set", "tint", "green"},
         "-1700: tint does not take \"green\": it takes red, green and blue from 0 to 1 (reals:R,G,B)."},
        {{"app", "set", "hiresRenderingMode", "rgb"},
         "-1700: hiresRenderingMode does not take \"rgb\": it takes 'HRNT' or 'HRGB'."},
    };
    for (const auto& [arguments, error] : refused) {
        const ScriptResult result = Script(arguments);
        EXPECT_EQ(result.status, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(result.err, "quenby-script: error " + error);
    }
    // What it names is taken, written as it is or as a code.
    Ok({"front", "set", "speed", "Spe3"});
    EXPECT_EQ(Ok({"front", "get", "speed"}), "Spe3");
    Ok({"front", "set", "speed", "code:Spe1"});
    EXPECT_EQ(Ok({"front", "get", "speed"}), "Spe1");

    // The application's own reply is as it was: the error's number, without words of its
    // own (dbus-send repeats the name in place of the missing text).
    const ScriptResult raw = DBusSend(service.pathOf(document), "org.freedesktop.DBus.Properties.Set",
                                      {"string:", "string:speed", "variant:string:Fast"});
    EXPECT_NE(raw.status, 0);
    EXPECT_EQ(raw.err, "Error nl.fernhill.kx.quenby.Error.NotAnEnumerationMember: "
                       "nl.fernhill.kx.quenby.Error.NotAnEnumerationMember");

    // The help names them too.
    const QString help = Ok({"--help"});
    for (const char* line : {"  machine  speed                'Spe1', 'Spe2' or 'Spe3': regular, high and maximum speed\n",
                             "  machine  charSet              'CSt1' to 'CSt9': character sets 1 to 9\n",
                             "  machine  monochromeScreen     true or false\n",
                             "  app      hiresRenderingMode   'HRNT' or 'HRGB': NTSC and RGB colours\n"})
        EXPECT_TRUE(help.contains(line)) << line << help.toStdString();
}

TEST_F(ScriptingTest, TheClientKnowsWhatEverySettablePropertyTakes)
{
    QNBDocumentController::shared().setDocumentMaker([this] { return kit->NewFakeDocument(); });
    std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));

    // What the application lets scripts set, by the name quenby-script gives its owner.
    std::set<std::pair<std::string, std::string>> settable;
    const QRegularExpression readwrite(R"re(<property name="(\w+)" type="[^"]*" access="readwrite"/>)re");
    for (const auto& [object, path] :
         {std::pair{"app", QNBScriptingService::RootPath()}, {"machine", service.pathOf(document)}})
        for (auto found = readwrite.globalMatch(Introspect(path)); found.hasNext();)
            settable.insert({object, found.next().captured(1).toStdString()});
    for (int deviceType = 1; deviceType <= 7; ++deviceType)
        for (const QString& key : QNBDeviceAS::SettableKeys({"S1", 1, 0, deviceType == 3, deviceType}))
            settable.insert({"device", key.toStdString()});

    std::set<std::pair<std::string, std::string>> described;
    for (const QNBScriptingTerms::SettableProperty& property : QNBScriptingTerms::kSettableProperties) {
        described.insert({std::string(property.object), std::string(property.key)});
        EXPECT_EQ(property.kind == QNBScriptingTerms::ValueKind::Enumeration, property.values != nullptr)
            << property.key;
    }
    EXPECT_EQ(described, settable);
}

TEST_F(ScriptingTest, MakeNamesTheClassesItTakes)
{
    const QString classes = "AppleIIMachine, AppleIIPlusMachine, AppleIIeMachine and QNBDocument";
    for (const QStringList& arguments : {QStringList{"app", "make", "Toaster"}, QStringList{"app", "make"}}) {
        const ScriptResult result = Script(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "quenby-script: error -10000: No machine of that class can be made: the classes are " + classes + ".");
    }
    EXPECT_TRUE(QNBDocumentController::shared().documents().empty());

    const QString help = Ok({"--help"});
    const qsizetype make = help.indexOf("\n  make CLASS ");
    ASSERT_GE(make, 0) << help.toStdString();
    const QStringList below = help.mid(make + 1).split('\n').mid(1, 4);
    const QStringList expected = {"AppleIIMachine", "AppleIIPlusMachine", "AppleIIeMachine", "QNBDocument"};
    ASSERT_EQ(below.size(), expected.size());
    for (qsizetype n = 0; n < expected.size(); ++n)
        EXPECT_TRUE(below[n].startsWith("    " + expected[n] + " ")) << below[n].toStdString();
}

TEST_F(ScriptingTest, TheFrontmostDocumentFollowsWindowActivation)
{
    QNBDocumentController::shared().setDocumentMaker([this] { return kit->NewFakeDocument(); });
    std::shared_ptr<QNBDocument> first = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    std::shared_ptr<QNBDocument> second = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(first && second);
    const QString firstPath = service.pathOf(first).mid(QNBScriptingService::RootPath().size() + 1);
    const QString secondPath = service.pathOf(second).mid(QNBScriptingService::RootPath().size() + 1);

    for (const auto& [document, path] : {std::pair{first, firstPath}, {second, secondPath}, {first, firstPath}}) {
        document->mainWindow()->activateWindow();
        TestApplication::ProcessEventsUntil([&] { return QApplication::activeWindow() == document->mainWindow(); });
        EXPECT_EQ(Ok({"app", "get", "frontmostDocument"}), path);
    }
    // Front to back.
    EXPECT_EQ(Ok({"app", "get", "documents"}), firstPath + "\n" + secondPath);
}

TEST_F(ScriptingTest, AMachineHasItsObjectFromTheMomentItsWindowOpens)
{
    QNBDocumentController& controller = QNBDocumentController::shared();
    controller.setDocumentMaker([this] { return kit->NewFakeDocument(); });
    ASSERT_TRUE(controller.openUntitledDocumentAndDisplay(true));
    const QString listed = Ok({"app", "get", "documents"});
    ASSERT_EQ(listed, "document/1");
    // Opened as File > New Machine opens one, after the list was asked: its object is there
    // before any list names it, and so is that of one the make command adds after it.
    std::shared_ptr<QNBDocument> fromTheMenu = controller.openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(fromTheMenu);
    const ScriptResult second = Script({"document/2", "get", "computerType"});
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(Ok({"app", "make", "QNBDocument"}), "document/3");
    controller.setDocumentMaker(nullptr);
    EXPECT_EQ(service.pathOf(fromTheMenu), QNBScriptingService::RootPath() + "/document/2");
}

TEST_F(ScriptingTest, ASecondStartHandsItsFilesToTheRunningQuenbyAndEnds)
{
    QNBDocumentController& controller = QNBDocumentController::shared();
    controller.setDocumentMaker([this] { return kit->NewFakeDocument(); });
    const fs::path folder = quenby::test::TestTempDir();
    const fs::path first = folder / "first.dsk";
    const fs::path second = folder / "second.dsk";
    for (const fs::path& image : {first, second}) {
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, 143360);
    }
    const auto holds = [&controller](const fs::path& image) {
        const auto& open = controller.documents();
        return std::count_if(open.begin(), open.end(), [&image](const std::shared_ptr<QNBDocument>& document) {
            return document->hasInsertedDiskette(image.string());
        });
    };

    // No machine is open: the file gets a new one.
    EXPECT_EQ(SecondStart({QString::fromStdString(first.string())}), 0);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return holds(first) == 1; }));
    ASSERT_EQ(controller.documents().size(), 1u);
    // The image a machine holds only brings it forward; another, named relative to the
    // second start's folder, goes into that machine's free drive.
    EXPECT_EQ(SecondStart({QString::fromStdString(first.string()), "second.dsk"}, folder), 0);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return holds(second) == 1; }));
    EXPECT_EQ(holds(first), 1);
    EXPECT_EQ(controller.documents().size(), 1u);
    // Without files the running one comes forward, and no machine is added.
    EXPECT_EQ(SecondStart({}), 0);
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_EQ(controller.documents().size(), 1u);
    EXPECT_TRUE(kit->alerts.Alerts().empty());
    controller.setDocumentMaker(nullptr);
}

TEST_F(ScriptingSlow, ASecondStartWaitsForABusyQuenbyAndNeverRunsBesideIt)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    InstallIIPlusWithDiskII(rom);
    ASSERT_TRUE(UserDefaults::Standard().synchronize());
    // The first Quenby is a process of its own here, which the test can stop.
    service.stop();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus->address);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("SDL_AUDIODRIVER", "dummy");
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QUENBY_APPLICATION, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const pid_t firstPid = pid_t(first.processId());
    const auto end = qScopeGuard([&] {
        ::kill(firstPid, SIGCONT);
        first.terminate();
        if (!first.waitForFinished(30000))
            first.kill();
        first.waitForFinished(5000);
    });
    ASSERT_TRUE(TestApplication::ProcessEventsUntil(
        [&] { return Script({"--timeout", "2", "front", "get", "computerType"}, 10000).out == "CT02"; }, 120000));
    const fs::path image = quenby::test::TestTempDir() / "handed.dsk";
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 143360);

    // Quenby started again while the first cannot answer (its main thread stopped, as a
    // long layout or alert holds it).
    const auto startAgain = [&](QProcess& second, const QStringList& files, const char* limit) {
        QProcessEnvironment secondEnvironment = environment;
        if (limit)
            secondEnvironment.insert("QUENBY_HANDOVER_LIMIT", limit);
        second.setProcessEnvironment(secondEnvironment);
        second.start(QUENBY_APPLICATION, files);
        return second.waitForStarted(10000);
    };
    const QString named = QString("the running Quenby (process %1)").arg(firstPid);

    // Past the notice, the second start still waits and says why; once the first answers,
    // the file is in its free drive and the second start has ended.
    ASSERT_EQ(::kill(firstPid, SIGSTOP), 0);
    QProcess second;
    ASSERT_TRUE(startAgain(second, {QString::fromStdString(image.string())}, nullptr));
    // The notice comes a few seconds after the start; a loaded machine starts slowly.
    QString waiting;
    TestApplication::ProcessEventsUntil(
        [&] {
            waiting += QString::fromUtf8(second.readAllStandardError());
            return waiting.contains("waiting for " + named) || second.state() != QProcess::Running;
        },
        60000);
    EXPECT_EQ(second.state(), QProcess::Running) << "it did not wait: " << waiting.toStdString();
    EXPECT_TRUE(waiting.contains("waiting for " + named)) << waiting.toStdString();
    ASSERT_EQ(::kill(firstPid, SIGCONT), 0);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil(
        [&] { return Script({"front/device/S6D1", "get", "diskImage"}).out == QString::fromStdString(image.string()); },
        20000));

    // A first one that does not answer within the limit: the second start gives up, names
    // its process and ends with a failure.
    ASSERT_EQ(::kill(firstPid, SIGSTOP), 0);
    QProcess giving;
    ASSERT_TRUE(startAgain(giving, {}, "1.5"));
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return giving.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(giving.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(giving.exitCode(), 1);
    const QString gaveUp = QString::fromUtf8(giving.readAllStandardError());
    EXPECT_TRUE(gaveUp.contains(named + " did not answer within 1.5 s")) << gaveUp.toStdString();
    ASSERT_EQ(::kill(firstPid, SIGCONT), 0);
    // The first one is the one Quenby still.
    EXPECT_EQ(Ok({"front", "get", "computerType"}), "CT02");
}

TEST_F(ScriptingSlow, TypedTextReachesMemoryAndTheScreenIsWaitedFor)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom);
    std::shared_ptr<QNBDocument> document = OpenMachine();
    ASSERT_TRUE(document && document->computer());
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(DocumentTestKit::WaitForScreen(computer, DocumentTestKit::ShowsPrompt))
        << quenby::test::Joined(computer.GetScreenTextLines());
    EXPECT_EQ(Ok({"front", "get", "computerType"}), "CT02");

    // Typed, consumed (the next prompt is on screen), then the byte is in memory.
    Ok({"app", "typeLine", "POKE 768,42"});
    Ok({"front", "waitForText", "]POKE 768,42\\n]"});
    const fs::path dump = quenby::test::TestTempDir() / "page3.bin";
    EXPECT_EQ(Ok({"front", "dumpMemory", "DestinationFile=" + QString::fromStdString(dump.string()),
                  "StartAddress=$300", "Length=1"}),
              "1");
    std::ifstream dumped(dump, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(dumped), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(uint8_t(bytes[0]), 42);
    // A dump is cut at the top of the 48 KB; nothing asked, nothing written.
    const QString destination = "DestinationFile=" + QString::fromStdString(dump.string());
    EXPECT_EQ(Ok({"front", "dumpMemory", destination, "StartAddress=$BF00", "Length=$1000"}), "256");
    EXPECT_EQ(fs::file_size(dump), 256u);
    EXPECT_EQ(Ok({"front", "dumpMemory", destination, "StartAddress=$800", "Length=0"}), "0");
    EXPECT_EQ(fs::file_size(dump), 0u);
    // A dump the host refuses fails with the words of the inspector's memory dump.
    {
        quenby::test::FailingDisk disk({.createError = EACCES});
        EXPECT_EQ(Script({"front", "dumpMemory", destination, "StartAddress=$300", "Length=1"}).err,
                  "quenby-script: error -10000: " +
                      QString::fromStdString(Format(LocalizedFormat("DumpMemoryWriteError"), dump.string(),
                                                    LocalizedFileErrorText(EACCES))));
    }

    // The answer, written as a picture, is found again in a region above the cursor row.
    Ok({"app", "typeLine", "PRINT 6*7"});
    Ok({"front", "waitForText", "\\n42\\n]"});
    const std::vector<std::string> lines = computer.GetScreenTextLines();
    const int cursorRow = CursorRow(lines);
    ASSERT_GT(cursorRow, 0) << quenby::test::Joined(lines);
    // The video shows a frame of the answer shortly after the machine wrote it.
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    const QString shot = QString::fromStdString((quenby::test::TestTempDir() / "answer").string());
    Ok({"front/screen", "writeScreen", "DestinationFile=" + shot});
    ASSERT_TRUE(fs::exists(shot.toStdString() + ".png"));
    const QString endRow = "EndRow=" + QString::number(8 * cursorRow);
    EXPECT_EQ(Ok({"front/screen", "samePicture", "CompareFile=" + shot + ".png", endRow}), "true");
    EXPECT_EQ(Ok({"--timeout", "10", "front", "waitForScreen", "CompareFile=" + shot + ".png", endRow}), "");

    // One pixel changed inside the region: that region never appears, and the wait ends
    // with the wait's own error once its time is up.
    QImage changed(shot + ".png");
    changed.setPixelColor(0, 0, changed.pixelColor(0, 0) == Qt::white ? Qt::black : Qt::white);
    ASSERT_TRUE(changed.save(shot + "-changed.png"));
    EXPECT_EQ(Ok({"front/screen", "samePicture", "CompareFile=" + shot + "-changed.png", endRow}), "false");
    const ScriptResult never =
        Script({"--timeout", "3", "front", "waitForScreen", "CompareFile=" + shot + "-changed.png", endRow});
    EXPECT_EQ(never.status, 1);
    EXPECT_EQ(never.err, ErrorLine("-10000", "ASWaitForScreenGenericErr"));

    // The error table of the machine's commands.
    EXPECT_EQ(Script({"front", "dumpMemory", "StartAddress=0", "Length=1"}).err,
              ErrorLine("-10000", "ASWriteFileWrongParamErr"));
    EXPECT_EQ(Script({"front", "dumpMemory", "DestinationFile=" + QString::fromStdString(dump.string()),
                      "StartAddress=$C000", "Length=1"})
                  .err,
              ErrorLine("-10000", "ASDumpMemoryInvalidStartAddress"));
    EXPECT_EQ(Script({"front", "dumpMemory", "DestinationFile=" + QString::fromStdString(dump.string()),
                      "StartAddress=0", "Length=1", "MemoryBank=1"})
                  .err,
              QString("quenby-script: error -10000: ") +
                  QString::fromStdString(Format(LocalizedFormat("ASDumpMemoryInvalidBank"), 0)));
    EXPECT_EQ(Script({"front", "waitForScreen", "CompareFile=" + shot + ".png", "StartRow=0"}).err,
              ErrorLine("-10000", "ASWaitForScreenWrongParamsErr"));
    EXPECT_EQ(Script({"app", "typeText", "int:5"}).err, ErrorLine("-10000", "ASTypeWrongDirectParamErr"));
    EXPECT_EQ(Script({"front", "set", "speed", "code:Spe9"}).err,
              "quenby-script: error -10023: speed does not take \"code:Spe9\": it takes 'Spe1', 'Spe2' or 'Spe3'.");
    EXPECT_EQ(Script({"front/device/S6D1", "get", "name"}).status, 1);
    Ok({"front", "set", "speed", "code:Spe3"});
    EXPECT_EQ(computer.GetSpeedMode(), 1);
}

TEST_F(ScriptingSlow, DisksGoInAndOutOfTheDrives)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(dos, "disks/dos33-system-master.dsk");
    InstallIIPlusWithDiskII(rom);
    std::shared_ptr<QNBDocument> document = OpenMachine();
    ASSERT_TRUE(document && document->computer());

    const QString front = service.pathOf(document).mid(QNBScriptingService::RootPath().size() + 1);
    EXPECT_EQ(Ok({"front", "get", "orderedDevices"}),
              front + "/device/S6D1\n" + front + "/device/S6D2\n" + front + "/device/S1\n" + front +
                  "/device/cassette_recorder");
    // The default printer card holds an Epson FX-80.
    EXPECT_EQ(Ok({"front/device/S1", "get", "devicetype"}), "DT05");
    EXPECT_EQ(Script({"front/device/S1", "set", "paperLength", "15"}).err, ErrorLine("-10000", "ASInvalidPaperSizeErr"));
    Ok({"front/device/S1", "set", "paperLength", "12"});
    EXPECT_EQ(Ok({"front/device/S1", "get", "paperLength"}), "12");
    EXPECT_EQ(Script({"front/device/S1", "eject"}).err, ErrorLine("-10000", "ASDeviceCannotEjectErr"));
    EXPECT_EQ(Ok({"front/device/cassette_recorder", "get", "name"}), "cassette recorder");
    EXPECT_EQ(Ok({"front/device/cassette_recorder", "get", "devicetype"}), "DT03");
    Ok({"front/device/cassette_recorder", "eject"});
    EXPECT_EQ(Ok({"front/device/S6D1", "get", "devicetype"}), "DT02");
    EXPECT_EQ(Ok({"front/device/S6D1", "get", "diskImage"}), "");

    // An image in, a second refused, out again.
    const fs::path image = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    const QString drive1 = "TargetDevice=front/device/S6D1";
    Ok({"app", "insert", QString::fromStdString(image.string()), drive1});
    EXPECT_EQ(Ok({"front/device/S6D1", "get", "diskImage"}), QString::fromStdString(image.string()));
    EXPECT_EQ(Script({"app", "insert", QString::fromStdString(image.string()), drive1}).err,
              ErrorLine("-10000", "ASInsertAlreadyLoadedErr"));
    Ok({"front/device/S6D1", "eject"});
    EXPECT_EQ(Ok({"front/device/S6D1", "get", "diskImage"}), "");

    // A blank disk in the home folder gets its extension; a second one there is refused.
    Ok({"app", "insertBlank", "~/blank", drive1});
    const fs::path blank = fs::path(AppFolders::HomeFolder()) / "blank.dsk";
    EXPECT_TRUE(fs::exists(blank));
    EXPECT_EQ(Ok({"front/device/S6D1", "get", "diskImage"}), QString::fromStdString(blank.string()));
    // Ejected with nothing written, it goes back in: its file is the blank diskette.
    Ok({"front/device/S6D1", "eject"});
    Ok({"app", "insert", QString::fromStdString(blank.string()), drive1});
    EXPECT_EQ(Ok({"front/device/S6D1", "get", "diskImage"}), QString::fromStdString(blank.string()));
    EXPECT_EQ(Script({"app", "insertBlank", "~/blank", "TargetDevice=front/device/S6D2"}).err,
              ErrorLine("-10000", "ASFileAlreadyExistsErr"));
    EXPECT_EQ(Script({"app", "insertBlank", "~/other", "TargetDevice=front/device/S6D2", "DiskSize=800"}).err,
              ErrorLine("-10000", "ASNoDiskSizeAllowedErr"));
    EXPECT_EQ(Script({"app", "insert", QString::fromStdString(image.string()), "TargetDevice=front"}).err,
              ErrorLine("-10000", "ASInsertWrongDriveArgumentErr"));
    EXPECT_EQ(Script({"app", "insert", QString::fromStdString(image.string()), "TargetDevice=front/device/S5D1"})
                  .status,
              1);
    // An image that is not there: the text names it and ends with one full stop.
    const std::string missing = (quenby::test::TestTempDir() / "missing.dsk").string();
    EXPECT_EQ(Script({"app", "insert", QString::fromStdString(missing), "TargetDevice=front/device/S6D2"}).err,
              "quenby-script: error -10000: " +
                  QString::fromStdString(Format(LocalizedFormat("QNBDiskette15"), missing)));

    // A download from a local server ends in the drive.
    const fs::path served = quenby::test::TestTempDir() / "served";
    fs::create_directories(served);
    fs::copy_file(dos, served / "master.dsk");
    quenby::test::LocalServer server(served);
    if (server.port == 0)
        GTEST_SKIP() << "the local HTTP server could not start";
    const QString url = QString::fromStdString(server.URL("/files/master.dsk"));
    Ok({"app", "insertURL", url, "TargetDevice=front/device/S6D2"}, 60000);
    EXPECT_EQ(Ok({"front/device/S6D2", "get", "diskImage"}), url);
    // A drive that holds a diskette takes no other from the Internet.
    EXPECT_EQ(Script({"app", "insertURL", url, "TargetDevice=front/device/S6D2"}, 60000).err,
              ErrorLine("-10000", "ASInsertAlreadyLoadedErr"));
    EXPECT_EQ(Ok({"front/device/S6D2", "get", "diskImage"}), url);
    // Too large a download ends with the download's text and a full stop.
    Ok({"front/device/S6D2", "eject"});
    const ScriptResult tooBig =
        Script({"app", "insertURL", QString::fromStdString(server.URL("/bytes/300000")), "TargetDevice=front/device/S6D2"},
               60000);
    EXPECT_EQ(tooBig.status, 1);
    EXPECT_TRUE(tooBig.err.startsWith("quenby-script: error -10000: ") && tooBig.err.endsWith(".")) << tooBig.err.toStdString();
    EXPECT_EQ(Ok({"front/device/S6D2", "get", "diskImage"}), "");
    EXPECT_EQ(Script({"app", "insertURL", url, "TargetDevice=front/device/cassette_recorder"}).err,
              ErrorLine("-10000", "ASInsertWrongDriveArgumentErr"));
    EXPECT_EQ(Script({"app", "insertURL", "not a url", "TargetDevice=front/device/S6D2"}).err,
              ErrorLine("-10000", "ASInsertURLMalformedURL"));
}
