/*
 * Drives the window that edits how a folder's files map to DOS files, and checks the outcome in
 * the mapping itself as well as in the table. Both tests build a small folder on disk, load a
 * mapping from it and look rows up by name. The first keeps the window open and works cell by cell
 * through its editors, with alerts recorded instead of shown. The second runs the window as a
 * modal dialog, ends it with a button and reads the folder's mapping again to see what was stored.
 */
#include "app/media/QNBMapDOSTypesController.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <filesystem>
#include <fstream>

#include "app/media/DOSMappingPictures.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using MapDOSTypesController = QNBMapDOSTypesController;

namespace {

// A folder with three files and a subfolder: GAME (new, unverified), NOTES (confirmed
// as a text file) and HELLO, and "docs", which cannot be a DOS file.
fs::path MakeFolder(const std::string& name)
{
    fs::path folder = quenby::test::TestTempDir() / name;
    fs::create_directories(folder / "docs");
    // The files are created in lower case, but the mapping lists them in upper case: "game" is
    // looked up as "GAME", while the subfolder stays "docs".
    for (const char* file : {"game", "hello", "notes"})
        std::ofstream(folder / file) << "1234";
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
    // Format 1 is the text format, the one the NOTES row later shows as DOSMappingStoreText. The
    // flush stores this entry so that the separate mapping each test makes from the folder finds
    // NOTES confirmed.
    mapping->setDOSFileType('T', true, 1, 0x2000, "NOTES");
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // path cannot do.
    EXPECT_TRUE(mapping->flush());
    return folder;
}

// An index in the mapping is also the row in the table, so the result serves both model->index and
// the mapping's AtIndex calls. The name must exist: a missing one is reported, but the test runs
// on.
int RowOf(const QNBDOSMappingData& mapping, const std::string& name)
{
    int64_t row = mapping.findFilename(name);
    EXPECT_NE(row, QNBDOSMappingData::kNotFound) << name;
    return int(row);
}

// The cell's menu, opened as a click opens it; the test then chooses without the popup.
QComboBox* OpenMenu(QTableView* table, const QModelIndex& index)
{
    table->setCurrentIndex(index);
    table->edit(index);
    QApplication::processEvents();
    // Qt hands out a cell's open editor as its index widget. A cell without an editor, or with one
    // that is no combo box, gives null, which the callers assert against.
    auto* menu = qobject_cast<QComboBox*>(table->indexWidget(index));
    if (menu)
        menu->hidePopup();
    return menu;
}

// Closes the cell's editor, if it has one, without committing anything itself. The events that
// follow from closing are handled here, before the cell is opened again.
void CloseEditor(QTableView* table, const QModelIndex& index)
{
    table->closePersistentEditor(index);
    QApplication::processEvents();
}

// Replaces the cell's whole text and presses Return, which makes the delegate commit it. Qt's item
// delegates queue that commit, so the mapping may be read only after the events are processed. The
// ASSERT leaves just this helper; the caller carries on.
void TypeIntoCell(QTableView* table, const QModelIndex& index, const QString& text)
{
    table->setCurrentIndex(index);
    table->edit(index);
    auto* field = qobject_cast<QLineEdit*>(table->indexWidget(index));
    ASSERT_TRUE(field);
    field->setText(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QApplication::processEvents();
}

// The text as displayed, not the stored value: an address of 768 reads "$0300".
QString Cell(const QTableView* table, int row, int column)
{
    return table->model()->index(row, column).data(Qt::DisplayRole).toString();
}

} // namespace

TEST(QNBMapDOSTypesController, TheWindowShowsTheMappingAndEditsItThroughItsMenus)
{
    TestApplication application;
    RecordingAlertPresenter alerts;
    AlertPresenters::Install(&alerts);
    fs::path folder = MakeFolder("Games");
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
    ASSERT_TRUE(mapping);
    auto window = MapDOSTypesController::NewMapDOSTypesController(*mapping);
    QTableView* table = window->fileTable();
    QAbstractItemModel* model = table->model();

    EXPECT_EQ(window->windowTitle().toStdString(), LocalizedText("MapDOSTypesTitle") + " - Games");
    EXPECT_EQ(window->statusText()->text().toStdString(), LocalizedText("MappedFolderNotMountedText"));
    ASSERT_EQ(model->columnCount(), 5);
    QStringList identifiers;
    for (int column = 0; column < model->columnCount(); ++column)
        identifiers << model->headerData(column, Qt::Horizontal, MapDOSTypesController::kColumnIdentifierRole).toString();
    EXPECT_EQ(identifiers, QStringList({"File", "Valid", "Type", "Store", "Address"}));
    // Three files and the subfolder, which gets a row although it cannot be chosen.
    ASSERT_EQ(model->rowCount(), 4);

    // Each row as the mapping has it: its picture, whether it can be chosen, its type.
    struct Row {
        const char* name;
        const char* picture;
        bool selectable;
        const char* type;
        const char* store;
    };
    const Row rows[] = {
        {"docs", "RedCross", false, "", ""},
        {"GAME", "NonVerified", true, "B", "DOSMappingStoreAsIs"},
        {"HELLO", "NonVerified", true, "B", "DOSMappingStoreAsIs"},
        {"NOTES", "GreenCircle", true, "T", "DOSMappingStoreText"},
    };
    for (const Row& r : rows) {
        int row = RowOf(*mapping, r.name);
        EXPECT_EQ(Cell(table, row, MapDOSTypesController::kFileColumn).toStdString(), r.name);
        QImage picture = qvariant_cast<QImage>(model->index(row, MapDOSTypesController::kValidColumn).data(Qt::DecorationRole));
        EXPECT_EQ(picture, DOSMappingPicture(r.picture)) << r.name;
        EXPECT_EQ(bool(model->flags(model->index(row, 0)) & Qt::ItemIsSelectable), r.selectable) << r.name;
        EXPECT_EQ(Cell(table, row, MapDOSTypesController::kTypeColumn).toStdString(), r.type) << r.name;
        // An empty store name stands for a blank cell and is not looked up as a localized key;
        // that is the case for docs.
        EXPECT_EQ(Cell(table, row, MapDOSTypesController::kStoreColumn).toStdString(), *r.store ? LocalizedText(r.store) : "")
            << r.name;
    }
    EXPECT_FALSE(table->selectionModel()->hasSelection());

    int game = RowOf(*mapping, "GAME");
    QComboBox* types = OpenMenu(table, model->index(game, MapDOSTypesController::kTypeColumn));
    ASSERT_TRUE(types);
    QStringList letters;
    for (int item = 0; item < types->count(); ++item)
        letters << types->itemText(item);
    // The order matters below, where types are chosen by menu row: A is 0, B is 1 and T is 3.
    EXPECT_EQ(letters.join(""), "ABITRSXY");
    EXPECT_EQ(types->currentText(), "B");
    CloseEditor(table, model->index(game, MapDOSTypesController::kTypeColumn));

    // Choices on GAME, one after the other, each read back from the mapping. The format
    // menu offers only what the type allows (row 1 is its separator).
    struct Edit {
        const char* what;
        int column;
        int menuRow;          // the menu's row, or -1 for typed text
        const char* text;     // typed into the address cell
        char type;
        int format;
        int address;
        bool refused;
        std::vector<bool> storeItems;  // the format menu's enabled rows afterwards
    };
    // The edits build on each other, so their order counts. Type T keeps format 0, the text file
    // sets 1, and going back to B resets it to 0 because B does not offer text. 70000 is above
    // 65535, the highest 16-bit address, so the $0800 typed just before stays.
    const Edit edits[] = {
        {"type T", MapDOSTypesController::kTypeColumn, 3, "", 'T', 0, 0x2000, false, {true, false, true, false}},
        {"text file", MapDOSTypesController::kStoreColumn, 2, "", 'T', 1, 0x2000, false, {true, false, true, false}},
        {"back to B drops the text format", MapDOSTypesController::kTypeColumn, 1, "", 'B', 0, 0x2000, false,
         {true, false, false, true}},
        {"binary without header", MapDOSTypesController::kStoreColumn, 3, "", 'B', 2, 0x2000, false, {true, false, false, true}},
        {"hexadecimal address", MapDOSTypesController::kAddressColumn, -1, "$0800", 'B', 2, 0x800, false,
         {true, false, false, true}},
        {"address out of range", MapDOSTypesController::kAddressColumn, -1, "70000", 'B', 2, 0x800, true,
         {true, false, false, true}},
        {"decimal address", MapDOSTypesController::kAddressColumn, -1, "768", 'B', 2, 768, false, {true, false, false, true}},
    };
    for (const Edit& e : edits) {
        alerts.Clear();
        QModelIndex cell = model->index(game, e.column);
        ASSERT_TRUE(model->flags(cell) & Qt::ItemIsEditable) << e.what;
        if (e.menuRow >= 0) {
            QComboBox* menu = OpenMenu(table, cell);
            ASSERT_TRUE(menu) << e.what;
            menu->setCurrentIndex(e.menuRow);
            CloseEditor(table, cell);
        } else {
            TypeIntoCell(table, cell, e.text);
        }
        EXPECT_EQ(mapping->dosFileTypeAtIndex(size_t(game)), e.type) << e.what;
        EXPECT_EQ(mapping->macFormatAtIndex(size_t(game)), e.format) << e.what;
        EXPECT_EQ(mapping->startingAddressAtIndex(size_t(game)), e.address) << e.what;
        // The alert may come after the edit has returned. A refused edit waits up to five seconds
        // but goes on as soon as the alert is there; the others wait 50 ms to give an unexpected
        // alert time to appear.
        TestApplication::ProcessEventsUntil([&] { return !alerts.Alerts().empty(); }, e.refused ? 5000 : 50);
        auto shown = alerts.Alerts();
        ASSERT_EQ(shown.size(), e.refused ? 1u : 0u) << e.what;
        if (e.refused) {
            EXPECT_EQ(shown[0].request.text, LocalizedText("WrongStartingAddressErr"));
        }
        // The menu is opened afresh after each edit, so its enabled rows reflect the type GAME has
        // now.
        QComboBox* store = OpenMenu(table, model->index(game, MapDOSTypesController::kStoreColumn));
        ASSERT_TRUE(store) << e.what;
        auto* items = qobject_cast<QStandardItemModel*>(store->model());
        ASSERT_EQ(store->count(), 4) << e.what;
        for (int item = 0; item < 4; ++item)
            EXPECT_EQ(items->item(item)->isEnabled(), e.storeItems[size_t(item)]) << e.what << " item " << item;
        CloseEditor(table, model->index(game, MapDOSTypesController::kStoreColumn));
    }
    EXPECT_EQ(Cell(table, game, MapDOSTypesController::kAddressColumn), "$0300");

    // Type A: no format menu, no address.
    int hello = RowOf(*mapping, "HELLO");
    QComboBox* helloType = OpenMenu(table, model->index(hello, MapDOSTypesController::kTypeColumn));
    ASSERT_TRUE(helloType);
    helloType->setCurrentIndex(0);
    CloseEditor(table, model->index(hello, MapDOSTypesController::kTypeColumn));
    EXPECT_EQ(mapping->dosFileTypeAtIndex(size_t(hello)), 'A');
    EXPECT_FALSE(model->flags(model->index(hello, MapDOSTypesController::kStoreColumn)) & Qt::ItemIsEditable);
    EXPECT_EQ(Cell(table, hello, MapDOSTypesController::kStoreColumn), "");
    // File names are read-only even when the model is asked directly, without an editor.
    EXPECT_FALSE(model->setData(model->index(game, MapDOSTypesController::kFileColumn), "OTHER"));

    // A picture to look at; nothing is compared with it.
    window->grab().save(QString::fromStdString((quenby::test::TestTempDir() / "MapDOSTypes.png").string()));
    // The recorder lives on this test's stack, so it is taken out before it is destroyed.
    AlertPresenters::Install(nullptr);
}

TEST(QNBMapDOSTypesController, OKConfirmsEveryEntryAndCancelLeavesTheFileAsItWas)
{
    TestApplication application;
    fs::path folder = MakeFolder("Disk");
    struct Case {
        const char* what;
        int result;
        bool mounted;
    };
    // Cancel has to come first. Both cases use the same folder, and OK stores type S for good, so
    // a cancel after it would no longer find B.
    const Case cases[] = {
        {"cancel", 0, false},
        {"OK while the folder is in a drive", 1, true},
    };
    for (const Case& c : cases) {
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
        ASSERT_TRUE(mapping);
        // The change is made in the mapping before the window opens, so both cases start with an
        // unsaved S on GAME.
        mapping->setDosFileType('S', size_t(RowOf(*mapping, "GAME")));
        if (c.mounted) {
            ASSERT_TRUE(QNBDOSFolderRegistry::Default().registerMountedDOSFolder(folder.string()));
        }
        QString status;
        bool applicationModal = false;
        // Set up before Run, which does not return until the window is closed. The callback reads
        // what it needs and only then clicks the button that ends the dialog.
        TestApplication::WhenModalWindowShows([&](QWidget* shown) {
            auto* window = qobject_cast<MapDOSTypesController*>(shown);
            ASSERT_TRUE(window);
            applicationModal = window->windowModality() == Qt::ApplicationModal;
            status = window->statusText()->text();
            (c.result == 1 ? window->okButton() : window->cancelButton())->click();
        });
        int result = MapDOSTypesController::Run(*mapping);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_TRUE(applicationModal) << c.what;
        EXPECT_EQ(status.toStdString(),
                  LocalizedText(c.mounted ? "MappedFolderMountedText" : "MappedFolderNotMountedText"))
            << c.what;
        // GAME and HELLO start unverified. OK confirms them all, while cancel leaves them as they
        // were.
        EXPECT_EQ(mapping->containsNonVerified(), result != 1) << c.what;
        // After cancel the mapping is dropped without a flush, and its S with it.
        if (result == 1) {
            ASSERT_TRUE(mapping->flush());
        }
        // The registry is shared by the whole process, so the folder must not stay registered
        // beyond its case. After cancel there is nothing to remove.
        QNBDOSFolderRegistry::Default().deregisterMountedDOSFolder(folder.string());

        // Read anew from the folder, so the checks see what was stored and not the mapping still
        // in memory.
        auto stored = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
        int game = RowOf(*stored, "GAME");
        EXPECT_EQ(stored->dosFileTypeAtIndex(size_t(game)), result == 1 ? 'S' : 'B') << c.what;
        EXPECT_EQ(stored->verifiedAtIndex(size_t(game)), result == 1) << c.what;
        // The subfolder stays what it is: confirmed, never a DOS file.
        EXPECT_FALSE(stored->validAtIndex(size_t(RowOf(*stored, "docs")))) << c.what;
    }
}
