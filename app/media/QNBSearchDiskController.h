#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/search/DiskSearchQuery.h"

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QMimeData;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QTimer;
class QNBSearchResultTableView;
class QNBSearchResultsModel;
class DiskSearchWorker;

// The window that finds Apple II disk images in the indexer's index (DiskSearchQuery) and
// inserts one into a machine, shows it in the file manager or lets the user drag it out.
// There is one at a time; closing its window ends it. Main thread only; the searches run on
// a worker thread and their results come back through the event loop.
class QNBSearchDiskController : public QWidget {
    Q_OBJECT
public:
    // The user-default keys of the file-system toggles, in the order of DiskSearchQuery's
    // file systems (DOS, ProDOS, Pascal, CP/M, custom).
    static const std::array<const char*, DiskSearchQuery::kFileSystemCount> kFileSystemKeys;
    static constexpr const char* kSortColumnKey = "SearchSortColumnID_1164E94B-8A5D-4F8A-9911-09DDFE7FEF21";
    static constexpr const char* kWindowFrameKey =
        "SearchDiskImagesWindowState_FDEB2801-D3EC-49AC-A66D-D78B13D47F57";

    // The results table's columns and their identifiers (kColumnIdentifierRole of the header).
    enum Column { kIconColumn, kDiskImageColumn, kFileSystemColumn, kColumnCount };
    static constexpr int kColumnIdentifierRole = Qt::UserRole;
    static constexpr const char* kIconColumnID = "SRIconColumn";
    static constexpr const char* kDiskImageColumnID = "SRDiskImageColumn";
    static constexpr const char* kFileSystemColumnID = "SRFileSystemColumn";

    // Drag images are this many points square.
    static constexpr int kHardDiskDragSize = 90;
    static constexpr int kDisketteDragSize = 94;

    // The shared controller, made with its window on first use.
    static QNBSearchDiskController* searchDiskController();
    // The application menu's action: the window, in front.
    static void showSearchWindow();

    // What Insert and a double click ask for: the document controller's open of a file with
    // display (a disk image goes into an open machine with a free drive, or a new machine).
    using FileOpener = std::function<void(const std::string& path)>;
    static void setFileOpener(FileOpener opener);
    // What Show asks for. The default asks the desktop's file manager (FileManager1 over
    // D-Bus) to select the file, and opens its folder when no file manager answers.
    using FileRevealer = std::function<void(const std::string& path)>;
    static void setFileRevealer(FileRevealer revealer);
    static void revealInFileManager(const std::string& path);

    ~QNBSearchDiskController() override;

    // ---- actions ----
    void onDOS();
    void onProDOS();
    void onPascal();
    void onCPM();
    void onCustomButton();
    void onEnterSearchText();
    void onInsertSelectedDisk();
    void onShowInFinder();
    void onResultViewDoubleClicked(const QModelIndex& index);
    // With no index yet the window offers to build it: the disk indexer runs (the desktop's
    // QNBWorkspace) while the progress indicator turns, and the window searches when it ends.
    void onBuildIndex();

    // ---- the query ----
    void launchNewSpotlightQuery();
    bool allFSButtonsAreOff() const;
    void setEmptyResult(bool empty);
    // Sorts by "SRDiskImageColumn" or "SRFileSystemColumn" and remembers the choice; other
    // identifiers do nothing.
    void sortByColumnID(const QString& identifier);

    // ---- the table's data source ----
    // The row count as the table shows it; also shows or hides the status line.
    int numberOfRowsInTableView();
    QVariant objectValue(int column, int row) const;
    QString toolTip(int row) const;
    void didClickTableColumn(int column);
    void tableViewSelectionDidChange();
    // A drag of these rows: the first one alone is selected and carried as a file URL;
    // nothing (no drag) when there is no such row.
    QMimeData* writeRows(const std::vector<int>& rows);
    QPixmap imageForFilename(const std::string& name, bool small) const;
    // The file system as the toggles name it ("DOS 3.3" for "AppleII-DOS"); an unknown value
    // as it is.
    static QString fileSystemName(const std::string& value);
    QPixmap dragImageForRow(int row) const;

    // ---- state, for the window's tests ----
    bool isGathering() const { return mGathering; }
    bool emptyResult() const { return mEmptyResult; }
    const std::vector<DiskSearchQuery::Result>& results() const { return mResults; }
    const std::string& previousSearchText() const { return mPreviousSearchText; }
    // How many searches were started (a new query or an update).
    uint64_t searchesStarted() const { return mSearchesStarted; }
    QCheckBox* fileSystemButton(int position) const { return mFileSystemButtons[size_t(position)]; }
    QLineEdit* searchText() const { return mSearchText; }
    QNBSearchResultTableView* resultsTable() const { return mResultsTable; }
    QLabel* statusLine() const { return mStatusLine; }
    QProgressBar* progress() const { return mProgress; }
    QPushButton* insertButton() const { return mInsertButton; }
    QPushButton* showInFinderButton() const { return mShowInFinderButton; }
    QPushButton* buildIndexButton() const { return mBuildIndexButton; }
    bool isIndexing() const { return mIndexing; }

signals:
    // After a search's results were taken into the table (tests wait for it).
    void resultsChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QNBSearchDiskController();
    void windowDidLoad();
    void onFileSystemToggle(size_t position);
    // Starts a search of the current query; gathering shows no rows until it ends.
    void startSearch(bool gathering);
    void searchFinished(uint64_t generation, std::vector<DiskSearchQuery::Result> results,
                        std::optional<std::string> error);
    void onQueryDidUpdate();
    void onQueryDidStartGather();
    void onQueryDidFinishGather();
    void reloadData();
    int countRows();
    void sortResults();
    void watchIndex();
    void saveWindowFrame();
    std::optional<int> selectedRow() const;
    bool indexExists() const;
    void indexingFinished(bool succeeded);

    std::array<QCheckBox*, DiskSearchQuery::kFileSystemCount> mFileSystemButtons{};
    QProgressBar* mProgress = nullptr;
    QLineEdit* mSearchText = nullptr;
    QNBSearchResultTableView* mResultsTable = nullptr;
    QNBSearchResultsModel* mModel = nullptr;
    QLabel* mStatusLine = nullptr;
    QPushButton* mInsertButton = nullptr;
    QPushButton* mShowInFinderButton = nullptr;
    QPushButton* mBuildIndexButton = nullptr;

    DiskSearchQuery mQuery;
    std::string mIndexPath;
    std::vector<DiskSearchQuery::Result> mResults;
    bool mEmptyResult = true;
    bool mGathering = false;
    uint64_t mGeneration = 0;
    uint64_t mSearchesStarted = 0;
    std::optional<std::string> mIndexError;
    bool mIndexing = false;
    // What the last attempt to build the index left to say (the indexer missing or failing).
    std::optional<QString> mIndexerNote;
    std::string mPreviousSearchText;
    bool mHavePreviousSearchText = false;

    QPixmap mSmallDisketteIcon;
    QPixmap mSmallHDIcon;
    QPixmap mDragDisketteIcon;
    QPixmap mLargeHDIcon;

    QFileSystemWatcher* mIndexWatcher = nullptr;
    QTimer* mIndexChangeTimer = nullptr;
    QTimer* mFrameSaveTimer = nullptr;
    std::unique_ptr<DiskSearchWorker> mWorker;
};
