#include "app/media/QNBSearchDiskController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/media/QNBSearchResultTableView.h"
#include "media/search/DiskSearchQuery.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"
#include "plugins/findrel/DiskIndex.h"
#include "tests/app/TestApplication.h"
#include "tests/plugins/DiskImageBuilder.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using namespace quenby::test;
using SearchDiskController = QNBSearchDiskController;
using Names = std::vector<std::string>;

namespace {

const std::string kQuoted = "Tom's \"Best\".dsk";

fs::path DiskFolder() { return TestTempDir() / "disks"; }

// Four images in the index: two DOS diskettes (one named with both quote characters), a
// ProDOS diskette and a ProDOS hard disk.
void IndexDisks()
{
    Put(DiskFolder(), "Ultima IV.dsk", DOSDisk({"ULTIMA", "HELLO"}));
    Put(DiskFolder(), kQuoted, DOSDisk({"GAME"}));
    Put(DiskFolder(), "apple.po", ProDosDisk("APPLE", {"BASIC.SYSTEM"}));
    Put(DiskFolder(), "game.hdv", ProDosDisk("HARD", {"ZORK"}));
    DiskIndex index(DiskIndex::DefaultPath());
    index.Update({DiskFolder().string()});
}

Names SearchDiskShown(const SearchDiskController& controller)
{
    Names names;
    QAbstractItemModel* model = controller.resultsTable()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names.push_back(model->index(row, SearchDiskController::kDiskImageColumn).data().toString().toStdString());
    return names;
}

// Opens the window and waits for its first search.
SearchDiskController* OpenWindow()
{
    SearchDiskController* controller = SearchDiskController::searchDiskController();
    controller->show();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !controller->isGathering(); }));
    return controller;
}

void Search(SearchDiskController* controller, const QString& text)
{
    QSignalSpy done(controller, &SearchDiskController::resultsChanged);
    controller->searchText()->setText(text);
    controller->onEnterSearchText();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !done.isEmpty(); })) << text.toStdString();
}

class SearchDiskWindowTest : public ::testing::Test {
protected:
    ~SearchDiskWindowTest() override
    {
        SearchDiskController::setFileOpener(nullptr);
        SearchDiskController::setFileRevealer(nullptr);
        delete SearchDiskController::searchDiskController();
    }

    TestApplication mApplication;
};

TEST_F(SearchDiskWindowTest, WithEveryToggleOffNothingIsSearchedOrShown)
{
    IndexDisks();
    for (const char* key : SearchDiskController::kFileSystemKeys)
        UserDefaults::Standard().setBool(key, false);
    SearchDiskController* controller = OpenWindow();
    EXPECT_TRUE(controller->allFSButtonsAreOff());
    EXPECT_TRUE(controller->emptyResult());
    EXPECT_EQ(controller->searchesStarted(), 0u);
    EXPECT_EQ(controller->resultsTable()->model()->rowCount(), 0);
    EXPECT_FALSE(controller->statusLine()->isVisibleTo(controller));

    // Turning one on searches and remembers it for the next window.
    QSignalSpy done(controller, &SearchDiskController::resultsChanged);
    controller->fileSystemButton(DiskSearchQuery::kProDos)->click();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(SearchDiskShown(*controller), (Names{"apple.po", "game.hdv"}));
    EXPECT_TRUE(UserDefaults::Standard().boolForKey(SearchDiskController::kFileSystemKeys[DiskSearchQuery::kProDos]));
    controller->fileSystemButton(DiskSearchQuery::kProDos)->click();
    EXPECT_TRUE(controller->emptyResult());
    EXPECT_EQ(controller->resultsTable()->model()->rowCount(), 0);
}

TEST_F(SearchDiskWindowTest, TheTextFindsImagesAndTheStatusLineCountsThem)
{
    IndexDisks();
    SearchDiskController* controller = OpenWindow();
    for (int position = 0; position < int(DiskSearchQuery::kFileSystemCount); ++position)
        EXPECT_TRUE(controller->fileSystemButton(position)->isChecked()) << position;

    struct Case {
        QString text;
        Names shown;
        QString status;
    };
    const QString all = QString::fromStdString(Format(LocalizedFormat("DiskSearchStatusLinePlural"), 4));
    const Case cases[] = {
        {"", {"apple.po", "game.hdv", kQuoted, "Ultima IV.dsk"}, all},
        {"ULTIMA", {"Ultima IV.dsk"}, LocalizedQText("DiskSearchStatusLineSingle")},
        // Both quote characters are plain text to the search.
        {"'s \"Be", {kQuoted}, LocalizedQText("DiskSearchStatusLineSingle")},
        {"zork", {"game.hdv"}, LocalizedQText("DiskSearchStatusLineSingle")},
        {"nothing like it", {}, ""},
    };
    for (const Case& c : cases) {
        Search(controller, c.text);
        EXPECT_EQ(SearchDiskShown(*controller), c.shown) << c.text.toStdString();
        EXPECT_EQ(controller->statusLine()->isVisibleTo(controller), !c.status.isEmpty()) << c.text.toStdString();
        if (!c.status.isEmpty()) {
            EXPECT_EQ(controller->statusLine()->text(), c.status);
        }
    }
}

TEST_F(SearchDiskWindowTest, TheSameTextAgainDoesNotSearchAgain)
{
    IndexDisks();
    SearchDiskController* controller = OpenWindow();
    Search(controller, "ultima");
    const uint64_t searches = controller->searchesStarted();
    controller->onEnterSearchText();
    EXPECT_EQ(controller->searchesStarted(), searches);
    EXPECT_EQ(controller->previousSearchText(), "ultima");
}

TEST_F(SearchDiskWindowTest, ClickingTheFileSystemHeaderSortsByItAndIsRemembered)
{
    IndexDisks();
    SearchDiskController* controller = OpenWindow();
    QHeaderView* header = controller->resultsTable()->horizontalHeader();
    EXPECT_EQ(header->sortIndicatorSection(), int(SearchDiskController::kDiskImageColumn));

    controller->didClickTableColumn(SearchDiskController::kIconColumn);
    EXPECT_EQ(SearchDiskShown(*controller), (Names{"apple.po", "game.hdv", kQuoted, "Ultima IV.dsk"}));
    EXPECT_EQ(UserDefaults::Standard().stringForKey(SearchDiskController::kSortColumnKey), SearchDiskController::kDiskImageColumnID);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(SearchDiskController::kFileSystemColumn) + 5, header->height() / 2));
    EXPECT_EQ(SearchDiskShown(*controller), (Names{kQuoted, "Ultima IV.dsk", "apple.po", "game.hdv"}));
    EXPECT_EQ(UserDefaults::Standard().stringForKey(SearchDiskController::kSortColumnKey), SearchDiskController::kFileSystemColumnID);
    EXPECT_EQ(header->sortIndicatorSection(), int(SearchDiskController::kFileSystemColumn));

    controller->close();
    SearchDiskController* reopened = OpenWindow();
    EXPECT_NE(reopened, controller);
    EXPECT_EQ(reopened->resultsTable()->horizontalHeader()->sortIndicatorSection(), int(SearchDiskController::kFileSystemColumn));
    EXPECT_EQ(SearchDiskShown(*reopened), (Names{kQuoted, "Ultima IV.dsk", "apple.po", "game.hdv"}));
}

TEST_F(SearchDiskWindowTest, HardDiskNamesGetHardDiskPicturesAndDiskettesDisketteOnes)
{
    SearchDiskController* controller = OpenWindow();
    const QImage hardDisk = QImage(QString::fromStdString(AppFolders::ResourcePath("HD16x16.png")));
    const QImage diskette = QImage(QString::fromStdString(AppFolders::ResourcePath("Diskette16x16.png")));
    ASSERT_FALSE(hardDisk.isNull());
    ASSERT_FALSE(diskette.isNull());
    struct Case {
        const char* name;
        bool hardDisk;
    };
    for (const Case& c : {Case{"game.2mg", true}, Case{"GAME.2IMG", true}, Case{"game.hdv", true},
                          Case{"game.po", false}, Case{"game.dsk", false}, Case{"game", false}}) {
        const QImage small = controller->imageForFilename(c.name, true).toImage();
        EXPECT_EQ(small == hardDisk.convertToFormat(small.format()), c.hardDisk) << c.name;
        EXPECT_EQ(small == diskette.convertToFormat(small.format()), !c.hardDisk) << c.name;
    }
}

TEST_F(SearchDiskWindowTest, RowsInsertShowAndDragTheirFile)
{
    IndexDisks();
    std::vector<std::string> opened, revealed;
    SearchDiskController::setFileOpener([&](const std::string& path) { opened.push_back(path); });
    SearchDiskController::setFileRevealer([&](const std::string& path) { revealed.push_back(path); });
    SearchDiskController* controller = OpenWindow();
    ASSERT_EQ(SearchDiskShown(*controller), (Names{"apple.po", "game.hdv", kQuoted, "Ultima IV.dsk"}));
    QNBSearchResultTableView* table = controller->resultsTable();

    // Nothing selected: the buttons are off and a double click on empty space does nothing.
    EXPECT_FALSE(controller->insertButton()->isEnabled());
    EXPECT_FALSE(controller->showInFinderButton()->isEnabled());
    controller->onResultViewDoubleClicked(QModelIndex());
    controller->onInsertSelectedDisk();
    controller->onShowInFinder();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(revealed.empty());

    table->selectRow(2);
    EXPECT_TRUE(controller->insertButton()->isEnabled());
    EXPECT_TRUE(controller->showInFinderButton()->isEnabled());
    EXPECT_EQ(table->model()->index(2, SearchDiskController::kDiskImageColumn).data(Qt::ToolTipRole).toString().toStdString(),
              (DiskFolder() / kQuoted).string());
    controller->insertButton()->click();
    controller->showInFinderButton()->click();
    controller->onResultViewDoubleClicked(table->model()->index(2, 1));
    EXPECT_EQ(opened, (std::vector<std::string>{(DiskFolder() / kQuoted).string(), (DiskFolder() / kQuoted).string()}));
    EXPECT_EQ(revealed, (std::vector<std::string>{(DiskFolder() / kQuoted).string()}));

    // A drag carries the first row as a file URL, selects it alone, and shows the picture at
    // its size: 90 points for a hard disk, 94 for a diskette.
    std::unique_ptr<QMimeData> drag(controller->writeRows({1, 3}));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->urls(), (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((DiskFolder() / "game.hdv").string()))}));
    EXPECT_TRUE(drag->formats().contains("text/uri-list"));
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 1);
    EXPECT_EQ(controller->dragImageForRow(1).size(), QSize(90, 90));
    EXPECT_EQ(controller->dragImageForRow(0).size(), QSize(94, 94));
    EXPECT_TRUE(controller->dragImageForRow(4).isNull());
    EXPECT_EQ(controller->writeRows({4}), nullptr);
    EXPECT_EQ(controller->writeRows({}), nullptr);
}

TEST_F(SearchDiskWindowTest, ANewIndexRunShowsItsImagesWithoutANewSearch)
{
    IndexDisks();
    SearchDiskController* controller = OpenWindow();
    ASSERT_EQ(SearchDiskShown(*controller).size(), 4u);
    Put(DiskFolder(), "new.dsk", DOSDisk({"NEW"}));
    DiskIndex(DiskIndex::DefaultPath()).Update({DiskFolder().string()});
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return SearchDiskShown(*controller).size() == 5; }, 10000));
}

TEST_F(SearchDiskWindowTest, ADamagedIndexSaysSoAndShowsNothing)
{
    fs::create_directories(fs::path(DiskIndex::DefaultPath()).parent_path());
    std::ofstream(DiskIndex::DefaultPath()) << std::string(4096, 'x');
    SearchDiskController* controller = OpenWindow();
    EXPECT_EQ(controller->resultsTable()->model()->rowCount(), 0);
    EXPECT_TRUE(controller->statusLine()->isVisibleTo(controller));
    EXPECT_TRUE(controller->statusLine()->text().startsWith(
        QString::fromStdString(LocalizedText("DiskSearchIndexError")).section('%', 0, 0)));
}

TEST_F(SearchDiskWindowTest, NoIndexYetIsNoResults)
{
    SearchDiskController* controller = OpenWindow();
    EXPECT_EQ(controller->resultsTable()->model()->rowCount(), 0);
    EXPECT_FALSE(controller->statusLine()->isVisibleTo(controller));
}

TEST_F(SearchDiskWindowTest, ClosingTheWindowEndsTheSharedController)
{
    IndexDisks();
    QPointer<SearchDiskController> controller = OpenWindow();
    EXPECT_EQ(SearchDiskController::searchDiskController(), controller.data());
    controller->close();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return controller.isNull(); }));
    SearchDiskController* second = OpenWindow();
    EXPECT_EQ(SearchDiskShown(*second).size(), 4u);
    const fs::path picture = fs::path(QUENBY_TEST_PICTURES) / "disk-search-window.png";
    fs::create_directories(picture.parent_path());
    second->resultsTable()->selectRow(1);
    second->searchText()->setText("a");
    EXPECT_TRUE(second->grab().save(QString::fromStdString(picture.string())));
}

} // namespace
