// The disk open and save panels: which slots and drives they offer, which files they let
// the user choose, the new diskette's extension, and what a panel hands back.
#include "app/config/QNBDiskOpenPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QRadioButton>
#include <QStandardItemModel>

#include <filesystem>
#include <fstream>

#include "app/document/QNBDocument.h"
#include "cards/AIICardType.h"
#include "media/QNBDiskDrive.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using quenby::test::MachineWithDrives;
using quenby::test::MakeSizedFile;
using quenby::test::OpenFakeWith;
using quenby::test::TestTempDir;

namespace fs = std::filesystem;

// Checks the disk panels on three levels: the slot and drive chooser by itself, the static rules
// for file types and names, and whole dialogs opened on a document's window. A dialog answers
// through a callback, so the tests find it among the window's children, fill it in, accept or
// reject it and let events run before they read the answer. An answered dialog is deleted only
// later, and that deletion has to be forced before the next one is looked up. Drive numbers in the
// answers count from zero.
TEST(QNBDiskPanels, OnlySlotsWithAFreeDriveCanBeChosenAndTheHighestIsChosenFirst)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({5, 6}));
    // Three diskettes for four drives: two fill slot 6 and the third goes into drive 1 of slot 5,
    // which leaves one drive free.
    for (const char* name : {"a.dsk", "b.dsk", "c.dsk"})
        document->insertDisketteInDefaultDrive(MakeSizedFile(name, 143360).string());
    // Slot 6 is full, slot 5 has drive 2 free.
    QNBSlotDriveViewController accessory(*document->configuration(), QNBDeviceDiskII, false,
                                         QNBSlotDriveViewController::kFixedView, nullptr);
    QComboBox* slotMenu = accessory.slotChoice();
    ASSERT_EQ(slotMenu->count(), 2);
    // Whether a single entry can be chosen is kept in the menu's item model, not in the combo box,
    // hence the cast.
    auto* items = qobject_cast<QStandardItemModel*>(slotMenu->model());
    EXPECT_EQ(slotMenu->itemText(0), "5");
    EXPECT_TRUE(items->item(0)->isEnabled());
    EXPECT_EQ(slotMenu->itemText(1), "6");
    EXPECT_FALSE(items->item(1)->isEnabled());
    // Slot 6 is higher but full, so the choice falls to the highest slot that still has a free
    // drive.
    EXPECT_EQ(accessory.slotNo(), 5);
    EXPECT_FALSE(accessory.drive1Choice()->isEnabled());
    EXPECT_TRUE(accessory.drive2Choice()->isEnabled());
    // Counted from 0: this is drive 2, the only one still enabled.
    EXPECT_EQ(accessory.driveNo(), 1);
    // Only a new diskette has a format; an open panel has none.
    EXPECT_EQ(accessory.fileTypeChoice(), nullptr);
    EXPECT_EQ(accessory.fileType(), 0);

    // A hard-disk save panel in a machine without hard disks offers nothing.
    QNBSlotDriveViewController none(*document->configuration(), QNBDeviceHardDisk, true,
                                    QNBSlotDriveViewController::kCapacityView, nullptr);
    EXPECT_EQ(none.slotChoice()->count(), 0);
    EXPECT_FALSE(none.drive1Choice()->isEnabled());
    EXPECT_FALSE(none.drive2Choice()->isEnabled());
    // The capacity can be chosen even with no slot to put the disk in. The last value checked,
    // 65535, is the largest that fits in 16 bits.
    none.capacity()->setCurrentIndex(6);
    EXPECT_EQ(none.numBlocks(), 65535u);
}

TEST(QNBDiskPanels, FilesAreChosenByExtensionAndAPoBySize)
{
    EXPECT_EQ(QNBDiskOpenPanel::fileTypesForDeviceType(QNBDeviceDiskII).size(), 15);
    EXPECT_EQ(QNBDiskOpenPanel::fileTypesForDeviceType(QNBDeviceHardDisk),
              (QStringList{"hdv", "HDV", "2img", "2IMG", "2mg", "2MG", "po", "PO"}));
    // A .po file belongs to one kind only, by its size: 143360 bytes is a diskette, 20480 * 512 =
    // 10485760 bytes a hard disk. "X.Dsk" fits neither, because the lists hold extensions in all
    // lower or all upper case and a mixed spelling matches no entry.
    const struct {
        std::string name;
        uint64_t size;
        bool diskette;
        bool hardDisk;
    } cases[] = {
        {"small.po", 143360, true, false}, {"large.po", 20480 * 512, false, true}, {"x.dsk", 143360, true, false},
        {"X.Dsk", 143360, false, false},   {"y.2mg", 1000, false, true},          {"z.txt", 10, false, false},
    };
    for (const auto& c : cases) {
        const std::string path = MakeSizedFile(c.name, c.size).string();
        // Each file is offered to both kinds of panel, so a file let through by the wrong one
        // fails as well.
        for (int type : {QNBDeviceDiskII, QNBDeviceHardDisk})
            EXPECT_EQ(QNBDiskOpenPanel::shouldEnable(path, type, QNBDiskOpenPanel::fileTypesForDeviceType(type)),
                      type == QNBDeviceDiskII ? c.diskette : c.hardDisk)
                << c.name << " type " << type;
    }
    // A folder is enabled even with an empty type list, so the user can still walk through
    // folders.
    EXPECT_TRUE(QNBDiskOpenPanel::shouldEnable(TestTempDir().string(), QNBDeviceDiskII, {}));
    // The extension would fit, but a file that does not exist is refused.
    EXPECT_FALSE(QNBDiskOpenPanel::shouldEnable((TestTempDir() / "missing.dsk").string(), QNBDeviceDiskII,
                                                QNBDiskOpenPanel::fileTypesForDeviceType(QNBDeviceDiskII)));
}

TEST(QNBDiskPanels, ANewDisketteNameFollowsItsFormat)
{
    // Format 1 wants .dsk, 5 wants .woz, and 0 leaves the name alone. A disk extension of the
    // other format is replaced, so "game.woz" becomes "game.dsk", but an unrelated one stays part
    // of the name: "game.txt" becomes "game.txt.woz". "game.DSK" already fits, whatever its case.
    const struct {
        const char* name;
        int format;
        const char* adjusted;
    } cases[] = {
        {"game", 1, "game.dsk"},  {"game.woz", 1, "game.dsk"}, {"game.DSK", 1, "game.DSK"},
        {"game.dsk", 5, "game.woz"}, {"game.txt", 5, "game.txt.woz"}, {"game.dsk", 0, "game.dsk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QNBDiskSavePanel::adjustedFileName(c.name, c.format), c.adjusted) << c.name << " " << c.format;
}

TEST(QNBDiskPanels, AFolderPanelHandsBackTheFolderChosenAndTheDrive)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({5, 6}));
    const fs::path folder = TestTempDir() / "chosen";
    fs::create_directories(folder);
    // Empty until the callback has run, which tells a panel that never answered from one that
    // answered with 0.
    std::optional<std::pair<int, QNBDiskOpenResult>> answer;
    // The call returns while the dialog is still open; the result comes later through the
    // callback.
    QNBDiskOpenPanel::QNBDiskOpenPanelFor(*document->configuration())
        ->doItForWindow(document->mainWindow(), QNBDeviceDiskII, true,
                        [&answer](int response, const QNBDiskOpenResult& result) { answer = {response, result}; });
    auto* dialog = document->mainWindow()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    auto* accessory = dynamic_cast<QNBSlotDriveViewController*>(dialog->findChild<QWidget*>("QNBSlotDriveView"));
    ASSERT_TRUE(accessory);
    // Set before the dialog is accepted, because the answer is expected to carry it.
    accessory->partOfConfiguration()->setChecked(true);
    // For people to look at.
    fs::create_directories(QUENBY_TEST_PICTURES);
    dialog->grab().save(QString::fromStdString((fs::path(QUENBY_TEST_PICTURES) / "disk-open-panel.png").string()));
    // The dialog is moved to the parent first, so that the folder can be selected as an entry in
    // it.
    dialog->setDirectory(QString::fromStdString(TestTempDir().string()));
    dialog->selectFile(QString::fromStdString(folder.string()));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    QApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second.path, folder.string());
    // Both drives of both slots are empty here, so the highest slot and its first drive are the
    // preset choice.
    EXPECT_EQ(answer->second.slotNo, 6);
    EXPECT_EQ(answer->second.driveNo, 0);
    EXPECT_TRUE(answer->second.makePartOfConfiguration);
    // processEvents does not carry out deferred deletions at this level, so they are sent
    // explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(document->mainWindow()->findChild<QFileDialog*>()) << "the panel goes once it answered";

    // Cancelled: an empty answer.
    answer.reset();
    // The earlier answer was cleared, so a value found below can only come from this panel.
    QNBDiskSavePanel::QNBDiskSavePanelFor(*document->configuration())
        ->doItForWindow(document->mainWindow(), QNBDeviceDiskII,
                        [&answer](int response, const QNBDiskSaveResult& result) {
                            // Copied into the open panel's result type, so that one variable
                            // serves both panels.
                            answer = {response, QNBDiskOpenResult{result.path, result.slotNo, result.driveNo,
                                                                  result.makePartOfConfiguration}};
                        });
    dialog = document->mainWindow()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    dialog->reject();
    QApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 0);
    EXPECT_EQ(answer->second.path, "");
    EXPECT_EQ(answer->second.slotNo, 0);
}

TEST(QNBDiskPanels, DiskettesAndHardDisksEachOpenWhereTheirLastPanelWasAnswered)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}, {7}));
    QWidget* window = document->mainWindow();
    const fs::path diskettes = TestTempDir() / "diskettes";
    const fs::path hardDisks = TestTempDir() / "hard disks";
    fs::create_directories(diskettes);
    fs::create_directories(hardDisks);
    std::ofstream(diskettes / "game.dsk").close();
    fs::resize_file(diskettes / "game.dsk", 143360);
    std::ofstream(hardDisks / "big.hdv").close();
    // Resizing an empty file gives it its length without writing content; 1600 * 512 is 819200
    // bytes.
    fs::resize_file(hardDisks / "big.hdv", 1600 * 512);
    auto shownFolder = [window] {
        auto* dialog = window->findChild<QFileDialog*>();
        // Canonical paths keep symbolic links from making equal folders look different. With no
        // dialog open the result is an empty path, which matches no folder.
        return dialog ? fs::canonical(dialog->directory().absolutePath().toStdString()) : fs::path();
    };
    auto openPanel = [&](int deviceType) {
        QNBDiskOpenPanel::QNBDiskOpenPanelFor(*document->configuration())
            ->doItForWindow(window, deviceType, false, [](int, const QNBDiskOpenResult&) {});
    };
    auto answer = [&](const fs::path& folder, const fs::path& file) {
        auto* dialog = window->findChild<QFileDialog*>();
        // Inside a lambda a failed ASSERT leaves only the lambda, so the test itself goes on.
        ASSERT_TRUE(dialog);
        dialog->setDirectory(QString::fromStdString(folder.string()));
        dialog->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(dialog)->accept();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The old dialog must be gone before the next one opens, or findChild could return the old
        // one.
        ASSERT_FALSE(window->findChild<QFileDialog*>());
    };

    openPanel(QNBDeviceDiskII);
    answer(diskettes, diskettes / "game.dsk");
    openPanel(QNBDeviceHardDisk);
    // Only the difference is checked, because this test has not yet chosen a folder for hard
    // disks.
    EXPECT_NE(shownFolder(), fs::canonical(diskettes)) << "hard disks keep a folder of their own";
    answer(hardDisks, hardDisks / "big.hdv");

    openPanel(QNBDeviceDiskII);
    // A hard-disk panel was answered elsewhere in between and must not have moved the diskettes'
    // folder.
    EXPECT_EQ(shownFolder(), fs::canonical(diskettes));
    window->findChild<QFileDialog*>()->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The save panel of a new diskette shares the diskettes' folder.
    QNBDiskSavePanel::QNBDiskSavePanelFor(*document->configuration())
        ->doItForWindow(window, QNBDeviceDiskII, [](int, const QNBDiskSaveResult&) {});
    EXPECT_EQ(shownFolder(), fs::canonical(diskettes));
    window->findChild<QFileDialog*>()->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    openPanel(QNBDeviceHardDisk);
    // Likewise, the two diskette panels shown since then must not have moved the hard disks'
    // folder.
    EXPECT_EQ(shownFolder(), fs::canonical(hardDisks));
    window->findChild<QFileDialog*>()->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
