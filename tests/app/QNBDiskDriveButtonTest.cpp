// The drawer's drive buttons: tag, tool tips, pictures from the drives' notifications of
// any thread, drops of disk images, and the hard disk's light.
#include "app/config/QNBDiskDriveButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <thread>

#include "app/config/AppleIIDevicesView.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "platform/ShownText.h"
#include "platform/TextFormat.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"

using quenby::test::DocumentTestKit;
using quenby::test::MachineWithDrives;
using quenby::test::MakeSizedFile;
using quenby::test::OpenFakeWith;

namespace fs = std::filesystem;

namespace {

// Builds a machine document with its drawer view, acts on either the drive or the button, and
// reads back the button's picture, tool tip and drop answer. Buttons are found by a tag of slot
// times ten plus a drive number counted from one, while devices are fetched by slot and a
// connection counted from zero. What a drive does on the test's own thread shows at once, but what
// it does on another thread waits until posted events are delivered. The test kit is made before
// the drawer, because the drawer's document is opened through it.
constexpr uint64_t kDiskDriveButtonDiskette = 143360;

// A machine with its drawer's view, and its buttons by tag.
struct DiskDriveButtonDrawer {
    explicit DiskDriveButtonDrawer(DocumentTestKit& kit, const QNBConfiguration& configuration)
        : document(OpenFakeWith(kit, configuration)), view(document.get())
    {
        view.resize(600, 80);
        view.CreateUIElements(*document->configuration(), 0, 0);
    }
    // Matches on class as well as tag, so a button of another kind under the same tag gives null,
    // just like a tag that is not there. The pointer is borrowed from the view.
    template <typename Button>
    Button* button(int tag) const
    {
        for (QWidget* child : view.deviceButtons())
            if (auto* button = qobject_cast<Button*>(child); button && button->tag() == tag)
                return button;
        return nullptr;
    }
    template <typename Device>
    Device* device(int slot, int connection) const
    {
        // The connection counts from 0, so slot 6 with connection 1 is the drive behind button 62.
        // The cast gives null when the slot holds another kind of device.
        return dynamic_cast<Device*>(document->configuration()->SlotDevice(slot, connection).GetImplementer());
    }
    // Must stay declared before the view: members are initialised in this order, and the view is
    // constructed from the document's pointer.
    std::shared_ptr<QNBDocument> document;
    AppleIIDevicesView view;
};

// Drops the files on the button as a file manager would: enter, then drop.
bool Drop(QWidget& button, const std::vector<std::string>& paths, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The drag events keep only a pointer to this object, so it has to live until the drop has
    // been handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data.setUrls(urls);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(QPoint(10, 10), offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&button, &enter);
    // Qt sends no drop to a widget that refused the enter, so a refusal ends here and the button
    // never sees the drop event.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(10, 10), offered, &data, Qt::LeftButton, modifiers);
    // sendEvent runs the handler before it returns, so callers can check the drive right after
    // Drop.
    QApplication::sendEvent(&button, &drop);
    return drop.isAccepted();
}

std::string Location(QNBDiskDrive& drive)
{
    // The call needs a variable for the kind, but these tests compare only the path.
    int kind = 0;
    return drive.GetDisketteLocation(kind);
}

} // namespace

TEST(QNBDiskDriveButton, AnEmptyDriveTwoShowsItsTagToolTipAndPicture)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({6}));
    auto* button = drawer.button<QNBFloppyDiskDriveButton>(62);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->currentPictureIndex(), 6u);
    EXPECT_EQ(button->image(), "Drive2OpenOff.pct");
    // The expected text comes from the same localized format, filled with slot 6 and drive 2, so
    // the check does not depend on the wording of a language.
    EXPECT_EQ(button->toolTip().toStdString(), Format(LocalizedFormat("ToolTipDrive"), 6, 2));
    EXPECT_EQ(button->size(), QSize(110, 65));
    EXPECT_EQ(button->action(), "OnRemoveDisk");
}

TEST(QNBDiskDriveButton, TheToolTipNamesTheDisketteShortAndItsWriteProtectionUntilEjected)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({6}));
    auto* button = drawer.button<QNBFloppyDiskDriveButton>(61);
    // Taken while the drive is empty; the later tool tips are expected to be this text plus a
    // suffix, and to return to it after the ejection.
    const std::string plain = button->toolTip().toStdString();
    const fs::path image = MakeSizedFile("LOCKED.dsk", kDiskDriveButtonDiskette);
    // The write protection comes from the file's own permissions, so they are taken away before
    // the diskette is made from it.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::unique_ptr<QNBDiskette> diskette = drawer.document->createDisketteForPath(image.string());
    QNBDiskDrive* drive = drawer.device<QNBDiskDrive>(6, 0);
    drive->InsertDiskette(diskette, true);
    const std::string name = drive->GetDisketteName();
    // An empty name would make the expected tool tip below meaningless, so the test stops here.
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(button->toolTip().toStdString(), plain + "; " + name + " " + LocalizedText("ToolTipROIndication"));
    EXPECT_EQ(button->image(), "Drive1ClosedOff.pct");
    EXPECT_EQ(button->alternateImage(), "Drive1ClosedOffEject.pct");
    drive->EjectDiskette(true);
    EXPECT_EQ(button->toolTip().toStdString(), plain);
    EXPECT_EQ(button->image(), "Drive1OpenOff.pct");

    // A long name shows shortened in the middle.
    const fs::path named = MakeSizedFile(std::string(250, 'L') + ".dsk", kDiskDriveButtonDiskette);
    // The file name has 250 + 4 = 254 characters, just within the 255 that common file systems
    // allow.
    std::unique_ptr<QNBDiskette> longNamed = drawer.document->createDisketteForPath(named.string());
    drive->InsertDiskette(longNamed, true);
    const std::string shown = button->toolTip().toStdString();
    EXPECT_EQ(shown, plain + "; " + ShownName(drive->GetDisketteName()));
    // Finding letters on both sides of the ellipsis shows that the cut is in the middle and not at
    // the end.
    EXPECT_NE(shown.find("LL\u2026LL"), std::string::npos) << shown;
    // size() counts bytes. The first 2 is for the "; " separator; the last leaves room for the
    // ellipsis, which takes three bytes in UTF-8, two more than a plain letter.
    EXPECT_LE(shown.size(), plain.size() + 2 + kLongestShownName + 2);
}

TEST(QNBDiskDriveButtonThreads, AMotorOnTheProcessorThreadShowsOnlyAfterTheEventLoopRan)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({6}));
    auto* button = drawer.button<QNBFloppyDiskDriveButton>(61);
    QNBDiskDrive* drive = drawer.device<QNBDiskDrive>(6, 0);
    std::vector<bool> activity;
    // Observers are matched by the sender's address. The cast gives the address of the button's
    // IDriveAccessLight part, which can differ from that of the button itself.
    const uint64_t token = NotificationCenter::Default().AddObserver(
        IDriveAccessLight::kIOActivityNotification, static_cast<const IDriveAccessLight*>(button),
        [&activity](const Notification& n) { activity.push_back(n.userInfo.value("Activity").toBool()); });
    std::thread processor([drive] { drive->MotorOn(0); });
    // Joining at once makes the order certain: the drive's call has finished, while the main
    // thread has not yet delivered a single event.
    processor.join();
    EXPECT_EQ(button->image(), "Drive1OpenOff.pct") << "nothing changes on the processor thread";
    EXPECT_EQ(button->pendingNotifications(), 1u);
    EXPECT_TRUE(activity.empty());
    // Delivers only what is queued for this button, so the change of picture can have no other
    // cause.
    QCoreApplication::sendPostedEvents(button);
    EXPECT_EQ(button->image(), "Drive1OpenOn.pct");
    EXPECT_EQ(button->pendingNotifications(), 0u);
    EXPECT_EQ(activity, std::vector<bool>{true});
    // The observer writes into a local vector by reference, so it is removed before that vector
    // goes out of scope.
    NotificationCenter::Default().RemoveObserver(token);
    // A notification already queued when the button goes is dropped with it.
    std::thread later([drive] { drive->MotorOff(10); });
    later.join();
    drawer.view.DeleteUIElements();
    // No expectation follows. The check is that delivering the remaining events does not reach the
    // deleted button.
    QCoreApplication::sendPostedEvents();
}

TEST(QNBDiskDriveButton, ADropInsertsTheFirstAcceptableFileAndAFullDriveRefuses)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({6}));
    auto* button = drawer.button<QNBFloppyDiskDriveButton>(61);
    const std::string notes = MakeSizedFile("notes.txt", 10).string();
    const std::string disk = MakeSizedFile("game.dsk", kDiskDriveButtonDiskette).string();
    const std::string archive = MakeSizedFile("other.zip", 100).string();
    // The text file comes first in the list and is passed over for the disk image behind it; the
    // archive after that changes nothing.
    EXPECT_TRUE(Drop(*button, {notes, disk, archive}));
    QNBDiskDrive* drive = drawer.device<QNBDiskDrive>(6, 0);
    // Compared in canonical form, because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(Location(*drive), fs::canonical(disk).string());
    EXPECT_EQ(button->image(), "Drive1ClosedOff.pct");
    EXPECT_TRUE(kit.alerts.Alerts().empty());

    const std::string second = MakeSizedFile("second.dsk", kDiskDriveButtonDiskette).string();
    // The full drive is asked twice, directly and through real events, and both ways must refuse
    // and leave the first diskette in place.
    EXPECT_EQ(button->draggingEntered({second}, false), QNBDiskDriveButton::kDragNone);
    EXPECT_FALSE(Drop(*button, {second}));
    EXPECT_EQ(Location(*drive), fs::canonical(disk).string());
    // Nothing acceptable: refused.
    auto* other = drawer.button<QNBFloppyDiskDriveButton>(62);
    EXPECT_EQ(other->draggingEntered({notes, archive}, false), QNBDiskDriveButton::kDragNone);
    // Offered: the drop picture while the drag is over it, the normal one after.
    EXPECT_EQ(other->draggingEntered({second}, true), QNBDiskDriveButton::kDragCopy);
    EXPECT_EQ(other->image(), "Drive2OpenOffInsert.pct");
    // Leaving without a drop inserts nothing, so the button has to put its normal picture back by
    // itself.
    other->draggingExited();
    EXPECT_EQ(other->image(), "Drive2OpenOff.pct");
    // With Ctrl held a diskette only goes in; it does not join the configuration.
    auto stored = [&] {
        const std::optional<KXPlistValue> value = drawer.document->configuration()->SlotDevice(6, 1).GetOption("FixededVolume");
        // A missing option and one that is not a string both count as empty, so the values before
        // and after can be compared in either case.
        return value && value->string() ? *value->string() : std::string();
    };
    const std::string before = stored();
    EXPECT_TRUE(Drop(*other, {second}, Qt::ControlModifier));
    EXPECT_TRUE(drawer.device<QNBDiskDrive>(6, 1)->HasDiskette());
    EXPECT_EQ(stored(), before) << "was " << before;
}

TEST(QNBDiskDriveButton, TheHardDiskButtonTakesHardDiskImagesOnly)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({}, {7}));
    auto* button = drawer.button<QNBHardDiskDriveButton>(71);
    ASSERT_TRUE(button);
    // For .po the size decides: 143360 bytes is refused as a diskette, 819200 is taken. For .dsk
    // even 819200 bytes does not help, while .hdv and .2MG pass with as little as 512 and 64
    // bytes. Upper-case extensions count too.
    const struct {
        std::string name;
        uint64_t size;
        bool accepted;
    } cases[] = {
        {"diskette.po", 143360, false},
        {"volume.po", 819200, true},
        {"VOLUME.PO", 819200, true},
        {"volume.hdv", 512, true},
        {"volume.2MG", 64, true},
        {"volume.dsk", 819200, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(button->isAcceptableFile(MakeSizedFile(c.name, c.size).string()), c.accepted) << c.name;
    EXPECT_TRUE(button->isAcceptableFile(fs::temp_directory_path().string())) << "a folder";

    // With Ctrl held (the drag offers only copying) the image joins the configuration.
    const std::string volume = MakeSizedFile("drop.hdv", 819200).string();
    EXPECT_TRUE(Drop(*button, {volume}, Qt::ControlModifier));
    QNBHardDisk* hardDisk = drawer.device<QNBHardDisk>(7, 0);
    EXPECT_TRUE(hardDisk->HasVolume());
    const std::optional<KXPlistValue> stored = drawer.document->configuration()->SlotDevice(7, 0).GetOption("FixededVolume");
    // Both conditions are needed before the string is dereferenced below, so a failure ends the
    // test here.
    ASSERT_TRUE(stored && stored->string());
    EXPECT_EQ(*stored->string(), fs::canonical(volume).string());
    EXPECT_EQ(button->image(), "HD1ClosedOff.pct");
    // A file gone before the drop: the alert says it cannot be found.
    auto* second = drawer.button<QNBHardDiskDriveButton>(72);
    // The file was never created. Calling the drop step directly leaves out the drag's enter step,
    // as if the file had vanished in between.
    second->ProcessDropList({(fs::temp_directory_path() / "gone.hdv").string()}, false);
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_NE(kit.alerts.Alerts()[0].request.text.value_or("").find(
                  Format(LocalizedFormat("QNBDiskDriveButton90"), (fs::temp_directory_path() / "gone.hdv").string())),
              std::string::npos);
}

TEST(QNBDiskDriveButton, TheHardDiskLightStaysOnForOneTick)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({}, {7}));
    auto* button = drawer.button<QNBHardDiskDriveButton>(71);
    QNBHardDisk* hardDisk = drawer.device<QNBHardDisk>(7, 0);
    std::unique_ptr<QNBBlockVolume> volume = std::make_unique<QNBHDImage>(MakeSizedFile("light.hdv", 819200).string());
    // The volume is held by its base type for InsertVolume, so it is cast back to be opened, which
    // must succeed before it goes into the drive.
    ASSERT_EQ(static_cast<QNBHDImage&>(*volume).Open(), 0);
    hardDisk->InsertVolume(volume);
    std::vector<bool> activity;
    const uint64_t token = NotificationCenter::Default().AddObserver(
        IDriveAccessLight::kIOActivityNotification, static_cast<const IDriveAccessLight*>(button),
        [&activity](const Notification& n) { activity.push_back(n.userInfo.value("Activity").toBool()); });
    // One short block read: the drive's light goes on and off at once.
    uint8_t block[512];
    ASSERT_EQ(hardDisk->ReadBlock(0, block), 0);
    // The drive's light is already off again, but the button keeps its own light on; otherwise so
    // short an access would never be seen.
    EXPECT_FALSE(hardDisk->IsLightOn());
    EXPECT_TRUE(button->isAccessLightOn());
    EXPECT_EQ(button->image(), "HD1ClosedOn.pct");
    // Calls the tick by hand, so the test does not depend on real time passing.
    button->OnLightTimer();
    EXPECT_FALSE(button->isAccessLightOn());
    EXPECT_EQ(button->image(), "HD1ClosedOff.pct");
    // Observers hear one on and one off, the off coming with the button's tick and not with the
    // drive's.
    EXPECT_EQ(activity, (std::vector<bool>{true, false}));
    NotificationCenter::Default().RemoveObserver(token);
}

TEST(QNBDiskDriveButton, AClickEjectsThroughTheDocument)
{
    DocumentTestKit kit;
    DiskDriveButtonDrawer drawer(kit, MachineWithDrives({6}));
    auto* button = drawer.button<QNBFloppyDiskDriveButton>(62);
    QNBDiskDrive* drive = drawer.device<QNBDiskDrive>(6, 1);
    std::unique_ptr<QNBDiskette> diskette =
        drawer.document->createDisketteForPath(MakeSizedFile("click.dsk", kDiskDriveButtonDiskette).string());
    drive->InsertDiskette(diskette, true);
    ASSERT_TRUE(drive->HasDiskette());
    // The point lies inside the 110 by 65 button. The click is handled before the call returns, so
    // the drive can be checked at once.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
    EXPECT_FALSE(drive->HasDiskette());
    EXPECT_EQ(button->image(), "Drive2OpenOff.pct");
}
