/*
 * Drives the disk properties panel through its own widgets and compares what the accessory shows
 * with what ends up in the image files. A test fills a folder with images, registers a callback
 * for the modal window and then calls Run. The callback has to be registered first, because it
 * acts while Run is still busy with the panel and ends by closing it. Values seen inside the
 * callback go into locals of the test, and these are checked after Run together with the volume
 * numbers and write permissions read back from disk.
 */
#include "app/media/QNBDiskPropertiesPanel.h"

#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>

#include "app/services/ApplicationState.h"
#include "media/QNBNibbleDiskette.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/RecordingHostServices.h"
#include "platform/TextFormat.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

// The image holds nothing but zero bytes, so images differ in name, extension and size until a
// test writes a volume number or a lock into one.
fs::path MakeImage(const fs::path& folder, const std::string& name, size_t size)
{
    fs::path path = folder / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file has its full size before the path is returned and another function opens it.
    std::ofstream(path, std::ios::binary) << std::string(size, '\0');
    return path;
}

// Selects the named entries in the panel's list as clicks would; entries that cannot be
// chosen stay out of the selection.
void DiskPropertiesPanelSelect(QNBDiskPropertiesPanel* panel, const fs::path& folder, const std::vector<std::string>& names)
{
    // ASSERT_TRUE in a helper returns from the helper alone. The calling test goes on, with the
    // failure recorded.
    auto* list = panel->findChild<QListView*>("listView");
    ASSERT_TRUE(list);
    // The view's root index belongs to this model, so rows and indexes have to be taken from it
    // and not from a source model underneath.
    auto* files = panel->proxyModel();
    QItemSelection selection;
    for (const std::string& name : names) {
        QModelIndex index;
        // Entries are matched by full path and not by the text shown, so the match does not depend
        // on how the list displays a name.
        for (int row = 0; row < files->rowCount(list->rootIndex()); ++row) {
            QModelIndex candidate = files->index(row, 0, list->rootIndex());
            if (candidate.data(QFileSystemModel::FilePathRole).toString().toStdString() == (folder / name).string())
                index = candidate;
        }
        // A name that is not in the list ends the helper before the selection is applied, so the
        // panel keeps the selection it had.
        ASSERT_TRUE(index.isValid()) << name;
        selection.select(index, index);
    }
    // ClearAndSelect replaces the old selection. An empty list of names therefore clears it, which
    // the first test uses between its cases.
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The accessory follows the selection once the panel has taken it in.
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
}

// Sends the events straight to the widget, so neither focus nor an active window is needed. The
// field gets one key press per character and applies its own input rules to each.
void DiskPropertiesPanelType(QWidget* field, const QString& text)
{
    for (QChar character : text) {
        // The key code is 0 and the character travels as the event's text, which is what a line
        // edit inserts.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(field, &press);
    }
}

} // namespace

// One panel session covers the whole path: which entries can be chosen, what the accessory shows
// for seven selections, how the field treats typing, and what Set writes to the two files selected
// last.
TEST(QNBDiskPropertiesPanel, TheAccessoryFollowsTheSelectionAndItsSettingsReachTheFiles)
{
    TestApplication application;
    fs::path folder = quenby::test::TestTempDir() / "disks";
    fs::create_directories(folder);
    fs::path v254 = MakeImage(folder, "v254.dsk", 143360);
    fs::path v17 = MakeImage(folder, "v17.do", 143360);
    // v17.do is the one image given a number here. The others are expected to read as 254 although
    // nothing wrote that number, as the cases for locked.dsk show.
    ASSERT_TRUE(WriteDOSVolumeNumber(v17.string(), 17));
    MakeImage(folder, "n.nib", 232960);
    fs::path locked = MakeImage(folder, "locked.dsk", 143360);
    ASSERT_TRUE(PlatformFiles::SetImmutable(locked.string(), true));
    fs::path held = MakeImage(folder, "held.dsk", 143360);
    // The document below names the link, not held.dsk itself. Both entries have to count as held,
    // so comparing path strings would not be enough.
    fs::create_symlink(held, folder / "link.dsk");
    MakeImage(folder, "readme.txt", 10);
    // A machine holds the disk through the link.
    auto document = std::make_shared<RecordingDocument>();
    // The entry is a file URL, not a plain path.
    document->mountedDisks = {"file://" + (folder / "link.dsk").string()};

    // One selection and the accessory expected for it. An empty volume text stands for no number
    // to show, either because the images disagree or because the field is off.
    struct Case {
        const char* what;
        std::vector<std::string> selected;
        bool volumeEnabled;
        const char* volume;
        bool protectEnabled;
        Qt::CheckState protect;
    };
    // Differing values decide most rows. Volumes 254 and 17 leave the field empty but editable,
    // while 254 and 254 show "254". One locked and one unlocked image give a partial check. A
    // nibble image switches off the number but not the protection, and a held image leaves nothing
    // selected, so both controls are off.
    const Case cases[] = {
        {"two volumes", {"v254.dsk", "v17.do"}, true, "", true, Qt::Unchecked},
        {"one volume", {"v17.do"}, true, "17", true, Qt::Unchecked},
        {"with a nibble image", {"v254.dsk", "n.nib"}, false, "", true, Qt::Unchecked},
        {"locked and unlocked", {"v254.dsk", "locked.dsk"}, true, "254", true, Qt::PartiallyChecked},
        {"locked", {"locked.dsk"}, true, "254", true, Qt::Checked},
        {"held by a machine", {"held.dsk"}, false, "", false, Qt::Unchecked},
        {"held through the link", {"link.dsk"}, false, "", false, Qt::Unchecked},
    };
    bool inModalPanel = false;
    std::vector<std::string> listed;
    TestApplication::WhenModalWindowShows([&](QWidget* shown) {
        auto* panel = qobject_cast<QNBDiskPropertiesPanel*>(shown);
        ASSERT_TRUE(panel);
        // Has to be read while the panel is up; after Run the same flag is expected to be off
        // again.
        inModalPanel = ApplicationState::Current().inModalPanel();
        EXPECT_EQ(panel->windowTitle().toStdString(), LocalizedText("SetDiskPropertiesTitle"));
        panel->setDirectory(QString::fromStdString(folder.string()));
        auto* list = panel->findChild<QListView*>("listView");
        ASSERT_TRUE(list);
        auto* files = panel->proxyModel();
        // The model fills while events are processed. Six rows are the four .dsk entries including
        // the link, v17.do and n.nib; readme.txt must not be listed.
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return files->rowCount(list->rootIndex()) == 6; }));
        for (int row = 0; row < files->rowCount(list->rootIndex()); ++row) {
            QModelIndex index = files->index(row, 0, list->rootIndex());
            std::string name = index.data().toString().toStdString();
            listed.push_back(name);
            // Held images stay visible in the list but cannot be selected.
            bool choosable = files->flags(index) & Qt::ItemIsSelectable;
            EXPECT_EQ(choosable, name != "held.dsk" && name != "link.dsk") << name;
        }

        for (const Case& c : cases) {
            // Starting from an empty selection makes the accessory change for the case itself, so
            // a result left by the previous row cannot pass for the new one.
            DiskPropertiesPanelSelect(panel, folder, {});
            DiskPropertiesPanelSelect(panel, folder, c.selected);
            EXPECT_EQ(panel->volumeNumberField()->isEnabled(), c.volumeEnabled) << c.what;
            EXPECT_EQ(panel->volumeNumberField()->text().toStdString(), c.volume) << c.what;
            EXPECT_EQ(panel->writeProtectedButton()->isEnabled(), c.protectEnabled) << c.what;
            EXPECT_EQ(panel->writeProtectedButton()->checkState(), c.protect) << c.what;
            // A tristate box steps through the partial state when clicked, so it may be tristate
            // just while the selected files differ.
            EXPECT_EQ(panel->writeProtectedButton()->isTristate(), c.protect == Qt::PartiallyChecked) << c.what;
        }

        // Typing into the field: digits up to 255, the warning for 0 and 255.
        DiskPropertiesPanelSelect(panel, folder, {"v254.dsk", "v17.do"});
        QLineEdit* field = panel->volumeNumberField();
        struct Typed {
            const char* keys;
            const char* shown;
            bool warning;
        };
        // "300" must end as "255", with the warning. In "x9" the letter is dropped and 9 remains.
        // That row comes last on purpose: 9 is the number still in the field when Set is clicked,
        // and the files are checked for it after Run.
        for (const Typed& t : {Typed{"300", "255", true}, Typed{"0", "0", true}, Typed{"x9", "9", false}}) {
            // With the text selected, the first key replaces what the row before left.
            field->selectAll();
            DiskPropertiesPanelType(field, t.keys);
            EXPECT_EQ(field->text().toStdString(), t.shown) << t.keys;
            // isVisibleTo asks whether the label would show if the panel does, so the answer does
            // not hang on the panel's own visibility.
            EXPECT_EQ(panel->warningText()->isVisibleTo(panel), t.warning) << t.keys;
        }
        // Both settings change in one go: number 9 has to get into each file although the same
        // click also locks it.
        panel->writeProtectedButton()->setCheckState(Qt::Checked);
        panel->grab().save(QString::fromStdString((quenby::test::TestTempDir() / "SetDiskProperties.png").string()));
        // The button that applies the settings is the box's Open button under another text.
        QPushButton* set = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->text().toStdString(), LocalizedText("SetDiskPropertiesPrompt"));
        set->click();
    });
    // The panel gets a function that returns the open documents, and their mounted disks decide
    // which images are held.
    QNBDiskPropertiesPanel::Run([&] { return std::vector<std::shared_ptr<IMachineDocument>>{document}; });

    EXPECT_TRUE(inModalPanel);
    EXPECT_FALSE(ApplicationState::Current().inModalPanel());
    // The order of the list is not under test, so the names are sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"held.dsk", "link.dsk", "locked.dsk", "n.nib", "v17.do", "v254.dsk"}));
    for (const fs::path& changed : {v254, v17}) {
        EXPECT_EQ(ReadDOSVolumeNumber(changed.string()), 9) << changed;
        EXPECT_FALSE(PlatformFiles::IsWritable(changed.string())) << changed;
    }
    // The held image was never part of a selection, so its number and its permissions must be as
    // they were.
    EXPECT_EQ(ReadDOSVolumeNumber(held.string()), 254);
    EXPECT_TRUE(PlatformFiles::IsWritable(held.string()));
    // Takes off the lock set by the test and, below, the two set by the panel, so that they do not
    // outlive the test.
    PlatformFiles::SetImmutable(locked.string(), false);
    for (const fs::path& path : {v254, v17})
        PlatformFiles::SetImmutable(path.string(), false);
}

// Sets a number and the protection for one image, disturbs the folder and the panel's signals, and
// then checks that the typed values are still shown and are the ones written.
TEST(QNBDiskPropertiesPanel, WhatTheUserTypedStaysWhileTheFolderChangesUntilSet)
{
    TestApplication application;
    const fs::path folder = quenby::test::TestTempDir() / "busy disks";
    fs::create_directories(folder);
    const fs::path chosen = MakeImage(folder, "chosen.dsk", 143360);
    const fs::path other = MakeImage(folder, "other.dsk", 143360);

    std::string fieldBeforeSet;
    // Starts as the opposite of the expected value, so a callback that stops early cannot pass the
    // check after Run.
    Qt::CheckState protectionBeforeSet = Qt::Unchecked;
    TestApplication::WhenModalWindowShows([&](QWidget* shown) {
        auto* panel = qobject_cast<QNBDiskPropertiesPanel*>(shown);
        ASSERT_TRUE(panel);
        // A step that fails does not leave the test waiting on the panel.
        const auto closed = qScopeGuard([panel] {
            // After a successful Set the panel is already closed and there is nothing to reject.
            if (panel->isVisible())
                panel->reject();
        });
        panel->setDirectory(QString::fromStdString(folder.string()));
        auto* list = panel->findChild<QListView*>("listView");
        ASSERT_TRUE(list);
        const auto listed = [&] { return panel->proxyModel()->rowCount(list->rootIndex()); };
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return listed() == 2; }));
        DiskPropertiesPanelSelect(panel, folder, {"chosen.dsk"});
        // Makes sure the file's own number had arrived first; otherwise a late load of 254 could
        // be mistaken for the refresh tested below.
        ASSERT_EQ(panel->volumeNumberField()->text().toStdString(), "254");
        panel->volumeNumberField()->selectAll();
        DiskPropertiesPanelType(panel->volumeNumberField(), "17");
        // A click also emits clicked, which setCheckState does not, so the panel sees the change
        // as the user's.
        panel->writeProtectedButton()->click();
        ASSERT_EQ(panel->writeProtectedButton()->checkState(), Qt::Checked);

        // The folder changes under the panel: a file written into it, which its model takes
        // in, and the panel's signals fired again for the same selection, as a refresh of the
        // model fires them.
        MakeImage(folder, "written meanwhile.dsk", 143360);
        // Three rows mean that the new file has reached the model, so the signals below are fired
        // after a real change of the folder.
        EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return listed() == 3; }));
        const QString chosenPath = QString::fromStdString(chosen.string());
        emit panel->currentChanged(chosenPath);
        emit panel->directoryEntered(QString::fromStdString(folder.string()));
        // The signal carries the unchanged selection and an empty deselection: nothing differs for
        // the user, yet code that reloads on this signal would run.
        emit list->selectionModel()->selectionChanged(list->selectionModel()->selection(), QItemSelection());
        // The condition is never true, so events are processed for the whole of the given time and
        // delayed refreshes get their turn.
        TestApplication::ProcessEventsUntil([] { return false; }, 100);

        // Taken before the click, because Set is about to apply the values and close the panel.
        fieldBeforeSet = panel->volumeNumberField()->text().toStdString();
        protectionBeforeSet = panel->writeProtectedButton()->checkState();
        panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    });
    // No source of documents is given, and the image must still be selectable.
    QNBDiskPropertiesPanel::Run({});

    EXPECT_EQ(fieldBeforeSet, "17");
    EXPECT_EQ(protectionBeforeSet, Qt::Checked);
    EXPECT_EQ(ReadDOSVolumeNumber(chosen.string()), 17);
    EXPECT_FALSE(PlatformFiles::IsWritable(chosen.string()));
    // The second image lies in the same folder but was not selected, so Set must leave its number
    // and permissions alone.
    EXPECT_EQ(ReadDOSVolumeNumber(other.string()), 254);
    EXPECT_TRUE(PlatformFiles::IsWritable(other.string()));
    PlatformFiles::SetImmutable(chosen.string(), false);
}

// Both settings are changed for two images on a read-only file system. That makes four refusals,
// which have to arrive in one alert while the panel stays open and goes back to the values in the
// files.
TEST(QNBDiskPropertiesPanel, ChangesTheHostRefusesAreNamedInOneAlertAndThePanelStays)
{
    TestApplication application;
    RecordingAlertPresenter alerts;
    // The recorder keeps the request of each alert, from which the last checks read style and
    // text.
    AlertPresenters::Install(&alerts);
    // A folder on a file system mounted read-only refuses every change, also to root.
    const fs::path folder = quenby::test::TestTempDir() / "read-only disks";
    fs::create_directories(folder);
    // The file system is mounted writable first, since the images still have to be created on it.
    // Two images of 143360 bytes take 286720 bytes and fit into the 1 MB given. Mounting needs
    // privileges, and without them the test is skipped.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
    const fs::path first = MakeImage(folder, "first.dsk", 143360);
    const fs::path second = MakeImage(folder, "second.do", 143360);
    // A remount changes the flags of the mount already there; source and type are ignored for it
    // and can be null.
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    bool stayed = false;
    std::string fieldAfter;
    Qt::CheckState protectionAfter = Qt::Unchecked;
    TestApplication::WhenModalWindowShows([&](QWidget* shown) {
        auto* panel = qobject_cast<QNBDiskPropertiesPanel*>(shown);
        if (!panel)
            return;
        panel->setDirectory(QString::fromStdString(folder.string()));
        auto* list = panel->findChild<QListView*>("listView");
        ASSERT_TRUE(list);
        ASSERT_TRUE(TestApplication::ProcessEventsUntil(
            [&] { return panel->proxyModel()->rowCount(list->rootIndex()) == 2; }));
        DiskPropertiesPanelSelect(panel, folder, {"first.dsk", "second.do"});
        // Nothing on the file system can be written: the images show as write-protected.
        EXPECT_EQ(panel->writeProtectedButton()->checkState(), Qt::Checked);
        panel->volumeNumberField()->selectAll();
        DiskPropertiesPanelType(panel->volumeNumberField(), "17");
        // The files read as 254 and protected, so 17 and unchecked differ in both settings and
        // each image has two changes to refuse.
        panel->writeProtectedButton()->setCheckState(Qt::Unchecked);
        panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
        // Lets anything the click queued run first, so a panel that closes a moment later is not
        // taken for one that stayed.
        QApplication::processEvents();
        stayed = panel->isVisible();
        fieldAfter = panel->volumeNumberField()->text().toStdString();
        protectionAfter = panel->writeProtectedButton()->checkState();
        panel->grab().save(QString::fromStdString((quenby::test::TestTempDir() / "SetDiskPropertiesRefused.png").string()));
        // The refused Set leaves the panel open, so the callback has to close it for Run to
        // return.
        panel->reject();
    });
    QNBDiskPropertiesPanel::Run({});
    AlertPresenters::Install(nullptr);
    ::umount2(folder.c_str(), MNT_DETACH);

    EXPECT_TRUE(stayed) << "a panel whose settings were refused does not close as if they were set";
    EXPECT_EQ(fieldAfter, "254") << "the panel shows the files as they are";
    EXPECT_EQ(protectionAfter, Qt::Checked);
    const auto shown = alerts.Alerts();
    ASSERT_EQ(shown.size(), 1u) << "one alert for all the refusals";
    EXPECT_EQ(shown[0].request.style, AlertStyle::Critical);
    // EROFS is the error a write to a read-only file system gives, so its text is the reason
    // expected in each line.
    const std::string reason = LocalizedFileErrorText(EROFS);
    std::string lines;
    // Builds the expected text in the order of the selection: for first.dsk the volume line and
    // then the protection line, then the same pair for second.do. That is four lines joined by
    // three line breaks, with none in front of the first.
    for (const fs::path& image : {first, second}) {
        lines += (lines.empty() ? "" : "\n") +
                 Format(LocalizedFormat("DiskPropertiesVolumeRefused"), image.filename().string(), 17, reason) +
                 "\n" + Format(LocalizedFormat("DiskPropertiesEnableRefused"), image.filename().string(), reason);
    }
    EXPECT_EQ(shown[0].request.text, Format(LocalizedFormat("DiskPropertiesRefused"), lines));
}
