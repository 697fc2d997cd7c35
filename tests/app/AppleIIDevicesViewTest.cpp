// The devices drawer's view: where its buttons go for the drawer's size and edge, the
// media columns and their enabling by the mounted counts, and its block of a saved state.
#include "app/config/AppleIIDevicesView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>

#include <vector>

#include "app/config/QNBDeviceButton.h"
#include "app/config/QNBDiskDriveButton.h"
#include "app/config/QNBPrinterButton.h"
#include "app/config/QNBTapeDriveButton.h"
#include "cards/AIICardType.h"
#include "core/AIIStream.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/NotificationCenter.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"

using quenby::test::DocumentTestKit;
using quenby::test::MachineWithDrives;
using quenby::test::MakeSizedFile;
using quenby::test::OpenFakeWith;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDevicesViewDiskette = 143360;

// A button's place in the grid's coordinates (origin bottom-left, y upwards).
QPoint GridOrigin(const QWidget& button)
{
    const QWidget& parent = *button.parentWidget();
    return QPoint(button.x(), parent.height() - button.y() - button.height());
}

std::vector<QPoint> GridOrigins(const AppleIIDevicesView& view)
{
    std::vector<QPoint> origins;
    for (QWidget* button : view.deviceButtons())
        origins.push_back(GridOrigin(*button));
    return origins;
}

std::vector<int32_t> Words(const std::vector<uint8_t>& bytes)
{
    AIIStream in(bytes.data(), int(bytes.size()));
    std::vector<int32_t> words;
    while (in.GetRemaining() >= 4)
        words.push_back(in.ReadInt32());
    return words;
}

std::vector<uint8_t> DevicesViewBytes(std::initializer_list<int32_t> words)
{
    AIIStream out;
    for (int32_t word : words)
        out.WriteInt32(word);
    return out.GetContents();
}

QNBDiskDrive* DevicesViewDrive(QNBDocument& document, int slot, int connection)
{
    return dynamic_cast<QNBDiskDrive*>(document.configuration()->SlotDevice(slot, connection).GetImplementer());
}

void Insert(QNBDocument& document, int slot, int connection, const std::string& name)
{
    std::unique_ptr<QNBDiskette> diskette = document.createDisketteForPath(MakeSizedFile(name, kDevicesViewDiskette).string());
    DevicesViewDrive(document, slot, connection)->InsertDiskette(diskette, true);
}

} // namespace

TEST(AppleIIDevicesView, ButtonsTakeTheGridOfTheDrawersSizeAndEdge)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    const struct {
        const char* what;
        QSize drawer;
        bool vertical;
        int perRow;
        QSize grown;
        std::vector<QPoint> origins; // drive 1, drive 2, recorder, in the grown view
    } cases[] = {
        {"wide row", {600, 80}, false, 4, {600, 80}, {{112, 4}, {228, 4}, {344, 4}}},
        {"two per row", {400, 80}, false, 2, {400, 150}, {{112, 74}, {228, 74}, {112, 4}}},
        // Below 338 points one per row; each button adds a row, older ones keep to the top.
        {"narrow row", {337, 80}, false, 1, {337, 220}, {{112, 144}, {112, 74}, {112, 4}}},
        {"column", {120, 400}, true, 4, {120, 400}, {{8, 257}, {8, 187}, {8, 117}}},
        {"short column", {120, 290}, true, 3, {120, 290}, {{8, 147}, {8, 77}, {8, 7}}},
        {"low column", {120, 250}, true, 2, {236, 250}, {{8, 107}, {8, 37}, {124, 107}}},
    };
    for (const auto& c : cases) {
        AppleIIDevicesView view(document.get());
        view.resize(c.drawer);
        view.CreateUIElements(*document->configuration(), 0, 0);
        EXPECT_EQ(view.verticalOrientation(), c.vertical) << c.what;
        EXPECT_EQ(view.devicesPerRow(), c.perRow) << c.what;
        EXPECT_EQ(view.size(), c.grown) << c.what;
        EXPECT_EQ(GridOrigins(view), c.origins) << c.what;
        // The media view: below the buttons' first column's top when vertical, at the
        // left of the first row when horizontal.
        const QPoint media = GridOrigin(*view.mediaView());
        EXPECT_EQ(media, c.vertical ? QPoint(8, c.drawer.height() - 69) : QPoint(0, c.grown.height() - 74)) << c.what;
    }
}

TEST(AppleIIDevicesView, TheBuildOrderIsSlotsDownwardsThenTheRecorder)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}, {7}));
    AppleIIDevicesView view(document.get());
    view.resize(900, 80);
    view.CreateUIElements(*document->configuration(), 0, 0);
    std::vector<int> tags;
    for (QWidget* button : view.deviceButtons())
        tags.push_back(qobject_cast<QNBDeviceButton*>(button)->tag());
    EXPECT_EQ(tags, (std::vector<int>{71, 72, 61, 62, 0}));
    EXPECT_TRUE(qobject_cast<QNBHardDiskDriveButton*>(view.deviceButtons()[0]));
    EXPECT_TRUE(qobject_cast<QNBTapeDriveButton*>(view.deviceButtons()[4]));
    EXPECT_EQ(view.numDevices(), 5);
}

TEST(AppleIIDevicesView, MediaColumnsPackToTheLeft)
{
    DocumentTestKit kit;
    const struct {
        const char* what;
        bool diskII, hardDisk;
        int disketteX, hardDiskX, cassetteX; // -1: no such column
    } cases[] = {
        {"diskettes and cassettes", true, false, 0, -1, 36},
        {"all three", true, true, 0, 36, 72},
        {"hard disks and cassettes", false, true, -1, 0, 36},
        {"cassettes only", false, false, -1, -1, 0},
    };
    for (const auto& c : cases) {
        const QNBConfiguration configuration = c.diskII ? (c.hardDisk ? MachineWithDrives({6}, {7}) : MachineWithDrives({6}))
                                                        : (c.hardDisk ? MachineWithDrives({}, {7}) : MachineWithDrives({}));
        std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
        AppleIIDevicesView view(document.get());
        view.resize(600, 80);
        view.CreateUIElements(*document->configuration(), 0, 0);
        const int expected[] = {c.disketteX, c.hardDiskX, c.cassetteX};
        int columns = 0;
        for (int column = 0; column < 3; ++column) {
            const auto which = AppleIIDevicesView::MediaColumn(column);
            QNBDeviceButton* blank = view.mediaButton(which, false);
            QNBDeviceButton* existing = view.mediaButton(which, true);
            if (expected[column] < 0) {
                EXPECT_FALSE(blank) << c.what << " column " << column;
                continue;
            }
            ++columns;
            ASSERT_TRUE(blank && existing) << c.what;
            EXPECT_EQ(GridOrigin(*blank), QPoint(expected[column], 1)) << c.what;
            EXPECT_EQ(GridOrigin(*existing), QPoint(expected[column], 37)) << c.what;
            EXPECT_EQ(blank->size(), QSize(32, 32));
        }
        EXPECT_EQ(view.numMediaColumns(), columns) << c.what;
        document->close();
    }
}

TEST(AppleIIDevicesView, DrawersOfAnySizeLayOutWithoutACrash)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({5, 6}, {7}));
    for (const QSize size : {QSize(0, 0), QSize(10, 10), QSize(0, 10000), QSize(10000, 0), QSize(10000, 10000),
                             QSize(221, 80), QSize(120, 142)}) {
        AppleIIDevicesView view(document.get());
        view.resize(size);
        view.CreateUIElements(*document->configuration(), 0, 0);
        EXPECT_GE(view.devicesPerRow(), 1) << size.width() << " x " << size.height();
        EXPECT_LE(view.devicesPerRow(), AppleIIDevicesView::kMaxDevicesPerRow);
        EXPECT_EQ(view.numDevices(), 7);
        view.RelocateUIButtons();
        EXPECT_EQ(view.numDevices(), 7);
    }
}

TEST(AppleIIDevicesView, MountedCountsEnableTheMediaButtons)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    Insert(*document, 6, 0, "one.dsk");
    AppleIIDevicesView view(document.get());
    view.resize(600, 80);
    view.CreateUIElements(*document->configuration(), 0, 1);
    QNBDeviceButton* blank = view.mediaButton(AppleIIDevicesView::kDisketteColumn, false);
    QNBDeviceButton* existing = view.mediaButton(AppleIIDevicesView::kDisketteColumn, true);
    auto enabled = [&] { return blank->isEnabled() && existing->isEnabled(); };
    EXPECT_EQ(view.numDiskDevices(), 2);
    EXPECT_TRUE(enabled());
    EXPECT_TRUE(view.HasFreeDiskdrive());

    Insert(*document, 6, 1, "two.dsk");
    EXPECT_EQ(view.numMountedDisks(), 2);
    EXPECT_FALSE(blank->isEnabled());
    EXPECT_FALSE(existing->isEnabled());
    EXPECT_FALSE(view.HasFreeDiskdrive());

    // A new name changes no count.
    NotificationCenter::Default().Post("QNB_DD_DiskNotification", DevicesViewDrive(*document, 6, 1)->Notifier(),
                                       {{"Reason", 3}, {"DriveNo", 2}, {"DiskType", 2}});
    EXPECT_EQ(view.numMountedDisks(), 2);

    // Relocating keeps the counts.
    view.resize(400, 80);
    view.RelocateUIButtons();
    EXPECT_EQ(view.numMountedDisks(), 2);
    EXPECT_EQ(view.devicesPerRow(), 2);
    blank = view.mediaButton(AppleIIDevicesView::kDisketteColumn, false);
    existing = view.mediaButton(AppleIIDevicesView::kDisketteColumn, true);
    EXPECT_FALSE(enabled());

    DevicesViewDrive(*document, 6, 0)->EjectDiskette(true);
    EXPECT_EQ(view.numMountedDisks(), 1);
    EXPECT_TRUE(enabled());
    // The cassette column follows the recorder.
    EXPECT_TRUE(view.HasFreeTapedrive());
    EXPECT_TRUE(view.mediaButton(AppleIIDevicesView::kCassetteColumn, true)->isEnabled());

    view.DeleteUIElements();
    EXPECT_EQ(view.numDevices(), 0);
    EXPECT_EQ(view.height(), AppleIIDevicesView::kOneRowViewHeight);
    EXPECT_FALSE(view.mediaButton(AppleIIDevicesView::kDisketteColumn, false));
    EXPECT_TRUE(view.mediaView()->findChildren<QWidget*>().isEmpty());
}

TEST(AppleIIDevicesView, TheStateBlockIsTheCountsThenEachButtonsBlock)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    Insert(*document, 6, 1, "in.dsk");
    AppleIIDevicesView view(document.get());
    view.resize(600, 80);
    view.CreateUIElements(*document->configuration(), 0, 1);
    AIIStream out;
    ASSERT_TRUE(view.SerializeStateToStream(out));
    // Version, diskettes, hard disks, tape; drive 1 (empty, picture 2) and drive 2 (a
    // diskette, picture 4): base, version, picture; the recorder (empty): version, image 1.
    const std::vector<uint8_t> written = out.GetContents();
    EXPECT_EQ(Words(written), (std::vector<int32_t>{1, 1, 0, 0, 1, 1, 2, 1, 1, 4, 1, 1}));

    // Whatever a block says of the drives, the counts and the pictures are what the drives
    // hold: drive 1 empty (picture 2, its lid open), drive 2 a diskette.
    const auto* first = qobject_cast<QNBDiskDriveButton*>(view.deviceButtons()[0]);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        bool tapeInserted;
    } cases[] = {
        {"a block of version 2", DevicesViewBytes({2, 0, 0, 1, 1, 1, 3, 1, 1, 4, 1, 3}), false, false},
        {"a picture index of 9", DevicesViewBytes({1, 0, 0, 1, 1, 1, 9, 1, 1, 4, 1, 3}), false, false},
        {"a button of version 2", DevicesViewBytes({1, 0, 0, 1, 1, 2, 3, 1, 1, 4, 1, 3}), false, false},
        // Reading stops at the first button that refuses.
        {"a tape image index of 4", DevicesViewBytes({1, 0, 0, 1, 1, 1, 3, 1, 1, 4, 1, 4}), false, false},
        // The host-devices stand-in wrote picture and image index 0 for every button; a
        // state saved with a diskette that did not come back counts two.
        {"the stand-in's block", DevicesViewBytes({1, 2, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0}), true, true},
        {"the block written here", written, true, false},
    };
    for (const auto& c : cases) {
        AIIStream in(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(view.DeserializeStateFromStream(in), c.accepted) << c.what;
        EXPECT_EQ(view.numMountedDisks(), 1) << c.what;
        EXPECT_TRUE(view.HasFreeDiskdrive()) << c.what;
        EXPECT_EQ(first->currentPictureIndex(), 2u) << c.what;
        EXPECT_EQ(first->image(), QNBFloppyDiskDriveButton::kPictures[2]) << c.what;
        EXPECT_EQ(view.isTapeInserted(), c.tapeInserted) << c.what;
    }
}

TEST(AppleIIDevicesView, EveryPictureTheButtonsNameIsDrawn)
{
    DocumentTestKit kit;
    std::vector<std::string> names;
    for (const auto* table : {&QNBFloppyDiskDriveButton::kPictures, &QNBFloppyDiskDriveButton::kAltPictures,
                              &QNBFloppyDiskDriveButton::kDropPictures, &QNBHardDiskDriveButton::kPictures,
                              &QNBHardDiskDriveButton::kAltPictures, &QNBHardDiskDriveButton::kDropPictures})
        names.insert(names.end(), table->begin(), table->end());
    for (const auto* table : {&QNBPrinterButton::kGenericIcons, &QNBPrinterButton::kImageWriterIIIcons})
        for (const auto& row : *table)
            names.insert(names.end(), row.begin(), row.end());
    names.insert(names.end(), QNBTapeDriveButton::kImages.begin(), QNBTapeDriveButton::kImages.end());
    names.insert(names.end(), QNBTapeDriveButton::kAlternateImages.begin(), QNBTapeDriveButton::kAlternateImages.end());
    for (const char* name : {"TapeInsert.pct", "Diskbox", "Diskette32x32", "RivadediPack.pct", "RivaDediButton.pct",
                             "Cassettebox", "CassetteButton", "FolderSymbol", "SharedProDOSHDSymbol"})
        names.push_back(name);
    for (const std::string& name : names)
        EXPECT_FALSE(QNBDeviceButton::Picture(name).isNull()) << name;
}

// A drawer below a machine window with drives, hard disks, a printer and the recorder, for
// people to look at (QUENBY_TEST_QPA_PLATFORM=xcb under xvfb-run shows the X server's).
TEST(AppleIIDevicesView, ADrawerOfEveryKindOfButton)
{
    DocumentTestKit kit;
    QNBConfiguration configuration = MachineWithDrives({6}, {7});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    QNBSlotDeviceConfig printer = QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
    printer.SetOption("DirPath", KXPlistValue(quenby::test::TestTempDir().string()));
    configuration.SetSlotDevice(1, 0, printer);
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    Insert(*document, 6, 0, "shown.dsk");
    QWidget drawer;
    drawer.setWindowTitle("Devices");
    auto* view = new AppleIIDevicesView(document.get(), &drawer);
    view->resize(820, 80);
    view->CreateUIElements(*document->configuration(), 0, 1);
    drawer.resize(view->size());
    drawer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawer));
    const QPixmap grabbed = drawer.grab();
    fs::create_directories(QUENBY_TEST_PICTURES);
    const fs::path saved =
        fs::path(QUENBY_TEST_PICTURES) / ("devices-drawer-" + QGuiApplication::platformName().toStdString() + ".png");
    EXPECT_TRUE(grabbed.save(QString::fromStdString(saved.string())));
    // One row: two hard disks, two drives, the printer and the recorder need six places.
    EXPECT_EQ(view->devicesPerRow(), 6);
    EXPECT_EQ(view->numDevices(), 6);
    EXPECT_EQ(view->size(), QSize(820, 80));
}
