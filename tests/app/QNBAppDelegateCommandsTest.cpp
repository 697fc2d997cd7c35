// The application menu's commands over a recording desktop: links, mail, our helper
// programs, the favourite and ProDOS folders, validation, and the update check against a
// local https server with a test certificate authority.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/document/QNBDocument.h"
#include "app/media/QNBMapDOSTypesController.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBDocumentController.h"
#include "app/shell/QNBPreferencesController.h"
#include "app/shell/QNBUpdateCheck.h"
#include "app/shell/QNBWorkspace.h"
#include "platform/LocalizedStrings.h"
#include "media/QNBDOSMappingData.h"
#include "platform/PlatformFiles.h"
#include "platform/PropertyList.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using quenby::test::DocumentTestKit;
using quenby::test::LocalServer;

namespace {

class RecordingWorkspace : public QNBWorkspace {
public:
    RecordingWorkspace() { Install(this); }
    ~RecordingWorkspace() override { Install(nullptr); }

    bool openURL(const QUrl& url) override
    {
        opened.push_back(url.toString().toStdString());
        return opens;
    }
    bool launchHelper(const std::string& name) override
    {
        launched.push_back(name);
        return helpersPresent;
    }
    bool startDiskIndexer(std::function<void(bool)>) override
    {
        launched.push_back("findrel index");
        return helpersPresent;
    }
    std::optional<std::string> chooseFolder(QWidget*, const QString&, const QString& prompt) override
    {
        prompts.push_back(prompt.toStdString());
        return chosen;
    }

    bool opens = true;
    bool helpersPresent = true;
    std::optional<std::string> chosen;
    std::vector<std::string> opened;
    std::vector<std::string> launched;
    std::vector<std::string> prompts;
};

class MountedFolders : public IMountedFolders {
public:
    MountedFolders() { Install(this); }
    ~MountedFolders() override { Install(nullptr); }
    bool findMountedProDosFolder(const std::string& path) override { return path == mountedProDos; }
    std::shared_ptr<QNBDiskette> disketteForMountedDOSFolder(const std::string&) override { return nullptr; }
    std::string mountedProDos;
};

class AppDelegateCommandsGameDevices : public IGameControlManager {
public:
    explicit AppDelegateCommandsGameDevices(int count) : mCount(count) {}
    int numConnectedGameDevices() const override { return mCount; }
    void saveUserDefaults() override {}
    void configureGameControllers(QWidget*) override { ++configured; }
    int configured = 0;

private:
    int mCount;
};

QNBActionItem AppDelegateCommandsItem(const std::string& action, int tag = 0)
{
    QNBActionItem item;
    item.action = action;
    item.tag = tag;
    return item;
}

// What the user last saw: title and text of each alert.
std::vector<std::string> AlertTexts(RecordingAlertPresenter& alerts)
{
    std::vector<std::string> texts;
    for (const auto& shown : alerts.Alerts())
        texts.push_back(shown.request.title.value_or("") + "|" + shown.request.text.value_or(""));
    return texts;
}

} // namespace

TEST(AppDelegateCommands, LinksMailAndHelpersGoToTheDesktop)
{
    DocumentTestKit kit;
    RecordingWorkspace workspace;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    const struct {
        const char* action;
        int tag;
        std::string opened;
    } links[] = {
        {"OnGotoForum", 0, QNBAppDelegate::GlobalText("ForumURL")},
        {"onShowHelpOnline", 0, QNBAppDelegate::GlobalText("HelpURL")},
        {"OnVisitWebsite", 0, QNBAppDelegate::GlobalText("WebPageURL")},
        {"OnOpenAppleIILink", 2, QNBAppDelegate::GlobalText("Link2")},
        {"OnSendEmail", 0, "mailto:" + QNBAppDelegate::GlobalText("AuthorEmail")},
        {"onShowROMFolder", 0, "file://" + AppFolders::ROMFolder()},
    };
    for (const auto& link : links) {
        workspace.opened.clear();
        ASSERT_TRUE(delegate.respondsToAction(link.action)) << link.action;
        delegate.performAction(AppDelegateCommandsItem(link.action, link.tag));
        EXPECT_EQ(workspace.opened, std::vector<std::string>{link.opened}) << link.action;
        EXPECT_EQ(link.opened.rfind("https://", 0) == 0 || link.opened.rfind("mailto:", 0) == 0 ||
                      link.opened.rfind("file://", 0) == 0,
                  true)
            << link.opened;
    }
    EXPECT_TRUE(kit.alerts.Alerts().empty());

    // Without a mail program the user learns the address.
    workspace.opens = false;
    delegate.performAction(AppDelegateCommandsItem("OnSendEmail"));
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_NE(kit.alerts.Alerts()[0].request.text->find(QNBAppDelegate::GlobalText("AuthorEmail")),
              std::string::npos);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.style, AlertStyle::Critical);

    // Without a web browser, so does the user of every web link.
    for (const auto& link : links) {
        if (link.opened.rfind("https://", 0) != 0)
            continue;
        kit.alerts.Clear();
        delegate.performAction(AppDelegateCommandsItem(link.action, link.tag));
        EXPECT_EQ(AlertTexts(kit.alerts),
                  std::vector<std::string>{"|" + Format(LocalizedFormat("CantOpenURLErr"), link.opened)})
            << link.action;
    }

    // The helpers start by their own names; a missing one is named in an alert, the
    // outside Hdvforge as a program of its own.
    kit.alerts.Clear();
    for (bool present : {true, false}) {
        workspace.helpersPresent = present;
        workspace.launched.clear();
        delegate.performAction(AppDelegateCommandsItem("onExchangeDiskettes"));
        delegate.performAction(AppDelegateCommandsItem("onConvertToHdv"));
        delegate.performAction(AppDelegateCommandsItem("onSpotlightIndex"));
        EXPECT_EQ(workspace.launched, (std::vector<std::string>{"diskferry", "hdvforge", "findrel index"}));
    }
    const std::string diskferryMissing = Format(LocalizedFormat("HelperMissingErr"), "diskferry");
    const std::string hdvforgeMissing = Format(LocalizedFormat("HdvforgeMissingErr"), "hdvforge");
    const std::string findrelMissing = Format(LocalizedFormat("HelperMissingErr"), "findrel");
    EXPECT_EQ(AlertTexts(kit.alerts),
              (std::vector<std::string>{"|" + diskferryMissing, "|" + hdvforgeMissing, "|" + findrelMissing}));
}

TEST(Workspace, OurHelpersAreFoundInstalledAndInTheBuildTree)
{
    // Installed: libexec/quenby beside the bin folder, or the bin folder itself; only
    // executable files count.
    const fs::path prefix = quenby::test::TestTempDir() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "libexec" / "quenby");
    auto program = [](const fs::path& path, fs::perms mode) {
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, mode);
    };
    program(prefix / "libexec" / "quenby" / "diskferry", fs::perms::owner_all);
    program(prefix / "bin" / "findrel", fs::perms::owner_all);
    program(prefix / "libexec" / "quenby" / "hdvforge", fs::perms::owner_read | fs::perms::owner_write);
    const std::string bin = (prefix / "bin").string();
    EXPECT_EQ(QNBWorkspace::FindHelper("diskferry", bin), (prefix / "libexec" / "quenby" / "diskferry").string());
    EXPECT_EQ(QNBWorkspace::FindHelper("findrel", bin), (prefix / "bin" / "findrel").string());
    EXPECT_EQ(QNBWorkspace::FindHelper("hdvforge", bin), std::nullopt);
    EXPECT_EQ(QNBWorkspace::FindHelper("diskferry", (quenby::test::TestTempDir() / "elsewhere" / "bin").string()),
              std::nullopt);

    // The build tree's application (what scripts/run starts) finds the built helpers.
    const std::string tools = fs::path(QUENBY_APPLICATION).parent_path().string();
    for (const char* name : {"diskferry", "findrel"}) {
        const std::optional<std::string> found = QNBWorkspace::FindHelper(name, tools);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(fs::path(*found).filename(), name);
        EXPECT_EQ(access(found->c_str(), X_OK), 0) << *found;
    }
    // Another folder of the same build is no application folder.
    EXPECT_EQ(QNBWorkspace::FindHelper("diskferry", fs::path(tools).parent_path().string()), std::nullopt);
}

TEST(AppDelegateCommands, Validation)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    delegate.setGameControlManager(std::make_unique<AppDelegateCommandsGameDevices>(0));
    const struct {
        const char* action;
        bool enabled;
    } rows[] = {
        {"onShowROMFolder", true},           {"OnPreferences", true},     {"onCheckForUpdates", true},
        {"onSpotlightIndex", true},          {"onSearchDiskImages", true}, {"onConfigureGameController", false},
        {"onResetMountedProDosFolder", true}, {"OnReset", false},
    };
    for (const auto& row : rows) {
        QNBActionItem item = AppDelegateCommandsItem(row.action);
        EXPECT_EQ(delegate.validateAction(item), row.enabled) << row.action;
    }

    QNBActionItem option = AppDelegateCommandsItem("onUseCommandAsOpenApple");
    EXPECT_TRUE(delegate.validateAction(option));
    EXPECT_EQ(option.state, false);
    delegate.performAction(option);
    EXPECT_TRUE(delegate.useCommandKeyAsOpenApple());
    delegate.validateAction(option);
    EXPECT_EQ(option.state, true);

    // A connected game pad enables the game-controller window (no window is active here).
    auto pads = std::make_unique<AppDelegateCommandsGameDevices>(1);
    AppDelegateCommandsGameDevices* devices = pads.get();
    delegate.setGameControlManager(std::move(pads));
    QNBActionItem gamepad = AppDelegateCommandsItem("onConfigureGameController");
    EXPECT_TRUE(delegate.validateAction(gamepad));
    delegate.performAction(gamepad);
    EXPECT_EQ(devices->configured, 1);
}

TEST(AppDelegateCommands, TheGameControllerWindowPausesTheMachineAsThePauseCommandDoes)
{
    DocumentTestKit kit;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    auto pads = std::make_unique<AppDelegateCommandsGameDevices>(1);
    AppDelegateCommandsGameDevices* devices = pads.get();
    delegate.setGameControlManager(std::move(pads));
    // A machine of the application's, as the current one.
    QNBDocumentController::shared().setDocumentMaker([&kit] { return kit.NewFakeDocument(); });
    std::shared_ptr<QNBDocument> document = QNBDocumentController::shared().openUntitledDocumentAndDisplay(true);
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(document && DocumentTestKit::WaitUntilSwitchedOn(*document));
    document->mainWindow()->activateWindow();
    ASSERT_TRUE(
        TestApplication::ProcessEventsUntil([&] { return QApplication::activeWindow() == document->mainWindow(); }));

    delegate.performAction(AppDelegateCommandsItem("onConfigureGameController"));
    EXPECT_EQ(devices->configured, 1);
    EXPECT_TRUE(document->IsMachineFrozen());
    // Frozen through the document: the paused display shows, as after the Pause command.
    EXPECT_TRUE(document->appleIIScreenView()->isPauseIndicatorShown());
    document->OnFreeze();
    EXPECT_FALSE(document->IsMachineFrozen());
    EXPECT_FALSE(document->appleIIScreenView()->isPauseIndicatorShown());
}

TEST(AppDelegateCommands, FavoriteDiskFolder)
{
    DocumentTestKit kit;
    RecordingWorkspace workspace;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    const fs::path folder = fs::path(AppFolders::DataFolder()) / "Disks";
    fs::create_directories(folder);
    std::ofstream(folder / "file.dsk") << "x";

    UserDefaults::Standard().setString(kFavoriteDiskFolderKey, folder.string());
    delegate.onOpenFavoriteDiskFolder();
    EXPECT_EQ(workspace.opened, std::vector<std::string>{"file://" + folder.string()});
    EXPECT_TRUE(kit.alerts.Alerts().empty());

    // A file is no folder: the warning, and its first button opens the preferences on tab 3.
    UserDefaults::Standard().setString(kFavoriteDiskFolderKey, (folder / "file.dsk").string());
    kit.alerts.chooseFirstButton = false;
    delegate.onOpenFavoriteDiskFolder();
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.firstButton, LocalizedText("RightAwayButtonText"));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.secondButton, LocalizedText("CancelButtonText"));
    EXPECT_EQ(QNBPreferencesController::existing(), nullptr);
    kit.alerts.chooseFirstButton = true;
    delegate.onOpenFavoriteDiskFolder();
    ASSERT_NE(QNBPreferencesController::existing(), nullptr);
    EXPECT_EQ(QNBPreferencesController::existing()->mMainTabView->currentIndex(), 3);
    QNBPreferencesController::existing()->window()->close();
}

TEST(AppDelegateCommands, UnlockingAProDosFolder)
{
    DocumentTestKit kit;
    RecordingWorkspace workspace;
    MountedFolders mounted;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    const fs::path folder = fs::path(AppFolders::DataFolder()) / "Volume";
    fs::create_directories(folder);
    workspace.chosen = folder.string();
    auto mode = [&folder] {
        struct stat attributes;
        stat(folder.c_str(), &attributes);
        return attributes.st_mode & 07777;
    };

    // Cancelled: nothing. Unlocked: left alone, whoever owns it.
    workspace.chosen.reset();
    delegate.onResetMountedProDosFolder();
    workspace.chosen = folder.string();
    chmod(folder.c_str(), 0750);
    delegate.onResetMountedProDosFolder();
    EXPECT_EQ(mode(), 0750u);
    EXPECT_EQ(workspace.prompts.back(), LocalizedText("ResetProDosFolderButtonText"));

    // Locked as the ProDOS volume leaves it: immutable, owner bits cleared.
    ASSERT_TRUE(PlatformFiles::SetImmutable(folder.string(), true));
    chmod(folder.c_str(), 0050);
    mounted.mountedProDos = folder.string();
    delegate.onResetMountedProDosFolder();
    EXPECT_EQ(AlertTexts(kit.alerts), std::vector<std::string>{"|" + LocalizedText("CannotResetWhileMountedErr")});
    EXPECT_EQ(mode(), 0050u);

    mounted.mountedProDos.clear();
    delegate.onResetMountedProDosFolder();
    EXPECT_EQ(mode(), 0750u);
    EXPECT_FALSE(PlatformFiles::IsImmutable(folder.string()));

    // Another user's locked folder.
    chmod(folder.c_str(), 0050);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        kit.alerts.Clear();
        delegate.onResetMountedProDosFolder();
        EXPECT_EQ(AlertTexts(kit.alerts), std::vector<std::string>{"|" + LocalizedText("MustBeOwnerToResetErr")});
        EXPECT_EQ(mode(), 0050u);
    }
}

TEST(AppDelegateCommands, AssigningDOSTypesToAHostFolder)
{
    DocumentTestKit kit;
    RecordingWorkspace workspace;
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    const fs::path folder = fs::path(AppFolders::DataFolder()) / "DOS";
    fs::create_directories(folder);
    std::ofstream(folder / "HELLO") << "10 PRINT";
    const fs::path mappingFile = folder / QNBDOSMappingData::kMappingFileName;

    // Cancelled in the panel, then in the mapping window: nothing is written.
    delegate.onAssignDOSTypes();
    workspace.chosen = folder.string();
    TestApplication::WhenModalWindowShows(
        [](QWidget* shown) { qobject_cast<QNBMapDOSTypesController*>(shown)->cancelButton()->click(); });
    delegate.onAssignDOSTypes();
    EXPECT_FALSE(fs::exists(mappingFile));

    // Confirmed: the mapping goes into the folder.
    TestApplication::WhenModalWindowShows(
        [](QWidget* shown) { qobject_cast<QNBMapDOSTypesController*>(shown)->okButton()->click(); });
    delegate.onAssignDOSTypes();
    EXPECT_TRUE(fs::exists(mappingFile));
    EXPECT_TRUE(kit.alerts.Alerts().empty());

    // A folder that cannot be read is named in the alert.
    workspace.chosen = (folder / "missing").string();
    delegate.onAssignDOSTypes();
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text,
              Format(LocalizedFormat("CannotOpenDirectory"), (folder / "missing").string()));
}

// ---- the update check ----

TEST(UpdateCheck, WhatTheVersionListSays)
{
    auto list = [](const QVariant& root) { return PropertyList::XML(root); };
    using Kind = QNBUpdateCheck::Outcome::Kind;
    const struct {
        const char* name;
        std::optional<QByteArray> bytes;
        Kind kind;
        std::optional<std::string> prompt;
    } cases[] = {
        {"newer", list(QVariantMap{{"Quenby", "2.0"}}), Kind::kNewVersion, std::nullopt},
        {"equal", list(QVariantMap{{"Quenby", "1.5"}}), Kind::kUpToDate, std::nullopt},
        {"older is offered too", list(QVariantMap{{"Quenby", "1.4"}}), Kind::kNewVersion, std::nullopt},
        {"empty prompt", list(QVariantMap{{"Quenby", "2.0"}, {"QuenbyPrompt", ""}}), Kind::kNewVersion,
         std::nullopt},
        {"prompt", list(QVariantMap{{"Quenby", "2.0"}, {"QuenbyPrompt", "Get %@ now"}}), Kind::kNewVersion,
         "Get %@ now"},
        {"no entry", list(QVariantMap{{"Other", "2.0"}}), Kind::kFailed, std::nullopt},
        {"not a text", list(QVariantMap{{"Quenby", qint64(2)}}), Kind::kFailed, std::nullopt},
        {"an array", list(QVariantList{"Quenby"}), Kind::kFailed, std::nullopt},
        {"no list", QByteArray("<html>Not found</html>"), Kind::kFailed, std::nullopt},
        {"nothing", std::nullopt, Kind::kFailed, std::nullopt},
    };
    for (const auto& c : cases) {
        const QNBUpdateCheck::Outcome outcome = QNBUpdateCheck::Evaluate(c.bytes, "1.5");
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.prompt, c.prompt) << c.name;
    }
}

namespace {

// A certificate authority of the test's own and a certificate for 127.0.0.1 it signed.
struct TestAuthority {
    fs::path folder;
    bool made = false;

    explicit TestAuthority(const fs::path& where) : folder(where)
    {
        fs::create_directories(folder);
        std::ofstream(folder / "san.txt") << "subjectAltName=IP:127.0.0.1\n";
        const std::string in = "cd '" + folder.string() + "' && ";
        const std::string quiet = " >/dev/null 2>&1";
        made = std::system((in + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-keyout ca.key -out ca.pem -days 2 -subj /CN=QuenbyTestCA" + quiet).c_str()) == 0 &&
               std::system((in + "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-keyout server.key -out server.csr -subj /CN=127.0.0.1" + quiet).c_str()) == 0 &&
               std::system((in + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                 "-out server.pem -days 2 -extfile san.txt" + quiet).c_str()) == 0;
    }
};

// Runs the check and waits for its answer on the main thread.
std::vector<RecordingAlertPresenter::Shown> Check(DocumentTestKit& kit, const std::string& url,
                                                  const std::string& caFile, bool report)
{
    QNBAppDelegate& delegate = *QNBAppDelegate::qnbAppDelegate();
    kit.alerts.Clear();
    delegate.setUpdateCheckSource(url, caFile);
    const int answers = delegate.updateChecksAnswered();
    delegate.DoCheckUpdateAndReportUpToDate(report);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return delegate.updateChecksAnswered() > answers; }, 20000));
    return kit.alerts.Alerts();
}

} // namespace

TEST(UpdateCheck, OverHttpsWithTheTestAuthority)
{
    if (!quenby::test::HavePython())
        GTEST_SKIP() << "python3 is needed for the local server";
    DocumentTestKit kit;
    RecordingWorkspace workspace;
    const fs::path root = fs::path(AppFolders::DataFolder()) / "site";
    TestAuthority authority(root / "ca");
    ASSERT_TRUE(authority.made) << "openssl could not make the test certificates";
    auto writeList = [&root](const char* name, const QVariantMap& list) {
        const std::optional<QByteArray> xml = PropertyList::XML(list);
        std::ofstream(root / name, std::ios::binary).write(xml->constData(), xml->size());
    };
    writeList("newer.plist", {{"Quenby", "99.0"}});
    writeList("equal.plist", {{"Quenby", QUENBY_TEST_VERSION}});
    writeList("prompt.plist", {{"Quenby", "0.0.1"}, {"QuenbyPrompt", "Version %@ fixes %d things"}});
    LocalServer server(root, authority.folder / "server.pem", authority.folder / "server.key");
    ASSERT_NE(server.port, 0);
    const std::string ca = (authority.folder / "ca.pem").string();

    // Newer: offered, and the first button opens the download page.
    auto shown = Check(kit, server.URL("/files/newer.plist"), ca, false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.title, LocalizedText("NewVersionAvailable"));
    EXPECT_EQ(shown[0].request.text, Format(LocalizedFormat("CanDownloadNew"), std::string("99.0")));
    EXPECT_EQ(shown[0].request.firstButton, LocalizedText("DownloadNewVersionNow"));
    EXPECT_EQ(workspace.opened, std::vector<std::string>{QNBAppDelegate::GlobalText("DownloadURL")});
    // Without a web browser the user learns the download page's address.
    workspace.opens = false;
    shown = Check(kit, server.URL("/files/newer.plist"), ca, false);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].request.text,
              Format(LocalizedFormat("CantOpenURLErr"), QNBAppDelegate::GlobalText("DownloadURL")));
    workspace.opens = true;

    // The server's prompt is shown as it stands, never used as a format.
    shown = Check(kit, server.URL("/files/prompt.plist"), ca, false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.text, "Version %@ fixes %d things");

    // Equal: said only when asked for.
    shown = Check(kit, server.URL("/files/equal.plist"), ca, true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.title, LocalizedText("SoftwareIsUpToDate"));
    EXPECT_TRUE(Check(kit, server.URL("/files/equal.plist"), ca, false).empty());

    // Failures: a reply beyond 64 KB, the system's authorities (which do not know ours), the
    // server gone, and plain http, which is refused before any connection.
    const std::string cannotCheck = LocalizedText("CannotCheckVersionErr");
    const struct {
        const char* name;
        std::string url;
        std::string caFile;
    } failures[] = {
        {"too large", server.URL("/bytes/70000"), ca},
        {"unknown authority", server.URL("/files/newer.plist"), ""},
        {"plain http", "http://127.0.0.1:" + std::to_string(server.port) + "/files/newer.plist", ca},
        {"no server", "https://127.0.0.1:1/files/newer.plist", ca},
    };
    for (const auto& failure : failures) {
        shown = Check(kit, failure.url, failure.caFile, true);
        ASSERT_EQ(shown.size(), 1u) << failure.name;
        EXPECT_EQ(shown[0].request.text, cannotCheck) << failure.name;
        EXPECT_EQ(shown[0].request.style, AlertStyle::Critical) << failure.name;
    }
    EXPECT_TRUE(Check(kit, failures[3].url, ca, false).empty()) << "a silent check stays silent";
}
