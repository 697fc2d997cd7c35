// The machine document's host devices and disks: the configured disks and what their
// alerts say, the default drives, ejecting, the disk panels' answers, printers, serial
// connections, disks put back after a rebuild, the drive lights, and a DOS 3.3 boot.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/config/AppleIIDevicesView.h"
#include "app/config/QNBDiskPanels.h"
#include "app/media/QNBMapDOSTypesController.h"
#include "app/printers/QNBPrinter.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/screen/IDriveAccessLight.h"
#include "app/services/ApplicationServices.h"
#include "app/config/QNBFilePanelChooser.h"
#include "app/printers/QNBSerialImplementer.h"
#include "cards/AIICardType.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBFolderDisketteStorage.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "media/WriteBackText.h"
#include "media/core/QNBDOSVolume.h"
#include "media/core/TrackNibblizer.h"
#include "platform/FlushScheduler.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/DisketteTracks.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tests/support/TestFiles.h"

using quenby::test::DiskFaults;
using quenby::test::DocumentTestKit;
using quenby::test::FailingDisk;
using quenby::test::FakeComputer;
using quenby::test::MachineWithDrives;
using quenby::test::MakeSizedFile;
using quenby::test::OpenFakeWith;
using quenby::test::TestTempDir;

namespace fs = std::filesystem;

namespace {

// The 143360 bytes are 140 KB, a 16-sector diskette image: 35 tracks of 16 sectors of 256 bytes.
// One track therefore takes 4096 bytes, the size the tests below use when they rewrite track 0 and
// read it back from the start of the file.
constexpr uint64_t kDocumentDevicesDiskette = 143360;

// The implementer belongs to the document's configuration and is only borrowed here. The cast
// gives null when the connection holds something else, which lets the same lookup tell the kinds
// of device apart.
QNBDiskDrive* DocumentDevicesDrive(QNBDocument& document, int slot, int connection)
{
    return dynamic_cast<QNBDiskDrive*>(document.configuration()->SlotDevice(slot, connection).GetImplementer());
}

QNBHardDisk* HardDisk(QNBDocument& document, int slot, int connection)
{
    return dynamic_cast<QNBHardDisk*>(document.configuration()->SlotDevice(slot, connection).GetImplementer());
}

// Keeps two answers apart that are easy to mix up: an empty string is a drive with nothing in it,
// while "(no drive)" means the connection has neither kind of drive. A test that expects ""
// thereby also proves that the drive was built.
std::string DocumentDevicesWhere(QNBDocument& document, int slot, int connection)
{
    int kind = 0;
    if (QNBDiskDrive* drive = DocumentDevicesDrive(document, slot, connection))
        return drive->GetDisketteLocation(kind);
    if (QNBHardDisk* hardDisk = HardDisk(document, slot, connection))
        return hardDisk->GetVolumeLocation(kind);
    return "(no drive)";
}

// An alert without a text still adds an entry, an empty one. The size of the result is thus the
// number of alerts, and comparing it with a one-element vector also checks that nothing else was
// shown.
std::vector<std::string> Texts(RecordingAlertPresenter& alerts)
{
    std::vector<std::string> texts;
    for (const auto& alert : alerts.Alerts())
        texts.push_back(alert.request.text.value_or(""));
    return texts;
}

// The disk panels as a test answers them.
class DocumentDevicesAnsweringChooser : public IDiskPanelChooser {
public:
    // The installed chooser is one global pointer to this object. The destructor clears it, so a
    // test has to keep the object alive while it calls the document's panel commands.
    DocumentDevicesAnsweringChooser() { DiskPanelChoosers::Install(this); }
    ~DocumentDevicesAnsweringChooser() override { DiskPanelChoosers::Install(nullptr); }
    void runOpenPanel(QWidget*, const QNBConfiguration&, int deviceType, bool folder,
                      QNBDiskOpenCompletion completion) override
    {
        // The question is recorded before the completion runs, and the completion runs within the
        // call. A test can therefore look at the drives as soon as the document's command returns,
        // with no events to process.
        askedDeviceType = deviceType;
        askedFolder = folder;
        completion(response, open);
    }
    void runSavePanel(QWidget*, const QNBConfiguration&, int deviceType, QNBDiskSaveCompletion completion) override
    {
        // Only the device type is recorded for a save panel; askedFolder keeps the value that the
        // last open panel gave it.
        askedDeviceType = deviceType;
        completion(response, save);
    }
    // 1 accepts the panel and 0 cancels it, as the blank diskette test does at its end. The
    // results below are handed to the completion in both cases.
    int response = 1;
    QNBDiskOpenResult open;
    QNBDiskSaveResult save;
    int askedDeviceType = 0;
    bool askedFolder = false;
};

} // namespace

// Opens a machine three times, each time with one configured disk that cannot be loaded, and
// checks the exact alert, the empty drive and the devices view's own idea of what is free.
TEST(QNBDocumentDevices, ConfiguredDisksThatCannotGoInSayWhichAndLeaveTheDriveEmpty)
{
    DocumentTestKit kit;
    const std::string missing = (TestTempDir() / "gone.dsk").string();
    const std::string missingHardDisk = (TestTempDir() / "gone.hdv").string();
    // A 2IMG file too short for its header.
    const std::string damaged = MakeSizedFile("damaged.2mg", 10).string();
    // The code is taken from the image class itself, so the expected alert below follows whatever
    // the class reports. The temporary image is gone at the end of this statement, before the
    // document tries the same file.
    const int damagedCode = QNBHDImage(damaged).Open();
    ASSERT_NE(damagedCode, 0);
    const std::string configured = Format(LocalizedFormat("CantLoadConfiguredDisk"), missing);
    // Which disk, then why: two sentences, with no semicolon after the first one's stop.
    auto andWhy = [](const std::string& path, const std::string& why) {
        const std::string which = Format(LocalizedFormat("CantLoadConfiguredDisk"), path);
        EXPECT_TRUE(which.ends_with(".")) << which;
        return which + " " + why;
    };
    // A diskette's alert is the first sentence alone, while a hard disk's goes on with the reason
    // for its error code. The code is padded to two digits to find the text, so a code of 3 looks
    // up HDErr03.
    const struct {
        int deviceType;
        std::string path;
        std::string alert;
    } cases[] = {
        {QNBDeviceDiskII, missing, configured},
        {QNBDeviceHardDisk, missingHardDisk, andWhy(missingHardDisk, LocalizedText("HDErr03"))},
        {QNBDeviceHardDisk, damaged, andWhy(damaged, LocalizedText(Format("HDErr%02d", damagedCode)))},
    };
    for (const auto& c : cases) {
        kit.alerts.Clear();
        // The first list given to MachineWithDrives names the slots with diskette drives and the
        // second those with hard disks. Each case gets just the kind of drive it needs, which
        // makes the check for a free drive below speak of that one kind.
        QNBConfiguration configuration = c.deviceType == QNBDeviceDiskII ? MachineWithDrives({6}) : MachineWithDrives({}, {7});
        const int slot = c.deviceType == QNBDeviceDiskII ? 6 : 7;
        configuration.SlotDevice(slot, 0).SetOption("FixededVolume", KXPlistValue(c.path));
        std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
        EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{c.alert}) << c.path;
        EXPECT_EQ(DocumentDevicesWhere(*document, slot, 0), "") << "the drive exists and is empty: " << c.path;
        auto* view = dynamic_cast<AppleIIDevicesView*>(document->devicesView());
        ASSERT_TRUE(view);
        EXPECT_TRUE(c.deviceType == QNBDeviceDiskII ? view->HasFreeDiskdrive() : view->HasFreeRivaDedidrive());
        // Each round closes its machine before the next one opens, so the alerts cleared at the
        // top of the loop can only be joined by those of the new machine.
        document->close();
    }
}

// Fills the diskette drives one by one and compares the queries with what the insertions did, then
// goes through the ways an insertion in a default drive can fail. The steps build on each other: a
// later one relies on which drives the earlier ones left full.
TEST(QNBDocumentDevices, DefaultDrivesFillFromTheHighestSlotAndTheQueriesAgree)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({5, 6}, {2, 7}));
    std::vector<std::string> disks;
    for (int n = 0; n < 5; ++n)
        disks.push_back(MakeSizedFile("disk" + std::to_string(n) + ".dsk", kDocumentDevicesDiskette).string());
    // The slot counts before the connection: both drives of slot 6 fill before the first drive of
    // slot 5, although the configuration was given slot 5 first.
    const std::pair<int, int> order[] = {{6, 0}, {6, 1}, {5, 0}, {5, 1}};
    for (size_t n = 0; n < 4; ++n) {
        EXPECT_TRUE(document->hasFreeDisketteDrive());
        document->insertDisketteInDefaultDrive(disks[n]);
        EXPECT_EQ(DocumentDevicesWhere(*document, order[n].first, order[n].second), disks[n]);
        EXPECT_TRUE(document->hasInsertedDiskette(disks[n]));
    }
    // All full: the query says so and the insertion does nothing.
    EXPECT_FALSE(document->hasFreeDisketteDrive());
    document->insertDisketteInDefaultDrive(disks[4]);
    EXPECT_FALSE(document->hasInsertedDiskette(disks[4]));
    // Paths compare as they are written.
    EXPECT_FALSE(document->hasInsertedDiskette((TestTempDir() / "." / "disk0.dsk").string()));

    // 1600 blocks of 512 bytes make an 800 KB volume. With hard disks in slots 2 and 7 the default
    // is slot 7, first connection, which leaves its second connection as the next candidate for
    // the failures below.
    const std::string hardDisk = MakeSizedFile("one.hdv", 1600 * 512).string();
    document->insertHardDiskInDefaultDrive(hardDisk);
    EXPECT_EQ(DocumentDevicesWhere(*document, 7, 0), hardDisk);
    EXPECT_TRUE(document->hasInsertedHardDisk(hardDisk));
    EXPECT_FALSE(document->hasMountedProDosFolder(hardDisk));
    EXPECT_TRUE(document->hasFreeVadiDrive());
    EXPECT_TRUE(Texts(kit.alerts).empty());

    // A hard disk in use elsewhere: code 5's text, and no other drive is tried.
    int error = 0;
    const std::string locked = MakeSizedFile("locked.hdv", 1600 * 512).string();
    // The test takes the lock itself and so plays the other user of the file. It has to hold it
    // across the insertion and give it back afterwards; an insertion after the release would find
    // the file free.
    const int held = PlatformFiles::OpenLocked(locked, true, error);
    ASSERT_GE(held, 0);
    document->insertHardDiskInDefaultDrive(locked);
    PlatformFiles::CloseLocked(held);
    EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{LocalizedText("HDErr05")});
    EXPECT_EQ(DocumentDevicesWhere(*document, 7, 1), "");

    // A 140 KB ProDOS diskette given as a hard disk: the user learns where it belongs.
    kit.alerts.Clear();
    // The file has exactly the size of a diskette image, and that is why it gets a text of its
    // own. The alerts were cleared just before, so the comparison sees this refusal alone.
    document->insertHardDiskInDefaultDrive(MakeSizedFile("prodos.po", kDocumentDevicesDiskette).string());
    EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{LocalizedText("HDErr12")});
    EXPECT_EQ(DocumentDevicesWhere(*document, 7, 1), "");

    // An unreadable diskette: the exception's text.
    kit.alerts.Clear();
    // 61 stands for slot 6, first connection. All four diskette drives are full at this point, and
    // without a free one the insertion below would do nothing and show no alert.
    document->OnRemoveDisk(61);
    const std::string notADisk = MakeSizedFile("short.dsk", 1000).string();
    document->insertDisketteInDefaultDrive(notADisk);
    // Only the number of alerts is checked, and the drive that was just emptied has to be empty
    // still: a file of 1000 bytes is refused before it takes the place of a diskette.
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), "");
}

// A disk from the configuration and one inserted by hand sit side by side in slot 6. The list of
// disks outside the configuration must hold the second one only, while the list of URLs holds
// both.
TEST(QNBDocumentDevices, MountedDiskListsKeepConfiguredDisksApart)
{
    DocumentTestKit kit;
    const std::string configured = MakeSizedFile("configured disk.dsk", kDocumentDevicesDiskette).string();
    const std::string inserted = MakeSizedFile("inserted.dsk", kDocumentDevicesDiskette).string();
    QNBConfiguration configuration = MachineWithDrives({6});
    // The configured disk takes the second connection on purpose. The default drive for the other
    // one is then the first connection, so the order of the URLs below comes from the drives and
    // not from the order in which the disks went in.
    configuration.SlotDevice(6, 1).SetOption("FixededVolume", KXPlistValue(configured));
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    document->insertDisketteInDefaultDrive(inserted);

    const std::vector<MountedDiskInfo> notInConfig = document->mountedDisksNotInConfig();
    ASSERT_EQ(notInConfig.size(), 1u);
    EXPECT_EQ(notInConfig[0].mDiskID, inserted);
    EXPECT_EQ(notInConfig[0].mDiskStorageType, MountedDiskInfo::kDisketteImage);
    EXPECT_EQ(notInConfig[0].mSlotNo, 6);
    EXPECT_EQ(notInConfig[0].mConnectionNo, 0);
    // The expected URLs are made by QUrl as well, so the space in the configured disk's name is
    // written the same way on both sides of the comparison.
    const std::vector<std::string> urls = document->URLsOfMountedDisks();
    EXPECT_EQ(urls, (std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(inserted)).toString().toStdString(),
                                              QUrl::fromLocalFile(QString::fromStdString(configured)).toString().toStdString()}));
}

// Covers the two questions an eject can ask: whether a configured disk may leave the
// configuration, and whether changes that cannot be saved may be dropped. The first part ends with
// an empty drive and a configuration without the disk, which the second part needs.
TEST(QNBDocumentDevices, EjectingAConfiguredDiskAsksFirstAndAFailedWriteBackIsDiscardedOnlyWhenConfirmed)
{
    DocumentTestKit kit;
    const std::string configured = MakeSizedFile("configured.dsk", kDocumentDevicesDiskette).string();
    QNBConfiguration configuration = MachineWithDrives({6});
    configuration.SlotDevice(6, 0).SetOption("FixededVolume", KXPlistValue(configured));
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    ASSERT_EQ(DocumentDevicesWhere(*document, 6, 0), configured);

    // "No": the diskette and the configuration stay.
    kit.alerts.chooseFirstButton = false;
    document->OnRemoveDisk(61);
    EXPECT_EQ(Texts(kit.alerts),
              std::vector<std::string>{Format(LocalizedFormat("ConfirmRemoveDiskFromConfig"), configured)});
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), configured);
    // Refusing must leave no trace: neither the disk's entry nor the document's edited state may
    // change. The same flag is true after the "Yes" below, because the entry is then removed from
    // the configuration.
    EXPECT_FALSE(document->isDocumentReallyEdited());
    // "Yes": ejected and no longer part of the configuration.
    kit.alerts.chooseFirstButton = true;
    document->OnRemoveDisk(61);
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), "");
    EXPECT_FALSE(document->configuration()->SlotDevice(6, 0).GetOption("FixededVolume"));
    EXPECT_TRUE(document->isDocumentReallyEdited());

    // A changed diskette whose image was moved away cannot be saved: it stays, unless the
    // user lets the changes go, in the one question that also says why. A disk outside the
    // configuration asks nothing else.
    const std::string moved = MakeSizedFile("moved.dsk", kDocumentDevicesDiskette).string();
    // The round that keeps the diskette comes first. It ends with the image back in place and the
    // diskette saved and ejected, so the second round can insert the same file again.
    for (bool discard : {false, true}) {
        kit.alerts.Clear();
        document->insertDisketteInDefaultDrive(moved);
        QNBDiskDrive* drive = DocumentDevicesDrive(*document, 6, 0);
        ASSERT_EQ(DocumentDevicesWhere(*document, 6, 0), moved);
        // The nibble written while the motor runs makes the diskette a changed one. Without a
        // change the eject would have nothing to save, and the missing image would not matter.
        drive->MotorOn(0);
        drive->WriteNibble(0x96, 1000);
        drive->MotorOff(2000);
        // Renaming the file while the diskette is in the drive makes the save fail, yet keeps the
        // image at hand so that it can be put back below.
        fs::rename(moved, moved + ".away");
        kit.alerts.chooseFirstButton = discard;
        document->OnRemoveDisk(61);
        // The expected reason is built from the same exception code and path that the failed save
        // reports, and the question follows after a blank line, all in one alert.
        const std::string moved12 = LocalizedTextForException(
            KXException("QNBDiskette", QNBDiskette::kImageMoved, moved.c_str()));
        EXPECT_EQ(Texts(kit.alerts),
                  std::vector<std::string>{moved12 + "\n\n" + LocalizedText("ConfirmDiscardDiskChanges")});
        EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), discard ? "" : moved) << "discard " << discard;
        // The name comes back in both rounds. After a refusal this is what lets the next eject
        // succeed; after a discard the drive is already empty and the file is only tidied up.
        fs::rename(moved + ".away", moved);
        if (!discard) {
            kit.alerts.chooseFirstButton = true;
            document->OnRemoveDisk(61); // saved now that the image is back
            EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), "");
        }
    }
}

// Runs the eject against a disk that fails in the middle of rewriting the image, once for each
// answer to the question, and then once more after an eject made directly on the drive.
// Throughout, the flush timer must stay silent about a failure the user is being told of.
TEST(QNBDocumentDevices, EjectingADisketteWhoseImageWasLeftDamagedSaysSoInTheQuestionBeforeTheChangesCanGo)
{
    // Outlives the machine's drives.
    CountingMachineLock lock;
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(*document, lock);
    // A folder that refuses new files has the image rewritten in place; a disk that dies
    // part-way takes neither the new bytes nor the old ones back.
    const DiskFaults dying{.createError = EACCES, .dyingAfter = 1024};
    // What the flush timers tell the user.
    RecordingApplication application;
    // The installed pointer is global and refers to a local object, so it is cleared at the end of
    // the test. The recorder is separate from the kit's alerts: one collects what the timers tell,
    // the other what the window asks.
    ApplicationServices::Install(&application);
    // The recorder notes other events too, so only those that begin with "alert " are kept. The
    // result is read afresh at each call and covers the whole test, since nothing clears the
    // recorder between the rounds.
    const auto told = [&] {
        std::vector<std::string> alerts;
        for (const std::string& event : application.Events())
            if (event.starts_with("alert "))
                alerts.push_back(event);
        return alerts;
    };
    // Each round has an image of its own, because the fault leaves the first one partly
    // overwritten until the diskette is saved again.
    for (bool letGo : {false, true}) {
        kit.alerts.Clear();
        const fs::path path = MakeSizedFile(letGo ? "damaged-gone.dsk" : "damaged-kept.dsk", kDocumentDevicesDiskette);
        std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, document, path.string());
        // Track 0 is rewritten before the diskette goes into the drive, so it is inserted with
        // unsaved changes. The 4096 bytes are the track's 16 sectors of 256 bytes, and the same
        // value is looked for in the file afterwards.
        quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0xA5));
        drive->InsertDiskette(diskette, true);
        kit.alerts.chooseFirstButton = letGo;
        {
            // The faults last as long as this object, and the braces end them before the diskette
            // is ejected again below. The question has to be answered inside them, as the eject
            // tries to save first.
            FailingDisk disk(dying);
            // The flush timer ticks while the user reads the question, its save failing
            // the same way: it tells nothing more.
            kit.alerts.whileShown = [&](const AlertRequest&) {
                // The tick comes from within the alert, when the eject is not yet decided. The
                // drive is asked for its diskette each time, so a tick that found the drive empty
                // would do nothing.
                if (QNBDiskette* inserted = drive->GetDiskette())
                    inserted->OnFlushTimer();
            };
            document->OnRemoveDisk(61);
            kit.alerts.whileShown = nullptr;
        }
        const std::string damaged =
            LocalizedTextForException(KXException("QNBDiskette", QNBDiskette::kImageDamaged, path.c_str()));
        const std::string question = LocalizedText("ConfirmDiscardDamagedDiskChanges");
        // One question says both.
        EXPECT_EQ(Texts(kit.alerts), (std::vector<std::string>{damaged + "\n\n" + question})) << "let go " << letGo;
        EXPECT_EQ(told(), std::vector<std::string>()) << "let go " << letGo;
        EXPECT_NE(damaged.find("damaged"), std::string::npos) << damaged;
        EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), letGo ? "" : path.string());
        // Only the refused round still has a diskette. With the disk working, the same command
        // saves it without a question, which also empties the drive for the next round.
        if (!letGo) {
            // Kept: written whole once the disk works again.
            kit.alerts.Clear();
            document->OnRemoveDisk(61);
            EXPECT_TRUE(Texts(kit.alerts).empty());
            EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), "");
            // The image starts with track 0, so its first 4096 bytes are the rewritten track.
            // Finding the new value in each of them shows that the half-written state has been
            // replaced by a full one.
            const std::vector<uint8_t> bytes = quenby::test::ReadAll(path);
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 4096, [](uint8_t b) { return b == 0xA5; }));
        }
    }
    // A script's eject left it damaged and heard so: the ticks after it tell nothing more,
    // nor during the window's question.
    kit.alerts.Clear();
    const fs::path path = MakeSizedFile("damaged-by-script.dsk", kDocumentDevicesDiskette);
    std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, document, path.string());
    quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0xA5));
    drive->InsertDiskette(diskette, true);
    // Unlike in the loop, the faults now last to the end of the test. The direct eject, both ticks
    // and the window's question therefore all meet the same failing disk.
    FailingDisk disk(dying);
    // Called on the drive itself, the eject reports the failure to its caller by an exception and
    // leaves the diskette in place. The next line relies on that, as it asks the drive for its
    // diskette without a check.
    EXPECT_THROW(drive->EjectDiskette(false), KXException);
    drive->GetDiskette()->OnFlushTimer();
    kit.alerts.chooseFirstButton = false;
    kit.alerts.whileShown = [&](const AlertRequest&) { drive->GetDiskette()->OnFlushTimer(); };
    document->OnRemoveDisk(61);
    kit.alerts.whileShown = nullptr;
    EXPECT_EQ(Texts(kit.alerts).size(), 1u);
    EXPECT_EQ(told(), std::vector<std::string>());
    // The disk still fails here, so the changes have to be dropped on purpose. Otherwise the drive
    // would keep an unsaved diskette when the machine is torn down.
    drive->EjectDisketteDiscardingChanges(true);
    ApplicationServices::Install(nullptr);
}

// A diskette written back but for a track that does not read back (a program's own
// format): the eject says that only what could not be saved is lost, over the machine's
// window, and the image keeps everything else.
TEST(QNBDocumentDevices, EjectingADisketteWrittenButForATrackSaysOnlyThatIsLost)
{
    // Outlives the machine's drives.
    CountingMachineLock lock;
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(*document, lock);
    for (bool letGo : {false, true}) {
        const fs::path path =
            MakeSizedFile(letGo ? "own-format-gone.dsk" : "own-format-kept.dsk", kDocumentDevicesDiskette);
        std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, document, path.string());
        // Track 0 gets contents that can be turned back into sectors and track 1 gets some that
        // cannot. One diskette thus holds a change that is saved and a change that is not, within
        // a single eject.
        quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0xA5));
        quenby::test::WriteOwnFormatTrack1(lock, *diskette, quenby::test::DriveAfterwards::AtRest);
        drive->InsertDiskette(diskette, true);
        kit.alerts.Clear();
        kit.alerts.chooseFirstButton = letGo;
        document->OnRemoveDisk(61);
        // The text is nested: the track's own phrase, here for track 1, is put into the sentence
        // that names the image. The question then follows after a blank line.
        const std::string unread = Format(LocalizedFormat("DisketteUnreadSectors"), path.string(),
                                          Format(LocalizedFormat("DisketteTrackUnread"), 1));
        EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{unread + "\n\n" +
                                                              LocalizedText("ConfirmDiscardUnsavedPartDiskChanges")})
            << "let go " << letGo;
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.window, document->mainWindow());
        EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), letGo ? "" : path.string());
        // Checked after both answers, since the readable track is written before the question is
        // decided. Letting the rest go does not take track 0 back.
        const std::vector<uint8_t> bytes = quenby::test::ReadAll(path);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 4096, [](uint8_t b) { return b == 0xA5; }));
        // The refused diskette is still in the drive and track 1 would fail again on a normal
        // eject. It is dropped so that the next round finds the drive empty.
        if (!letGo)
            drive->EjectDisketteDiscardingChanges(true);
    }
}

// What the host refuses of a folder volume's held write is told when the write-back meets
// it, over the window of the machine whose volume it is.
TEST(QNBDocumentDevices, AHeldWriteTheHostRefusesIsToldOverItsMachinesWindow)
{
    // Installed before the machine's hard disk, whose write-back timer runs on it, and
    // gone after it.
    struct ManualFlushes {
        // The scheduler is a member and so exists before this body installs it. Because the struct
        // is declared ahead of the kit and the document, it is destroyed after them, and their
        // timers do not outlast it.
        ManualFlushes() { FlushSchedulers::Install(&flushes); }
        ~ManualFlushes() { FlushSchedulers::Install(nullptr); }
        ManualFlushScheduler flushes;
    } manual;
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({}, {7}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const fs::path folder = TestTempDir() / "TOLD";
    fs::create_directories(folder);
    quenby::test::WriteAll(folder / "B1.BIN", std::vector<uint8_t>(100, 'o'));
    ASSERT_TRUE(document->mountMacFolderAsProDos(folder.string(), 7, 0, false));
    // The volume keeps this write back instead of passing it to the host at once, so the failure
    // appears only when the write-back timer runs. The file on the host still holds its 100 old
    // bytes.
    quenby::test::HoldAWrite(*HardDisk(*document, 7, 0), 'n');
    {
        // With no space left the held write fails with ENOSPC, the error that the expected text
        // below is made from.
        FailingDisk disk({.spaceLeft = 0});
        // Time is advanced by hand, a second at a time and for at most 40 of them, without real
        // waiting. Processing events after each step lets an alert that was posted to the main
        // thread appear, and the loop stops at the first one.
        for (int second = 0; second < 40 && kit.alerts.Alerts().empty(); ++second) {
            manual.flushes.Advance(std::chrono::seconds(1));
            QApplication::processEvents();
        }
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        const AlertRequest alert = kit.alerts.Alerts()[0].request;
        EXPECT_EQ(alert.text, QNBHardDisk::FailureText({(folder / "B1.BIN").string(), ENOSPC}) + " " +
                                  LocalizedText("UnsavedChangesKept"));
        EXPECT_EQ(alert.window, document->mainWindow());
        // The refused write would otherwise stay with the volume. It is dropped while the disk
        // still fails, so no later write-back can meet it as the machine is closed.
        HardDisk(*document, 7, 0)->EjectVolumeDiscardingChanges();
    }
}

// An alert about one machine comes over that machine's window, also when another machine's
// window is in front: what its diskette's 30-second write-back meets (handed over as the
// media hand their alerts), a file Disks > Insert Diskette cannot take, a folder another
// machine's drive holds, a freeze its machine does not reach.
TEST(QNBDocumentDevices, AnAlertAboutAMachineComesOverItsWindowWithAnotherInFront)
{
    // Both outlive the machines' drives.
    CountingMachineLock lock;
    struct InstalledServices {
        // Installs the application's real services, since this test is about the path on which an
        // alert finds its machine's window. As the struct stands before the kit, the services are
        // taken down only after both documents are gone.
        InstalledServices() { ApplicationServices::Install(&services); }
        ~InstalledServices() { ApplicationServices::Install(nullptr); }
        QuenbyApplicationServices services{UserDefaults::Standard()};
    } installed;
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> first = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*first));
    std::shared_ptr<QNBDocument> second = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*second));
    // The second machine comes to the front so that an alert placed over the active window would
    // be caught. The cases below all concern the first machine.
    second->mainWindow()->raise();
    second->mainWindow()->activateWindow();
    const fs::path notADiskette = MakeSizedFile("not a diskette.dsk", 1000);
    const fs::path folder = TestTempDir() / "HELD BY THE OTHER";
    fs::create_directories(folder);
    // The second machine has to hold the folder before the cases run, because the third one tries
    // to mount the same folder in the first machine and must be refused.
    ASSERT_TRUE(second->mountMacFolderAsDOS(folder.string(), 6, 0, false));
    const struct {
        const char* what;
        std::function<void()> meet;
    } cases[] = {
        {"a diskette's write-back the host refuses, at its tick",
         [&] {
             // The failing disk covers just the tick. The diskette is then thrown out with its
             // changes, which leaves slot 6 of the first machine empty for the two cases after it.
             QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(*first, lock);
             std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(
                 lock, first, MakeSizedFile("refused.dsk", kDocumentDevicesDiskette).string());
             quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0xA5));
             drive->InsertDiskette(diskette, true);
             {
                 FailingDisk disk({.spaceLeft = 0});
                 drive->GetDiskette()->OnFlushTimer();
             }
             drive->EjectDisketteDiscardingChanges(true);
         }},
        {"Disks > Insert Diskette... of a file that is no diskette",
         [&] {
             // The panel's completion is called directly with its result, so no panel opens. The
             // file has 1000 bytes, too few for a diskette image.
             first->diskOpenPanelDidEndWithResponse(QNBFilePanelChooser::kOK, {notADiskette.string(), 6, 0});
         }},
        {"a folder the other machine's drive holds",
         [&] { first->mountDOSFolderPanelDidEndWithResponse(QNBFilePanelChooser::kOK, {folder.string(), 6, 0}); }},
        {"a freeze the machine does not reach",
         [&] {
             // With parks off, the fake computer does not come to rest when asked to freeze. The
             // alert does not come within the call, so events are processed until it is there;
             // after that the machine is allowed to rest again and is released, so that it can be
             // closed normally.
             DocumentTestKit::Fake(*first).parks = false;
             first->FreezeMachine();
             TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); });
             DocumentTestKit::Fake(*first).parks = true;
             first->UnfreezeMachine();
         }},
    };
    for (const auto& c : cases) {
        kit.alerts.Clear();
        c.meet();
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u) << c.what;
        EXPECT_EQ(kit.alerts.Alerts()[0].request.window, first->mainWindow()) << c.what;
    }
}

// What the first build of a machine says comes as its window loads, before the window
// would show: the window shows first, titled with the machine's name, and the alert stands
// over it.
TEST(QNBDocumentDevices, WhatAMachinesFirstBuildSaysStandsOverItsWindowShownWithItsName)
{
    DocumentTestKit kit;
    QNBConfiguration withAGoneDiskette = MachineWithDrives({6});
    withAGoneDiskette.SlotDevice(6, 0).SetOption(
        "FixededVolume", KXPlistValue((TestTempDir() / "gone" / "configured.dsk").string()));
    const struct {
        const char* what;
        QNBConfiguration configuration;
        // Tells the two kinds of first build apart: with a missing diskette the machine is still
        // built and only the drive is empty, while an unreadable ROM leaves the document without a
        // computer.
        bool builds;
    } cases[] = {
        {"a configured diskette that is not there", withAGoneDiskette, true},
        {"a ROM image that cannot be read", MachineWithDrives({6}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
        // The document takes ownership of its configuration, so it is given a copy and the table
        // keeps its own.
        document->setConfiguration(std::make_unique<QNBConfiguration>(c.configuration));
        if (!c.builds)
            document->setComputerFactory(
                [](const QNBConfiguration&, int, const auto&) -> std::unique_ptr<AIIComputer> {
                    // The factory throws what a computer with an unreadable ROM image would throw.
                    // It is set before the window is shown, because the first build happens while
                    // the window loads.
                    throw KXException("AIIComputer", 1, "/nowhere/apple2e.rom");
                });
        kit.alerts.Clear();
        // The window's state is noted at the moment the alert appears. Looking at it after Show
        // would prove nothing, as the window is on the screen by then in either order.
        struct AsShown {
            bool onTheScreen;
            QString title;
        };
        std::vector<AsShown> shown;
        kit.alerts.whileShown = [&shown](const AlertRequest& alert) {
            shown.push_back({alert.window && alert.window->isVisible(),
                             alert.window ? alert.window->windowTitle() : QString()});
        };
        kit.Show(document);
        kit.alerts.whileShown = nullptr;
        // This must stop the test when it fails, because the lines below read the first entry.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.window, document->mainWindow());
        EXPECT_TRUE(shown[0].onTheScreen) << "the alert came before its window";
        // Only the beginning of the title is compared, which leaves room for anything that follows
        // the machine's name.
        EXPECT_TRUE(shown[0].title.startsWith(QString::fromStdString(document->displayName())))
            << shown[0].title.toStdString();
        EXPECT_EQ(document->computer() != nullptr, c.builds);
        document->close();
    }
}

// A folder mounted as a DOS 3.3 diskette whose write-back the host refuses is kept as any
// other diskette: the eject and the close questions name its file, the changes stay in the
// drive, and they reach the folder once the host takes them.
TEST(QNBDocumentDevices, AFolderDisketteWhoseWriteBackFailsIsKeptAndNamedByTheQuestions)
{
    // Outlives the machine's drives.
    CountingMachineLock lock;
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    QNBDiskDrive* drive = DocumentTestKit::DriveOfTheTest(*document, lock);
    const fs::path folder = TestTempDir() / "dos folder written back";
    fs::create_directories(folder);
    // The mapping can come back null, so it is checked before its contents are used to make the
    // folder's storage.
    std::unique_ptr<QNBDOSMappingData> mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    ASSERT_TRUE(mapping);
    std::unique_ptr<QNBDiskette> diskette =
        CreateDisketteForStorage(lock, document, std::make_unique<QNBFolderDisketteStorage>(*mapping));
    // DOS saves a new file: every track of the diskette as its volume now holds them.
    {
        TrackCollectionType tracks;
        // Collects the diskette's tracks by half-track number; a position without data is filled
        // with an empty track, so that the ones after it keep their index.
        for (uint32_t halfTrack = 0; halfTrack < 100; ++halfTrack)
            tracks.push_back(diskette->GetTrackData(halfTrack).value_or(NibbleTrack()));
        std::vector<uint8_t> image;
        ASSERT_TRUE(DenibblizeTracks(tracks, image, 1, true));
        // The volume is given exactly the size that belongs to its number of tracks and sectors,
        // whatever length the decoded tracks came to.
        image.resize(QNBFolderDisketteStorage::kVolumeBytes);
        QNBDOSVolume volume(image, false, QNBFolderDisketteStorage::kTracks, QNBFolderDisketteStorage::kSectors);
        // The three bytes are Apple text with the high bit set: 0xC8 is 'H' with 0x80 added, 0xC9
        // is 'I' and 0x8D is a carriage return. On the host the file must read "HI" and a newline,
        // as checked at the end.
        ASSERT_EQ(volume.AddFile("HELLO", {0xC8, 0xC9, 0x8D}, 'T', false), 0);
        // The whole volume is written back, not only the new file's sectors, because saving a file
        // also changes the catalog and the map of free sectors on other tracks.
        for (uint32_t track = 0; track < QNBFolderDisketteStorage::kTracks; ++track)
            quenby::test::RewriteTrack(lock, *diskette, int(track), volume.GetTrackData(track));
    }
    drive->InsertDiskette(diskette, true);
    const fs::path file = folder / "HELLO";
    // One text goes inside another: the innermost names the host file and the reason, and the
    // diskette's exception carries it. Both parts are looked for separately further down, so a
    // wording that lost either of them would fail.
    const std::string refused =
        LocalizedTextForException(KXException("QNBDisketteStorage", 5, WriteBackFailureText(file.string(), ENOSPC)));
    {
        FailingDisk disk({.spaceLeft = 0});
        // An eject, cancelled: the diskette stays with its changes.
        kit.alerts.chooseFirstButton = false;
        document->OnRemoveDisk(61);
        EXPECT_EQ(Texts(kit.alerts),
                  std::vector<std::string>{refused + "\n\n" + LocalizedText("ConfirmDiscardDiskChanges")});
        EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), folder.string());
        // The question of a close, and so of a quit, kept open.
        kit.alerts.Clear();
        // The answer is still the second button, so the result is false: the changes were neither
        // saved nor given up, and a close has to stop here.
        EXPECT_FALSE(document->drivesFlushedOrDiscarded());
        // The text has three parts with blank lines between them: a header with the machine's
        // name, what would be lost and why, and the question whether to close anyway.
        EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{
                                         Format(LocalizedFormat("DiskChangesNotSavedHeader"), document->displayName()) +
                                         "\n\n" + Format(LocalizedFormat("DiskChangesLostText"), refused) + "\n\n" +
                                         LocalizedText("CloseMachineAnywayQuestion")});
        EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), folder.string());
    }
    // Neither the refused eject nor the refused close may leave a beginning of the file in the
    // folder. The file appears for the first time with the successful eject below.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(refused.find(file.string()), std::string::npos) << refused;
    EXPECT_NE(refused.find(LocalizedFileErrorText(ENOSPC)), std::string::npos) << refused;

    // The host takes it now: the eject writes the file and asks nothing.
    kit.alerts.Clear();
    document->OnRemoveDisk(61);
    EXPECT_TRUE(Texts(kit.alerts).empty());
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), "");
    std::vector<uint8_t> hello = {'H', 'I', '\n'};
    // A DOS 3.3 text file records no length in bytes, so the host file gets the whole sector: the
    // 3 characters and then 253 zeros, 256 bytes together.
    hello.resize(256, 0);
    EXPECT_EQ(quenby::test::ReadAll(file), hello);
}

// A hard disk whose changes cannot be saved stays in its drive unless the user, told in
// one question what failed and why, lets them go: a folder volume's file whose held write
// the host refuses, one left damaged, a folder or an image whose sync the host refuses.
// Let go, the file keeps what it held; kept, it is written once the host takes it.
TEST(QNBDocumentDevices, EjectingAHardDiskWhoseChangesCannotBeSavedAsksOnceSayingWhatAndWhy)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({}, {7}));
    QNBHardDisk* hardDisk = HardDisk(*document, 7, 0);
    ASSERT_TRUE(hardDisk);
    // The error column is what the alert has to name, which is not always the first thing that
    // went wrong: in the second case creating a file fails with EACCES, but the reported error is
    // the EIO of the rewriting in place that followed.
    const struct {
        const char* what;
        bool folder;
        bool heldWrite;
        DiskFaults faults;
        int error;
        bool damaged;
    } cases[] = {
        {"a folder's file on a full disk", true, true, {.spaceLeft = 0}, ENOSPC, false},
        {"a folder's file rewritten in place on a dying disk", true, true, {.createError = EACCES, .dyingAfter = 20},
         EIO, true},
        {"a folder whose sync is refused", true, false, {.syncError = EIO}, EIO, false},
        {"an image whose sync is refused", false, false, {.syncError = EIO}, EIO, false},
    };
    // Four cases with two answers each give EJECT1 to EJECT8. No round sees a file that an earlier
    // one changed or damaged.
    int number = 0;
    for (const auto& c : cases) {
        for (bool letGo : {false, true}) {
            const std::string label = std::string(c.what) + (letGo ? ", let go" : ", kept");
            const fs::path place = TestTempDir() / ("EJECT" + std::to_string(++number) + (c.folder ? "" : ".hdv"));
            const fs::path file = place / "B1.BIN";
            const std::vector<uint8_t> old(100, 'o');
            if (c.folder) {
                fs::create_directories(place);
                quenby::test::WriteAll(file, old);
                ASSERT_TRUE(document->mountMacFolderAsProDos(place.string(), 7, 0, false)) << label;
            } else {
                // MakeSizedFile is given only a name, while the insertion uses the full path in
                // the test's folder. The next check on the drive's location shows that both mean
                // the same file.
                MakeSizedFile(place.filename().string(), 1600 * 512);
                document->insertHardDiskInDefaultDrive(place.string());
            }
            ASSERT_EQ(DocumentDevicesWhere(*document, 7, 0), place.string()) << label;
            // The cases without a held write have no file contents waiting. In those it is the
            // final sync of the eject that fails.
            if (c.heldWrite)
                quenby::test::HoldAWrite(*hardDisk, 'n');
            kit.alerts.Clear();
            kit.alerts.chooseFirstButton = letGo;
            {
                FailingDisk disk(c.faults);
                document->OnRemoveDisk(71);
            }
            // The alert names the thing that failed: the file B1.BIN for a held write, but the
            // folder or the image itself when its sync is refused.
            const QNBWriteBackFailure failure{(c.heldWrite ? file : place).string(), c.error, c.damaged};
            const std::string question =
                LocalizedText(c.damaged ? "ConfirmDiscardDamagedVolumeChanges" : "ConfirmDiscardVolumeChanges");
            EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{QNBHardDisk::FailureText(failure) + "\n\n" + question})
                << label;
            EXPECT_EQ(DocumentDevicesWhere(*document, 7, 0), letGo ? "" : place.string()) << label;
            // The faults ended with the braces above, so the same eject now goes through in
            // silence. It also empties the drive, and each round needs it empty for its own
            // volume.
            if (!letGo) {
                kit.alerts.Clear();
                document->OnRemoveDisk(71);
                EXPECT_TRUE(Texts(kit.alerts).empty()) << label;
                EXPECT_EQ(DocumentDevicesWhere(*document, 7, 0), "") << label;
            }
            // The mix of letting go and damage is left out because the file was overwritten in
            // part and holds neither its old nor its new contents. In the other rounds the file is
            // 100 times 'o' when the change was dropped and 100 times 'n' when it was saved.
            if (c.heldWrite && !(letGo && c.damaged)) {
                EXPECT_EQ(quenby::test::ReadAll(file), std::vector<uint8_t>(100, letGo ? 'o' : 'n')) << label;
            }
        }
    }
}

// Drives the document's panel commands through the answering chooser. The part about refused hard
// disks runs first on an empty machine, as each of its rounds expects slot 7 to be empty and the
// image not to exist.
TEST(QNBDocumentDevices, ThePanelsAnswersInsertNewAndExistingDisks)
{
    DocumentTestKit kit;
    DocumentDevicesAnsweringChooser chooser;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}, {7}));
    // The blank images get a folder of their own, so that the count of hidden files below sees
    // only what a failed creation left behind.
    const fs::path blanks = TestTempDir() / "blank hard disks";
    fs::create_directories(blanks);
    const std::string blank = (blanks / "new.2mg").string();

    // Too many blocks for a ProDOS volume, also when the count does not fit 32 bits; and
    // each way a disk fails as the image is written, which leaves no part of it. The alert
    // names the file and the reason.
    struct Refused {
        std::string what;
        uint64_t blocks;
        DiskFaults faults;
        int reason;
    };
    // ProDOS counts blocks in 16 bits, so 65535 is the most a volume can have. 65536 is the first
    // count too many, and 2^32 would become 0 if it were cut to 32 bits before the check.
    std::vector<Refused> refused = {{"65536 blocks", 65536, {}, EFBIG}, {"2^32 blocks", uint64_t(1) << 32, {}, EFBIG}};
    // These cases ask for 1600 blocks, a count that is accepted, so the refusal can come only from
    // the disk's fault, and the reason shown has to be that fault's own error.
    for (const quenby::test::DiskFaultCase& fault : quenby::test::WholeFileFaultCases(100))
        refused.push_back({fault.name, 1600, fault.faults, fault.error});
    for (const Refused& c : refused) {
        kit.alerts.Clear();
        // The answer names the file, slot 7, its first connection and the number of blocks; the
        // false after them keeps the disk out of the configuration.
        chooser.save = {blank, 7, 0, c.blocks, false, 0};
        {
            FailingDisk disk(c.faults);
            document->OnInsertBlankRivaDedi();
        }
        EXPECT_EQ(chooser.askedDeviceType, QNBDeviceHardDisk);
        const std::string shown = Format(LocalizedFormat("HDErr08"), blank, LocalizedFileErrorText(c.reason));
        EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{shown}) << c.what;
        EXPECT_NE(shown.find(blank), std::string::npos) << shown;
        EXPECT_NE(shown.find(LocalizedFileErrorText(c.reason)), std::string::npos) << shown;
        EXPECT_EQ(DocumentDevicesWhere(*document, 7, 0), "");
        EXPECT_FALSE(fs::exists(blank)) << c.what;
        // A file that is written under a hidden name first must be removed as well when the
        // writing fails, and the visible name must not appear.
        EXPECT_EQ(quenby::test::HiddenFilesIn(blanks), 0) << c.what;
    }
    // A good count, part of the configuration.
    kit.alerts.Clear();
    // The same path as in the refused rounds is used again, which works only because none of them
    // left a file. This time the disk goes to the second connection and becomes part of the
    // configuration, and that makes the document edited.
    chooser.save = {blank, 7, 1, 1600, true, 0};
    document->OnInsertBlankRivaDedi();
    EXPECT_TRUE(Texts(kit.alerts).empty());
    EXPECT_EQ(DocumentDevicesWhere(*document, 7, 1), blank);
    EXPECT_TRUE(document->configuration()->SlotDevice(7, 1).GetOption("FixededVolume"));
    EXPECT_TRUE(document->isDocumentReallyEdited());

    // A blank diskette over a disk that a machine has inserted is refused.
    const std::string existing = MakeSizedFile("existing.dsk", kDocumentDevicesDiskette).string();
    chooser.open = {existing, 6, 0, false};
    document->OnLoadDisk();
    ASSERT_EQ(DocumentDevicesWhere(*document, 6, 0), existing);
    std::vector<char> before(kDocumentDevicesDiskette);
    std::ifstream(existing, std::ios::binary).read(before.data(), long(before.size()));
    // The "." in the path spells the inserted file differently. The refusal has to recognise it as
    // the same file all the same, although hasInsertedDiskette compares paths as they are written.
    chooser.save = {(TestTempDir() / "." / "existing.dsk").string(), 6, 1, 0, false, 1};
    document->OnInsertBlankDisk();
    EXPECT_EQ(Texts(kit.alerts),
              std::vector<std::string>{Format(LocalizedFormat("BlankDiskOverMountedErr"), chooser.save.path)});
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 1), "");
    EXPECT_EQ(fs::file_size(existing), kDocumentDevicesDiskette);

    // Cancelled: nothing.
    kit.alerts.Clear();
    // The panel still hands over a path with the cancelled answer. The document has to go by the
    // response and leave that path alone.
    chooser.response = 0;
    chooser.save = {(TestTempDir() / "cancelled.dsk").string(), 6, 1, 0, false, 1};
    document->OnInsertBlankDisk();
    EXPECT_FALSE(fs::exists(chooser.save.path));
    EXPECT_TRUE(Texts(kit.alerts).empty());
}

// Two folders that are refused for different reasons: the user's home folder as a ProDOS volume,
// and a folder already in use as a DOS diskette. Both go through the chooser, as a user's choice
// would.
TEST(QNBDocumentDevices, FoldersThatMayNotBeVolumesSayWhy)
{
    DocumentTestKit kit;
    DocumentDevicesAnsweringChooser chooser;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}, {7}));
    const std::string home = QDir::homePath().toStdString();
    chooser.open = {home, 7, 0, false};
    document->OnMountFolderAsProDos();
    EXPECT_TRUE(chooser.askedFolder);
    EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{Format(LocalizedFormat("QNBProDosSharedDisk06"), home)});
    EXPECT_EQ(DocumentDevicesWhere(*document, 7, 0), "");

    // A DOS folder that another machine mounts is refused with a warning.
    const fs::path folder = TestTempDir() / "dos folder";
    fs::create_directories(folder);
    // Registering the folder directly takes the place of a second machine that has it mounted. The
    // controller is shared by the whole process, so the entry is taken out again at the end and
    // does not reach other tests.
    QNBDocumentController::shared().registerMountedDOSFolder(folder.string());
    kit.alerts.Clear();
    chooser.open = {folder.string(), 6, 0, false};
    document->OnMountFolderAsDOS();
    EXPECT_EQ(Texts(kit.alerts), std::vector<std::string>{Format(LocalizedFormat("FolderAlreadyMountedErr"), folder.string())});
    QNBDocumentController::shared().deregisterMountedDOSFolder(folder.string());
}

// Two printers write to one folder, so their file names have to differ. The test also fixes which
// of them counts as the lowest, before and after a rebuild.
TEST(QNBDocumentDevices, TextPrintersNumberTheirFilesAndTheLowestPrinterIsSlotOnesFirstConnection)
{
    DocumentTestKit kit;
    const fs::path folder = TestTempDir() / "printed";
    fs::create_directories(folder);
    QNBConfiguration configuration = MachineWithDrives({});
    for (int slot : {1, 2}) {
        configuration.SetSlotContents(slot, AIICardGrapplerPlus);
        // The default configuration arrives as a separate value. The folder is set in it first,
        // and only then is it stored in the slot, so the printer is built with the folder already
        // known.
        QNBSlotDeviceConfig printer = QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
        printer.SetOption("DirPath", KXPlistValue(folder.string()));
        configuration.SetSlotDevice(slot, 0, printer);
    }
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    ASSERT_TRUE(document->getLowestPrinter());
    EXPECT_EQ(document->getLowestPrinter(), document->configuration()->SlotDevice(1, 0).GetImplementer());
    EXPECT_EQ(document->getLowestPrinter()->GetName(), (folder / "Printer 1 - slot 1.txt").string());
    // A rebuild makes new files.
    document->destroyVirtualMachine();
    EXPECT_EQ(document->getLowestPrinter(), nullptr);
    ASSERT_TRUE(document->constructVirtualMachine());
    // The number runs on over the rebuild: the first machine's two printers took 1 and 2, so slot
    // 1 gets 3 although its slot has not changed. The earlier files are thereby not written over.
    EXPECT_EQ(document->getLowestPrinter()->GetName(), (folder / "Printer 3 - slot 1.txt").string());
    EXPECT_TRUE(Texts(kit.alerts).empty());
}

// A text printer's failure met off the main thread (its file's folder gone as the printer
// comes on line) is handed over, and shows over its machine's window; once that window has
// closed, in the middle of the screen, as every alert about a closed machine.
TEST(QNBDocumentDevices, ATextPrintersFailureShowsOverItsWindowUnlessTheWindowClosedMeanwhile)
{
    DocumentTestKit kit;
    for (const bool closedMeanwhile : {false, true}) {
        SCOPED_TRACE(closedMeanwhile ? "the window closed meanwhile" : "the window open");
        const fs::path folder = TestTempDir() / (closedMeanwhile ? "printed-closed" : "printed-open");
        fs::create_directories(folder);
        QNBConfiguration configuration = MachineWithDrives({});
        configuration.SetSlotContents(1, AIICardGrapplerPlus);
        QNBSlotDeviceConfig entry = QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
        entry.SetOption("DirPath", KXPlistValue(folder.string()));
        configuration.SetSlotDevice(1, 0, entry);
        std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
        auto* printer = dynamic_cast<QNBPrinter*>(document->configuration()->SlotDevice(1, 0).GetImplementer());
        ASSERT_TRUE(printer);
        // Kept while the window is open, because the alert is compared with it only after the
        // pending work has run.
        QWidget* window = document->mainWindow();
        // The test's thread is not the main thread of this executor, made on another one:
        // the printer hands its alert over as the processor thread does.
        std::unique_ptr<ManualMainThreadExecutor> handedOver;
        // The thread is joined at once, so the executor exists before it is used and the thread
        // that made it has ended. RunPending can still be called from here to carry out what was
        // handed over.
        std::thread([&handedOver] { handedOver = std::make_unique<ManualMainThreadExecutor>(); }).join();
        MainThreadExecutors::Install(handedOver.get());
        // Going off line and removing the folder first means that coming back on line has to make
        // a file where there is no folder any more. The alerts are cleared in between, so only
        // that failure is counted.
        printer->SetOnline(false);
        fs::remove_all(folder);
        kit.alerts.Clear();
        printer->SetOnline(true);
        // The executor is uninstalled before its work runs. What was handed over stays with the
        // object and waits for RunPending, which lets the window be closed in between.
        MainThreadExecutors::Install(nullptr);
        EXPECT_TRUE(kit.alerts.Alerts().empty()) << "handed over, not shown at once";
        if (closedMeanwhile)
            document->close();
        handedOver->RunPending();
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.window, closedMeanwhile ? nullptr : window);
        if (!closedMeanwhile)
            document->close();
    }
}

// Follows one slot through three losses of its port: a port that cannot be opened at the start, an
// error answered with "Disconnect", and an error answered with a new attempt that fails too. After
// each, the port's name is gone from the configuration and a placeholder stands in the slot.
TEST(QNBDocumentDevices, ASerialErrorEndsTheConnectionAndDisconnectForgetsThePort)
{
    DocumentTestKit kit;
    QNBConfiguration configuration = MachineWithDrives({});
    configuration.SetSlotContents(2, AIICardSuperSerial);
    configuration.SlotDevice(2, 0).SetDeviceType(QNBDeviceSerial);
    // A port that cannot be opened: the alert names it, the slot gets a placeholder.
    configuration.SlotDevice(2, 0).SetOption("CfgSerialPortName", KXPlistValue(std::string("/dev/quenby-none")));
    int replaced = 0;
    // Counts how often a port is replaced. The observer is added before the machine opens, because
    // the first replacement happens while it is being built.
    const uint64_t token = NotificationCenter::Default().AddObserver(kQNBSerialPortReplacedNotification, nullptr,
                                                                     [&replaced](const Notification&) { ++replaced; });
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    EXPECT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_FALSE(document->configuration()->SlotDevice(2, 0).GetOption("CfgSerialPortName"));
    EXPECT_TRUE(dynamic_cast<QNBSerialImplementer*>(document->configuration()->SlotDevice(2, 0).GetImplementer()));
    EXPECT_EQ(replaced, 1);

    // The error: its text, then the question; "Disconnect" keeps a placeholder.
    kit.alerts.Clear();
    // The failed opening removed the name, so one is put back here. Without it the check below
    // that "Disconnect" forgets the port would pass for the wrong reason.
    document->configuration()->SlotDevice(2, 0).SetOption("CfgSerialPortName", KXPlistValue(std::string("/dev/x")));
    kit.alerts.chooseFirstButton = false;
    document->onSerialError("The line broke.", 2);
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(Texts(kit.alerts)[0], "The line broke." + Format(LocalizedFormat("ReInitExplanation"), 2));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.style, AlertStyle::Critical);
    // Each button says what it does.
    EXPECT_EQ(kit.alerts.Alerts()[0].request.firstButton, LocalizedText("SerialErrReInitButton"));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.firstButtonToolTip, LocalizedText("SerialErrReInitButtonToolTip"));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.secondButton, LocalizedText("SerialErrDisconnectButton"));
    EXPECT_EQ(kit.alerts.Alerts()[0].request.secondButtonToolTip, LocalizedText("SerialErrDisconnectButtonToolTip"));
    EXPECT_FALSE(document->configuration()->SlotDevice(2, 0).GetOption("CfgSerialPortName"));
    EXPECT_TRUE(dynamic_cast<QNBSerialImplementer*>(document->configuration()->SlotDevice(2, 0).GetImplementer()));
    EXPECT_EQ(replaced, 2);
    // "Connect Again" tries the configured port once more: here it fails again, and says so.
    kit.alerts.Clear();
    kit.alerts.chooseFirstButton = true;
    document->configuration()->SlotDevice(2, 0).SetOption("CfgSerialPortName",
                                                          KXPlistValue(std::string("/dev/quenby-none")));
    document->onSerialError("The line broke again.", 2);
    // Two alerts in a row: the question about the error, then the failure to open the port again.
    // The count of replacements goes from 2 to 3 for the one failed attempt.
    ASSERT_EQ(kit.alerts.Alerts().size(), 2u);
    EXPECT_EQ(Texts(kit.alerts)[0], "The line broke again." + Format(LocalizedFormat("ReInitExplanation"), 2));
    EXPECT_FALSE(document->configuration()->SlotDevice(2, 0).GetOption("CfgSerialPortName"));
    EXPECT_EQ(replaced, 3);
    // A report for a slot without a connection is dropped.
    kit.alerts.Clear();
    document->onSerialError("Late.", 3);
    EXPECT_TRUE(kit.alerts.Alerts().empty());
    // The observer writes to a local variable by reference, so it has to be removed before the
    // test returns.
    NotificationCenter::Default().RemoveObserver(token);
}

TEST(QNBDocumentDevices, DisksPutBackGoIntoTheirDrivesAndOnesWithoutADriveAreLetGo)
{
    DocumentTestKit kit;
    const std::string diskette = MakeSizedFile("back.dsk", kDocumentDevicesDiskette).string();
    const std::string orphan = MakeSizedFile("orphan.hdv", 1600 * 512).string();
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    MountedDiskInfo back;
    back.mDiskStorageType = MountedDiskInfo::kDisketteImage;
    back.mDiskID = diskette;
    back.mSlotNo = 6;
    // The second connection is chosen because an insertion in the default drive would pick the
    // first. Finding the diskette here shows that it went back to the drive it came from.
    back.mConnectionNo = 1;
    MountedDiskInfo noDrive;
    noDrive.mDiskStorageType = MountedDiskInfo::kHardDiskImage;
    noDrive.mDiskID = orphan;
    noDrive.mSlotNo = 7;
    // The disk without a drive comes first in the list, so the test also shows that it does not
    // keep the one after it from going in.
    document->reInsertDisks({noDrive, back});
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 1), diskette);
    EXPECT_TRUE(Texts(kit.alerts).empty());
    int error = 0;
    const int fd = PlatformFiles::OpenLocked(orphan, true, error);
    EXPECT_GE(fd, 0) << "the image no drive took is closed";
    PlatformFiles::CloseLocked(fd);

    // A restart puts back what is not in the configuration.
    const std::vector<MountedDiskInfo> kept = document->mountedDisksNotInConfig();
    document->destroyVirtualMachine();
    document->setDisksToReInsert(kept);
    ASSERT_TRUE(document->constructVirtualMachine());
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 1), diskette);
}

// The first half switches a drive's motor on and off and follows the light through the
// notification and the screen view. The second half saves the devices view's state and compares it
// word by word, so a change in the layout shows up here.
TEST(QNBDocumentDevices, TheDriveLightsFollowTheMotorAndTheStateBlockKeepsItsLayout)
{
    DocumentTestKit kit;
    QNBConfiguration configuration = MachineWithDrives({6}, {7});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    QNBSlotDeviceConfig printer = QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
    printer.SetOption("DirPath", KXPlistValue(TestTempDir().string()));
    configuration.SetSlotDevice(1, 0, printer);
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    AppleIIScreenView* screen = document->appleIIScreenView();
    std::vector<bool> lights;
    const uint64_t token = NotificationCenter::Default().AddObserver(
        IDriveAccessLight::kIOActivityNotification, nullptr, [&lights](const Notification& notification) {
            lights.push_back(notification.userInfo.value(IDriveAccessLight::kActivityKey).toBool());
        });
    QNBDiskDrive* drive = DocumentDevicesDrive(*document, 6, 0);
    drive->MotorOn(0);
    // The notification is not expected within the call to the drive, so events are processed until
    // it has arrived. The second wait asks for two entries, since the first is still in the list.
    TestApplication::ProcessEventsUntil([&] { return !lights.empty(); });
    EXPECT_EQ(screen->ioActivity(), 1);
    drive->MotorOff(100);
    TestApplication::ProcessEventsUntil([&] { return lights.size() == 2; });
    EXPECT_EQ(lights, (std::vector<bool>{true, false}));
    EXPECT_EQ(screen->ioActivity(), 0);
    NotificationCenter::Default().RemoveObserver(token);

    // Version, two counts, the tape flag; each drive: base, version, picture (open and
    // off: 2 for drive 1, 6 for drive 2; the diskette's drive closed: 0); the printer:
    // base, version; the tape: version, image (empty: 1). Slots from 7 down.
    auto* view = dynamic_cast<AppleIIDevicesView*>(document->devicesView());
    ASSERT_TRUE(view);
    // Goes into slot 6, first connection, the only drive with a disk in it. Its picture is
    // therefore the only 0 among the four drives in the words below.
    document->insertDisketteInDefaultDrive(MakeSizedFile("in.dsk", kDocumentDevicesDiskette).string());
    AIIStream out;
    ASSERT_TRUE(view->SerializeStateToStream(out));
    const std::vector<uint8_t> written = out.GetContents();
    AIIStream in(written.data(), int(written.size()));
    std::vector<int32_t> words;
    while (in.GetRemaining() >= 4)
        words.push_back(in.ReadInt32());
    // Read in groups: 1, 1, 0, 0 is the head; 1, 1, 2 and 1, 1, 6 are the two hard disks of slot
    // 7; 1, 1, 0 and 1, 1, 6 are slot 6 with its first drive closed; 1, 1 is the printer and 1, 1
    // the tape. That makes 4 + 12 + 2 + 2 = 20 words.
    EXPECT_EQ(words, (std::vector<int32_t>{1, 1, 0, 0, 1, 1, 2, 1, 1, 6, 1, 1, 0, 1, 1, 6, 1, 1, 1, 1}));
    // A block of another version is refused and changes nothing.
    std::vector<uint8_t> bytes = out.GetContents();
    // Byte 3 belongs to the first word, the version, so changing it turns the 1 into another
    // number while the rest of the block stays as it was written.
    bytes[3] = 2;
    AIIStream wrong(bytes.data(), int(bytes.size()));
    EXPECT_FALSE(view->DeserializeStateFromStream(wrong));
    EXPECT_TRUE(view->HasFreeDiskdrive());
}

TEST(QNBDocumentDevicesSlow, AConfiguredDOSDisketteBootsThroughTheDocumentsDrive)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(diskRom, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2plus.rom", fs::copy_options::overwrite_existing);
    fs::copy_file(diskRom, fs::path(AppFolders::ROMFolder()) / "diskii.rom", fs::copy_options::overwrite_existing);
    // The machine works on a copy, so nothing that DOS writes can reach the fixture.
    const fs::path disk = quenby::test::CopyFixture("disks/dos33-system-master.dsk");
    QNBConfiguration plus(1);
    // Slot 1 loses both its card and its device entry, so that no device of the default
    // configuration is built there.
    plus.SetSlotContents(1, AIICardEmpty);
    plus.SetSlotDevice(1, 0, QNBSlotDeviceConfig());
    plus.SlotDevice(6, 0).SetOption("FixededVolume", KXPlistValue(disk.string()));
    plus.SetShowScanlines(false);
    DocumentTestKit::WriteConfigurationDocument(AppFolders::DefaultConfigPath(), plus);
    UserDefaults::Standard().setInteger(kStartupActionKey, 3);

    DocumentTestKit kit;
    int lit = 0;
    const uint64_t token = NotificationCenter::Default().AddObserver(
        IDriveAccessLight::kIOActivityNotification, nullptr, [&lit](const Notification& notification) {
            if (notification.userInfo.value(IDriveAccessLight::kActivityKey).toBool())
                ++lit;
        });
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer()) << quenby::test::Joined(Texts(kit.alerts));
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), disk.string());
    AIIComputer& computer = *document->computer();
    const bool prompt = TestApplication::ProcessEventsUntil(
        [&] {
            const std::vector<std::string> lines = computer.GetScreenTextLines();
            // The master's greeting, then its prompt.
            const std::string screen = quenby::test::Joined(lines);
            // The newline in front of the bracket asks for the prompt at the beginning of a line.
            // The greeting alone is not enough, as it appears before DOS is ready to take a
            // command.
            return screen.find("DOS VERSION 3.3") != std::string::npos && screen.find("\n]") != std::string::npos;
        },
        30000);
    // Removed before the assertion below, which leaves the test when it fails; the observer refers
    // to the local counter and must not outlive it.
    NotificationCenter::Default().RemoveObserver(token);
    ASSERT_TRUE(prompt) << quenby::test::Joined(computer.GetScreenTextLines());
    EXPECT_GT(lit, 0) << "the drive's light went on while it read";
    // DOS answers from the diskette: its catalog.
    QTest::qWait(300);
    for (char c : std::string("CATALOG")) {
        QTest::keyClick(document->appleIIScreenView(), c);
        // The Apple II keeps a single pressed key until the program reads it. Without a pause
        // between the letters, one could replace the one before it and the command would arrive
        // incomplete.
        QTest::qWait(60);
    }
    QTest::keyClick(document->appleIIScreenView(), Qt::Key_Return);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil(
        [&] {
            const std::vector<std::string> lines = computer.GetScreenTextLines();
            // The word is not part of the typed command, so finding it in a line means that the
            // catalog was read from the diskette and listed.
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.find("HELLO") != std::string::npos; });
        },
        15000))
        << quenby::test::Joined(computer.GetScreenTextLines());
    EXPECT_TRUE(Texts(kit.alerts).empty()) << quenby::test::Joined(Texts(kit.alerts));

    // The pictures are optional: with a null path the test ends here. The window is only saved as
    // an image and nothing is compared with it.
    if (const char* pictures = QUENBY_TEST_PICTURES) {
        QTest::qWait(500); // the picture follows the text a few frames later
        fs::create_directories(pictures);
        QWidget* window = document->mainWindow();
        window->grab().save(QString::fromStdString((fs::path(pictures) / "dos33-boot.png").string()));
    }
}

// The same folder is mounted twice, with the type window cancelled and then confirmed. Only the
// confirmed mount may fill the drive and register the folder with the shared controller.
TEST(QNBDocumentDevices, AHostFolderIsADOSDisketteOnceItsTypesAreConfirmed)
{
    DocumentTestKit kit;
    DocumentDevicesAnsweringChooser chooser;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    const fs::path folder = TestTempDir() / "dosfiles";
    fs::create_directories(folder);
    // The name has no extension that would tell a DOS type, which is why the window asks about it.
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the folder is mounted.
    std::ofstream(folder / "notes") << "HELLO\n";
    chooser.open = {folder.string(), 6, 0, false};

    // The type window comes up for the unconfirmed file; Cancel leaves the drive empty.
    for (bool confirm : {false, true}) {
        // Has to be arranged before the mount, because the type window is modal and holds up that
        // call until one of its buttons is clicked.
        TestApplication::WhenModalWindowShows([confirm](QWidget* window) {
            auto* types = dynamic_cast<QNBMapDOSTypesController*>(window);
            ASSERT_TRUE(types);
            (confirm ? types->okButton() : types->cancelButton())->click();
        });
        document->OnMountFolderAsDOS();
        EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), confirm ? folder.string() : "") << "confirmed " << confirm;
        // The registration follows the drive: a cancelled mount must not leave the folder marked
        // as taken, or the second round would be refused.
        EXPECT_EQ(QNBDocumentController::shared().isDOSFolderRegistered(folder.string()), confirm);
    }
    EXPECT_TRUE(Texts(kit.alerts).empty()) << quenby::test::Joined(Texts(kit.alerts));
    // Ejected, the folder is free again.
    document->OnRemoveDisk(61);
    EXPECT_EQ(DocumentDevicesWhere(*document, 6, 0), "");
    EXPECT_FALSE(QNBDocumentController::shared().isDOSFolderRegistered(folder.string()));
}
