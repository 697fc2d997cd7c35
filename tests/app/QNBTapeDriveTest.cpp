// The tape deck: playing, recording and removing with a notification each, its panels, its
// part of a saved machine state with the recorder's and player's parts inside the
// machine's, the document that makes it and lets it go, a recording the host cannot write
// as the user hears of it, and, with the II Plus ROM at 1.023 MHz, a BASIC program saved to
// tape by one machine and loaded by another.
#include "app/cassette/QNBTapeDrive.h"

#include <gtest/gtest.h>

#include <QDockWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/mount.h>

#include "app/cassette/QNBCassetteInSource.h"
#include "app/cassette/QNBCassetteOutImplementer.h"
#include "app/config/QNBFilePanelChooser.h"
#include "app/config/QNBTapeDriveButton.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/RecordingHostServices.h"
#include "tests/app/AIFFBuilder.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TapeTestSupport.h"
#include "tests/app/TestApplication.h"
#include "tests/support/FailingDisk.h"
#include "tools/HeadlessRunner.h"

using namespace quenby::test;
using namespace quenby::test::aiff;
namespace fs = std::filesystem;

namespace {

// A deck on an idle machine, and the notifications it posts.
struct Deck {
    Deck() : token(NotificationCenter::Default().AddObserver(kTapeNotification, nullptr, [this](const Notification& n) {
                 if (n.sender == deck.get())
                     ++notifications;
             }))
    {
    }
    ~Deck()
    {
        NotificationCenter::Default().RemoveObserver(token);
        deck.reset(); // before its machine
    }

    std::unique_ptr<AIIComputer> machine = MakeIdleMachine();
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    std::shared_ptr<QNBTapeDrive> deck = std::make_shared<QNBTapeDrive>(machine.get(), document);
    int notifications = 0;
    uint64_t token;
};

fs::path ATape(const std::string& name)
{
    return WriteFile(name, Form({Comm(1, 8, 8, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8})}));
}

// Answers the panels as the test says, now or when the test calls Answer.
class TapeDriveAnsweringChooser final : public QNBFilePanelChooser {
public:
    TapeDriveAnsweringChooser() { Install(this); }
    ~TapeDriveAnsweringChooser() override { Install(nullptr); }

    void BeginOpenSheet(QWidget*, const std::string& prompt, const std::vector<std::string>& extensions,
                        Completion completion) override
    {
        ++opened;
        Asked(prompt, extensions, std::move(completion));
    }
    void BeginSaveSheet(QWidget*, const std::string& prompt, const std::string& extension,
                        Completion completion) override
    {
        ++saved;
        Asked(prompt, {extension}, std::move(completion));
    }
    void Answer() { pending(response, path); }

    int response = kOK;
    std::string path;
    bool later = false;
    int opened = 0;
    int saved = 0;
    std::string prompt;
    std::vector<std::string> extensions;
    Completion pending;

private:
    void Asked(const std::string& text, const std::vector<std::string>& kinds, Completion completion)
    {
        prompt = text;
        extensions = kinds;
        pending = std::move(completion);
        if (!later)
            Answer();
    }
};

struct InstalledAlerts {
    InstalledAlerts() { AlertPresenters::Install(&alerts); }
    ~InstalledAlerts() { AlertPresenters::Install(nullptr); }
    RecordingAlertPresenter alerts;
};

bool Contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

std::vector<uint8_t> SaveState(QNBTapeDrive& deck, AIIComputer& machine)
{
    AIIStream out;
    EXPECT_TRUE(deck.SerializeStateToStream(out));
    machine.Serialize(out);
    return out.GetContents();
}

} // namespace

TEST(QNBTapeDrive, RecordingPlayingAndRemovingEachPostOneNotification)
{
    Deck d;
    const fs::path path = WriteFile("my.tape.cass", {'o', 'l', 'd'});
    ASSERT_TRUE(d.deck->RecordCassetteFile(path));
    EXPECT_TRUE(d.deck->IsTapeLoaded());
    EXPECT_TRUE(d.deck->IsRecording());
    EXPECT_FALSE(d.deck->IsPlaying());
    EXPECT_EQ(d.deck->TapeName(), "my.tape");
    EXPECT_EQ(d.deck->mFilename(), path.string());
    EXPECT_EQ(d.notifications, 1);
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>({'o', 'l', 'd'})) << "the old tape stays while it is recorded over";

    d.deck->RemoveCassette();
    EXPECT_FALSE(d.deck->IsTapeLoaded());
    EXPECT_FALSE(d.deck->TapeName());
    EXPECT_EQ(d.notifications, 2);
    EXPECT_EQ(fs::file_size(path), 0u) << "a recording ended before any sound replaces it with an empty tape";
    uint32_t type = 0, creator = 0;
    ASSERT_TRUE(PlatformFiles::GetHFSCodes(path, type, creator));
    EXPECT_EQ(type, FourCharCode("Cass"));
    EXPECT_EQ(creator, FourCharCode("Qnby"));
    d.deck->RemoveCassette();
    EXPECT_EQ(d.notifications, 2) << "an empty deck has nothing to remove";

    ASSERT_TRUE(d.deck->PlayCassetteFile(ATape("song.aif")));
    EXPECT_TRUE(d.deck->IsPlaying());
    EXPECT_EQ(d.deck->TapeName(), "song");
    EXPECT_EQ(d.notifications, 3);
    d.deck->RemoveCassette();
    EXPECT_EQ(d.notifications, 4);

    // Failures leave the deck empty and say nothing.
    EXPECT_FALSE(d.deck->PlayCassetteFile(WriteFile("noise.aif", RandomBytes(100, 3))));
    EXPECT_FALSE(d.deck->PlayCassetteFile(TestTempDir() / "missing.aif"));
    EXPECT_FALSE(d.deck->RecordCassetteFile(TestTempDir() / "missing" / "tape.cass"));
    EXPECT_FALSE(d.deck->RecordCassetteFile(TestTempDir()));
    EXPECT_TRUE(fs::is_directory(TestTempDir()));
    EXPECT_FALSE(d.deck->IsTapeLoaded());
    EXPECT_EQ(d.notifications, 4);
}

TEST(QNBTapeDrive, ThePanelsPlayOrRecordTheChosenFile)
{
    const fs::path good = ATape("good.aif");
    const fs::path bad = WriteFile("bad.aif", RandomBytes(60, 1));
    const fs::path fresh = TestTempDir() / "fresh.cass";
    const fs::path unwritable = TestTempDir() / "missing" / "x.cass";
    const fs::path full = TestTempDir() / "full.cass";
    const auto notRecorded = [](const fs::path& path, int error) {
        return Format(LocalizedFormat("QNBTapeErrRecord"), path.string(), LocalizedFileErrorText(error));
    };
    struct Case {
        const char* name;
        bool play;
        int response;
        fs::path path;
        QNBTapeDrive::Status status;
        std::string told; // the critical alert's text; empty: none
        quenby::test::DiskFaults faults = {};
    };
    const Case cases[] = {
        {"play: a tape", true, QNBFilePanelChooser::kOK, good, QNBTapeDrive::kPlaying, ""},
        {"play: not a tape", true, QNBFilePanelChooser::kOK, bad, QNBTapeDrive::kNoTape,
         Format(LocalizedFormat("QNBTapeErrOpen"), bad.string())},
        {"play: cancelled", true, QNBFilePanelChooser::kCancel, good, QNBTapeDrive::kNoTape, ""},
        {"record: a new file", false, QNBFilePanelChooser::kOK, fresh, QNBTapeDrive::kRecording, ""},
        {"record: a file that cannot be made", false, QNBFilePanelChooser::kOK, unwritable, QNBTapeDrive::kNoTape,
         notRecorded(unwritable, ENOENT)},
        {"record: no room for one more file", false, QNBFilePanelChooser::kOK, full, QNBTapeDrive::kNoTape,
         notRecorded(full, ENOSPC), {.createError = ENOSPC}},
        {"record: cancelled", false, QNBFilePanelChooser::kCancel, TestTempDir() / "never.cass",
         QNBTapeDrive::kNoTape, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledAlerts installed;
        TapeDriveAnsweringChooser chooser;
        chooser.response = c.response;
        chooser.path = c.path;
        Deck d;
        {
            FailingDisk disk(c.faults);
            if (c.play)
                d.deck->PlayCassette(nullptr);
            else
                d.deck->RecordCassette(nullptr);
        }
        EXPECT_EQ(chooser.prompt, LocalizedText(c.play ? "PlayText" : "RecordText"));
        const std::vector<std::string> kinds = c.play ? std::vector<std::string>{"cass", "aif"}
                                                      : std::vector<std::string>{"cass"};
        EXPECT_EQ(chooser.extensions, kinds);
        EXPECT_EQ(d.deck->IsPlaying(), c.status == QNBTapeDrive::kPlaying);
        EXPECT_EQ(d.deck->IsRecording(), c.status == QNBTapeDrive::kRecording);
        const auto alerts = installed.alerts.Alerts();
        ASSERT_EQ(alerts.size(), c.told.empty() ? 0u : 1u);
        if (!c.told.empty()) {
            EXPECT_EQ(alerts[0].request.style, AlertStyle::Critical);
            EXPECT_EQ(alerts[0].request.text, c.told);
            EXPECT_NE(alerts[0].request.text->find(c.path.string()), std::string::npos);
        }
        if (c.response == QNBFilePanelChooser::kCancel) {
            EXPECT_FALSE(fs::exists(TestTempDir() / "never.cass"));
        }
    }

    TapeDriveAnsweringChooser chooser;
    chooser.path = good;
    {
        Deck d;
        ASSERT_TRUE(d.deck->PlayCassetteFile(good));
        d.deck->PlayCassette(nullptr);
        d.deck->RecordCassette(nullptr);
        EXPECT_EQ(chooser.opened + chooser.saved, 0) << "no panel while a tape is in the deck";
    }
    {
        chooser.later = true;
        chooser.path = fresh.string() + ".late";
        Deck d;
        d.deck->RecordCassette(nullptr);
        d.deck.reset();
        chooser.Answer();
        EXPECT_FALSE(fs::exists(chooser.path)) << "a deck gone before the answer records nothing";
    }
}

TEST(QNBTapeDrive, ATapeInAReadOnlyFolderIsRefusedWithTheHostsReason)
{
    // A file system mounted read-only refuses a new tape and one recorded over alike, also
    // to root; the alert gives the host's reason for both.
    const fs::path folder = TestTempDir() / "read-only tapes";
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
    const fs::path old = WriteFile(folder / "old.cass", {'o', 'l', 'd'});
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    for (const fs::path& path : {folder / "new.cass", old}) {
        SCOPED_TRACE(path.filename().string());
        InstalledAlerts installed;
        TapeDriveAnsweringChooser chooser;
        chooser.path = path;
        Deck d;
        d.deck->RecordCassette(nullptr);
        EXPECT_FALSE(d.deck->IsTapeLoaded());
        const auto alerts = installed.alerts.Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].request.text, Format(LocalizedFormat("QNBTapeErrRecord"), path.string(),
                                                 LocalizedFileErrorText(EROFS)));
    }
    EXPECT_EQ(ReadAll(old), std::vector<uint8_t>({'o', 'l', 'd'}));
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST(QNBTapeDrive, TheDecksStateAndTheMachinesReopenTheTape)
{
    struct Case {
        const char* name;
        QNBTapeDrive::Status status;
        std::function<void(const fs::path&)> beforeRestore;
        const char* failure; // the context of the machine's failure, or none
    };
    const auto keep = [](const fs::path&) {};
    const auto remove = [](const fs::path& path) { fs::remove(path); };
    const auto foreign = [](const fs::path& path) { WriteFile(path.filename(), RandomBytes(300, 2)); };
    const Case cases[] = {
        {"no tape", QNBTapeDrive::kNoTape, keep, nullptr},
        {"playing", QNBTapeDrive::kPlaying, keep, nullptr},
        {"recording", QNBTapeDrive::kRecording, keep, nullptr},
        {"playing a tape that is gone", QNBTapeDrive::kPlaying, remove, "QNBCassetteInSource"},
        {"recording into a file that is no longer ours", QNBTapeDrive::kRecording, foreign,
         "QNBCassetteOutImplementer"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tape = TestTempDir() / ("state" + std::to_string(number++) + ".cass");
        std::vector<uint8_t> state;
        {
            Deck d;
            if (c.status == QNBTapeDrive::kPlaying) {
                ASSERT_TRUE(d.deck->PlayCassetteFile(ATape(tape.filename())));
            }
            if (c.status == QNBTapeDrive::kRecording) {
                ASSERT_TRUE(d.deck->RecordCassetteFile(tape));
            }
            state = SaveState(*d.deck, *d.machine);
        }
        c.beforeRestore(tape);
        const std::vector<uint8_t> fileAtRestore = ReadAll(tape);

        Deck d;
        // The tape in the deck before the restore is taken out, and says so.
        const fs::path other = TestTempDir() / ("other" + std::to_string(number) + ".cass");
        ASSERT_TRUE(d.deck->RecordCassetteFile(other));
        AIIStream in(state.data(), int(state.size()));
        ASSERT_TRUE(d.deck->DeserializeStateFromStream(in));
        EXPECT_EQ(d.notifications, 2) << "one for the recording, one for its removal, none for the restore";
        EXPECT_EQ(int(d.deck->IsPlaying()), int(c.status == QNBTapeDrive::kPlaying));
        EXPECT_EQ(int(d.deck->IsRecording()), int(c.status == QNBTapeDrive::kRecording));
        if (c.status != QNBTapeDrive::kNoTape) {
            EXPECT_EQ(d.deck->mFilename(), tape.string());
        }
        // A tape that cannot come back leaves the rest of the machine's state to be read;
        // the deck then takes it out and tells the user which and why.
        ASSERT_NO_THROW(d.machine->Deserialize(in));
        {
            ManualMainThreadExecutor mainThread;
            MainThreadExecutors::Install(&mainThread);
            InstalledAlerts installed;
            d.deck->StateRestored();
            mainThread.RunPending();
            MainThreadExecutors::Install(nullptr);
            const auto alerts = installed.alerts.Alerts();
            if (c.failure) {
                EXPECT_FALSE(d.deck->IsTapeLoaded());
                EXPECT_EQ(d.notifications, 3) << "and one for the tape that did not come back";
                EXPECT_EQ(ReadAll(tape), fileAtRestore) << "the file is left as it was";
                ASSERT_EQ(alerts.size(), 1u);
                EXPECT_EQ(alerts[0].request.text,
                          Format(LocalizedFormat("TapeNotBackFromState"),
                                 LocalizedTextForException(KXException(c.failure, 1, tape.c_str()))));
                continue;
            }
            EXPECT_TRUE(alerts.empty());
            EXPECT_EQ(d.notifications, 2);
        }
        // Saved again, the machine's state holds the player's or recorder's part as it was
        // first saved: the player found its file and rate, the recorder its file, length
        // and the deck's time limit.
        const std::vector<uint8_t> again = SaveState(*d.deck, *d.machine);
        AIIStream part;
        if (c.status == QNBTapeDrive::kPlaying) {
            QNBCassetteInSource player;
            ASSERT_TRUE(player.OpenFile(tape));
            player.Serialize(part);
        } else if (c.status == QNBTapeDrive::kRecording) {
            QNBCassetteOutImplementer recorder(d.machine.get(), {});
            ASSERT_TRUE(recorder.StartRecording(tape, 30));
            recorder.Serialize(part);
        }
        if (c.status != QNBTapeDrive::kNoTape) {
            EXPECT_TRUE(Contains(state, part.GetContents()));
            EXPECT_TRUE(Contains(again, part.GetContents()));
        }
    }
}

TEST(QNBTapeDrive, ADamagedDeckStateIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(AIIStream&)> write;
    };
    const Case cases[] = {
        {"an unknown status", [](AIIStream& out) { out.WriteInt32(3); }},
        {"a negative status", [](AIIStream& out) { out.WriteInt32(-1); }},
        {"a tape without its path", [](AIIStream& out) { out.WriteInt32(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIIStream out;
        c.write(out);
        const std::vector<uint8_t> state = out.GetContents();
        AIIStream in(state.data(), int(state.size()));
        Deck d;
        EXPECT_FALSE(d.deck->DeserializeStateFromStream(in));
        EXPECT_FALSE(d.deck->IsTapeLoaded());
    }
}

TEST(QNBTapeDrive, TheDocumentMakesTheDeckItsConfigurationAsksForAndLetsItGoWithTheMachine)
{
    DocumentTestKit kit;
    {
        std::shared_ptr<QNBDocument> document = kit.OpenDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        auto deck = std::dynamic_pointer_cast<QNBTapeDrive>(document->configuration()->FixedDevice(0).GetHost());
        ASSERT_TRUE(deck) << "the default configuration has the cassette recorder";
        const fs::path tape = TestTempDir() / "left.cass";
        ASSERT_TRUE(deck->RecordCassetteFile(tape));
        const std::weak_ptr<QNBTapeDrive> held = deck;
        deck.reset();
        document->destroyVirtualMachine();
        EXPECT_TRUE(held.expired()) << "the deck goes with its machine";
        EXPECT_FALSE(document->configuration()->FixedDevice(0).GetHost());
        EXPECT_TRUE(fs::exists(tape)) << "a recording taken out with the machine stays";
    }

    QNBConfiguration withoutRecorder(1);
    withoutRecorder.FixedDevice(0).SetDeviceType(QNBDeviceNone);
    DocumentTestKit::WriteConfigurationDocument(AppFolders::DefaultConfigPath(), withoutRecorder);
    UserDefaults::Standard().setInteger(kStartupActionKey, 3);
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    EXPECT_FALSE(document->configuration()->FixedDevice(0).GetHost());
}

TEST(QNBTapeDrive, ARecordingTheHostCannotWriteStopsAndTheUserHearsOfItAtOnceAtTheEjectAndAtTheClose)
{
    using quenby::test::DiskFaults;
    // Where the failure meets the recording: a write as the machine records, the finish as
    // the tape is taken out, or the finish as the machine closes.
    enum class FailsAt { kRecording, kEject, kClose };
    struct Case {
        const char* name;
        DiskFaults faults;
        bool overOld;
        FailsAt at;
        int error;
    };
    const Case cases[] = {
        {"full at once, a new tape", {.spaceLeft = 0}, false, FailsAt::kRecording, ENOSPC},
        {"failing part way, over an old tape", {.failingFrom = 30000}, true, FailsAt::kRecording, EIO},
        {"a rename that fails at the eject, over an old tape", {.renameError = EIO}, true, FailsAt::kEject, EIO},
        {"a sync that fails at the close, a new tape", {.syncError = EIO}, false, FailsAt::kClose, EIO},
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    std::vector<uint8_t> samples(40000, 0x11);
    DocumentTestKit kit;
    // The close goes on without the save sheet, whose questions are not this test's.
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = TestTempDir() / ("stopped" + std::to_string(number++));
        fs::create_directories(folder);
        const fs::path path = folder / "program.cass";
        if (c.overOld)
            WriteFile(path, old);
        std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        QNBTapeDrive* deck = document->tapeDrive();
        ASSERT_TRUE(deck);
        quenby::test::FakeComputer& machine = DocumentTestKit::Fake(*document);
        kit.alerts.Clear();
        const std::string told = QNBTapeDrive::IncompleteText({path.string(), c.error, c.overOld});
        {
            FailingDisk disk(c.faults);
            ASSERT_TRUE(deck->RecordCassetteFile(path));
            ASSERT_TRUE(machine.cassetteOut);
            for (int block = 0; block < 2; ++block)
                machine.cassetteOut->PlaySamples8(unsigned(samples.size()), samples.data());
            switch (c.at) {
            case FailsAt::kRecording: {
                // Told on the main thread, the deck stops and its record lamp goes out.
                ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !deck->IsRecording(); }));
                EXPECT_TRUE(deck->IsTapeLoaded()) << "the stopped tape stays until it is taken out";
                EXPECT_FALSE(machine.cassetteOut) << "the machine's output no longer reaches it";
                ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
                EXPECT_EQ(kit.alerts.Alerts()[0].request.style, AlertStyle::Critical);
                EXPECT_EQ(kit.alerts.Alerts()[0].request.text, told);
                auto* button = document->mainWindow()->findChild<QNBTapeDriveButton*>();
                ASSERT_TRUE(button);
                // It says which: the old tape kept, or the incomplete new one removed.
                EXPECT_EQ(button->toolTip().toStdString(),
                          Format(c.overOld ? LocalizedFormat("ToolTipTapeIncompleteKept")
                                           : LocalizedFormat("ToolTipTapeIncompleteRemoved"),
                                 std::string("program")));
                EXPECT_EQ(button->image(), QNBTapeDriveButton::kStoppedImage);
                AIIStream buttonState;
                ASSERT_TRUE(button->SerializeStateToStream(buttonState));
                EXPECT_EQ(buttonState.GetContents(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}))
                    << "the button saves an empty recorder, as the deck does";
                if (number == 1) {
                    document->devicesDrawer()->show();
                    TestApplication::ProcessEventsUntil([] { return false; }, 200);
                    document->mainWindow()->grab().save(
                        QString::fromStdString((TestTempDir() / "tape-stopped-window.png").string()));
                }
                AIIStream state;
                ASSERT_TRUE(deck->SerializeStateToStream(state));
                EXPECT_EQ(state.GetContents(), std::vector<uint8_t>(4, 0)) << "a saved state holds no tape";

                // The close asks; Cancel keeps the machine, whose program can be recorded again.
                kit.alerts.chooseFirstButton = false;
                std::optional<bool> closes;
                document->canCloseDocument([&closes](bool yes) { closes = yes; });
                kit.alerts.chooseFirstButton = true;
                EXPECT_EQ(closes, false);
                ASSERT_EQ(kit.alerts.Alerts().size(), 2u);
                const AlertRequest question = kit.alerts.Alerts()[1].request;
                EXPECT_EQ(question.text, Format(LocalizedFormat("TapeIncompleteCloseQuestion"), told));
                EXPECT_EQ(question.firstButton, LocalizedText("CloseAnywayButton"));
                EXPECT_EQ(question.secondButton, LocalizedText("CancelButtonText"));

                // The eject says it once more, and the tape goes.
                document->OnRemoveCassette();
                ASSERT_EQ(kit.alerts.Alerts().size(), 3u);
                EXPECT_EQ(kit.alerts.Alerts()[2].request.text, told);
                EXPECT_FALSE(deck->IsTapeLoaded());
                break;
            }
            case FailsAt::kEject:
                document->OnRemoveCassette();
                EXPECT_TRUE(kit.alerts.Alerts().empty()) << "nothing had failed before the eject";
                EXPECT_FALSE(deck->IsTapeLoaded());
                break;
            case FailsAt::kClose: {
                std::optional<bool> closes;
                document->canCloseDocument([&closes](bool yes) { closes = yes; });
                EXPECT_EQ(closes, true);
                EXPECT_FALSE(deck->IsTapeLoaded()) << "the tape is finished as the close goes on";
                break;
            }
            }
            if (c.at != FailsAt::kRecording) {
                ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
                ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
                EXPECT_EQ(kit.alerts.Alerts()[0].request.style, AlertStyle::Critical);
                EXPECT_EQ(kit.alerts.Alerts()[0].request.text, told);
            }
        }
        if (c.overOld) {
            EXPECT_EQ(ReadAll(path), old) << "the old tape stays";
        } else {
            EXPECT_FALSE(fs::exists(path)) << "nothing half-made stays";
        }
        EXPECT_EQ(HiddenFilesIn(folder), 0);
        // Nothing more is said of the tape.
        std::optional<bool> closes;
        document->canCloseDocument([&closes](bool yes) { closes = yes; });
        EXPECT_EQ(closes, true);
        document->close();
        TestApplication::ProcessEventsUntil([] { return false; }, 50);
        EXPECT_EQ(kit.alerts.Alerts().size(), c.at == FailsAt::kRecording ? 3u : 1u);
    }
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", false);
}

namespace {

// An Apple II Plus on the fixture ROM at the BASIC prompt, and its tape deck.
struct TapeMachine {
    std::unique_ptr<quenby::headless::HeadlessMachine> machine;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    std::shared_ptr<QNBTapeDrive> deck;

    explicit TapeMachine(const fs::path& rom)
    {
        quenby::headless::Options options;
        options.rom = rom.string();
        options.model = 1;
        std::string error;
        machine = quenby::headless::HeadlessMachine::Build(options, error);
        EXPECT_TRUE(machine) << error;
        if (!machine)
            return;
        machine->Run(2.0);
        deck = std::make_shared<QNBTapeDrive>(&machine->Computer(), document);
    }
    // As the document does: the machine stops before its deck goes.
    ~TapeMachine()
    {
        if (machine)
            machine->Computer().SwitchOff();
        deck.reset();
    }

    // Types the line and runs until BASIC prompts again (at most the given emulated time).
    bool Enter(const std::string& line, double seconds)
    {
        machine->Type(line + "\r");
        for (double run = 0; run < seconds; run += 0.25) {
            machine->Run(0.25);
            const std::vector<std::string> lines = machine->ScreenLines();
            bool typed = false;
            for (const std::string& shown : lines) {
                if (typed && shown.rfind("]", 0) == 0)
                    return true;
                typed = typed || shown.rfind("]" + line, 0) == 0;
            }
        }
        return false;
    }
    std::string Screen()
    {
        std::string text;
        for (const std::string& line : machine->ScreenLines())
            text += line + "\n";
        return text;
    }
    // Runs the machine until the tape's file holds what the test waits for, for at most 30
    // s of host time. The sound thread writes the machine's output some time after the
    // machine made it: a quarter of a second on an idle host, longer on a busy one.
    bool RunUntilTheTapeHolds(const fs::path& tape, const std::function<bool(const std::vector<uint8_t>&)>& holds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holds(ReadAll(tape))) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            machine->Run(0.05);
        }
        return true;
    }
};

// Where a recording's first sound begins, after its header and the silence before it; the
// file's size while it holds none.
size_t FirstSound(const std::vector<uint8_t>& file)
{
    size_t i = QNBCassetteOutImplementer::kHeaderSize;
    while (i < file.size() && file[i] == 0)
        ++i;
    return std::min(i, file.size());
}

bool HoldsSound(const std::vector<uint8_t>& file)
{
    return FirstSound(file) < file.size();
}

// Whether a recording holds, after its first sound, a silence of at least the given
// seconds. The recorder writes the silence between two of the machine's sounds only as the
// second begins, so once it is there the first is whole on the tape.
bool HoldsSilenceAfterSound(const std::vector<uint8_t>& file, double seconds)
{
    const size_t wanted = size_t(seconds * AIIPrefs::CassetteOutSampleRate);
    size_t silent = 0;
    for (size_t i = FirstSound(file); i < file.size() && silent < wanted; ++i)
        silent = file[i] == 0 ? silent + 1 : 0;
    return silent >= wanted;
}

} // namespace

TEST(QNBTapeDriveTiming, ABasicProgramSavedToTapeLoadsInAnotherMachine)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    const fs::path tape = TestTempDir() / "program.cass";
    {
        TapeMachine saver(rom);
        ASSERT_TRUE(saver.machine);
        ASSERT_TRUE(saver.Enter("10 PRINT \"TAPE\" 6 * 7", 1.0)) << saver.Screen();
        ASSERT_TRUE(saver.deck->RecordCassetteFile(tape));
        // Writing to tape keeps the machine at real time: this takes its length in seconds.
        ASSERT_TRUE(saver.Enter("SAVE", 60.0)) << saver.Screen();
        // The prompt is back before the sound thread has written the end of the program to
        // the tape. A flip of the output after a pause puts the pause's silence after it,
        // which shows that the whole program is on the tape.
        saver.machine->Type("FOR I = 1 TO 200: NEXT: X = PEEK(-16352)\r");
        ASSERT_TRUE(saver.RunUntilTheTapeHolds(tape, [](const std::vector<uint8_t>& file) {
            return HoldsSilenceAfterSound(file, 0.05);
        })) << saver.Screen();
        saver.deck->RemoveCassette();
        EXPECT_GT(saver.document->invalidations, 0) << "recording outdates a saved state";
    }
    const std::vector<uint8_t> file = ReadAll(tape);
    ASSERT_GT(file.size(), 54u + 16000u) << "more than a second of tape";
    EXPECT_EQ(Big32At(file, 4), file.size() - 8);

    TapeMachine loader(rom);
    ASSERT_TRUE(loader.machine);
    ASSERT_TRUE(loader.deck->PlayCassetteFile(tape));
    ASSERT_TRUE(loader.Enter("LOAD", 60.0)) << loader.Screen();
    EXPECT_EQ(loader.Screen().find("ERR"), std::string::npos) << loader.Screen();
    ASSERT_TRUE(loader.Enter("RUN", 1.0)) << loader.Screen();
    EXPECT_NE(loader.Screen().find("TAPE42"), std::string::npos) << loader.Screen();
}

TEST(QNBTapeDriveTiming, RemovingATapeWhileTheMachineWritesItLeavesAFinishedFile)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    TapeMachine writer(rom);
    ASSERT_TRUE(writer.machine);
    // Every PEEK of $C020 flips the cassette output: tones of about half a second with
    // pauses long enough to end the sound thread's segment, so that each recording gets
    // segments of its own and is often taken out in the middle of one.
    writer.machine->Type("10 FOR I = 1 TO 200: X = PEEK(-16352): NEXT: FOR J = 1 TO 400: NEXT: GOTO 10\rRUN\r");
    writer.machine->Run(0.5);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const fs::path tape = TestTempDir() / ("busy" + std::to_string(round) + ".cass");
        ASSERT_TRUE(writer.deck->RecordCassetteFile(tape));
        // Each round takes the tape out a little later after its first sound, at another
        // point of a tone or of a pause.
        ASSERT_TRUE(writer.RunUntilTheTapeHolds(tape, HoldsSound))
            << "the recording got the machine's sound\n" << writer.Screen();
        writer.machine->Run(0.13 * round);
        writer.deck->RemoveCassette();
        const std::vector<uint8_t> file = ReadAll(tape);
        ASSERT_GT(file.size(), 54u);
        const size_t n = Big32At(file, 22);
        EXPECT_EQ(file.size(), 54 + n + n % 2) << "nothing was written after the file was finished";
        EXPECT_EQ(Big32At(file, 4), file.size() - 8);
    }
}

TEST(QNBTapeDriveTiming, ASaveOntoAFullDiskStopsTheRecordingAndTheMainThreadTellsTheUser)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    ManualMainThreadExecutor mainThread;
    MainThreadExecutors::Install(&mainThread);
    InstalledAlerts installed;
    const fs::path folder = TestTempDir() / "full-disk-save";
    fs::create_directories(folder);
    const fs::path tape = folder / "program.cass";
    {
        TapeMachine saver(rom);
        ASSERT_TRUE(saver.machine);
        ASSERT_TRUE(saver.Enter("10 PRINT \"TAPE\"", 1.0)) << saver.Screen();
        FailingDisk disk({.spaceLeft = 8192});
        ASSERT_TRUE(saver.deck->RecordCassetteFile(tape));
        saver.machine->Type("SAVE\r");
        // The sound thread meets the full disk; the deck hears of it on the main thread.
        for (double run = 0; run < 20 && saver.deck->IsRecording(); run += 0.25) {
            saver.machine->Run(0.25);
            mainThread.RunPending();
        }
        EXPECT_FALSE(saver.deck->IsRecording());
        EXPECT_TRUE(saver.deck->IsStopped());
        const auto alerts = installed.alerts.Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].thread, std::this_thread::get_id());
        EXPECT_EQ(alerts[0].request.text, QNBTapeDrive::IncompleteText({tape.string(), ENOSPC, false}));
        EXPECT_FALSE(fs::exists(tape)) << "nothing half-made stays";
    }
    mainThread.RunPending();
    EXPECT_EQ(installed.alerts.Alerts().size(), 1u) << "said once";
    EXPECT_EQ(HiddenFilesIn(folder), 0);
    MainThreadExecutors::Install(nullptr);
}
