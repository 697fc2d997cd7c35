#include "app/media/QNBSearchDiskController.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/media/QNBSearchResultTableView.h"
#include "core/KXException.h"
#include "media/search/TextFolding.h"
#include "platform/AppFolders.h"
#include "platform/DiskTypes.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using Result = DiskSearchQuery::Result;

const std::array<const char*, DiskSearchQuery::kFileSystemCount> QNBSearchDiskController::kFileSystemKeys = {
    "SearchFSDOS_5DFD6AE9-69AF-4326-9C42-012A50F3EA8C",
    "SearchFSProDos_CF50C84D-256A-4A2D-8C7E-8AA6AEDC895F",
    "SearchFSPascal_8FC6D7BA-5FA1-4269-923E-3D4BB3467DD4",
    "SearchFSCPM_D294D4FF-801B-458A-B069-EA2D80FA92E9",
    "SearchFSCustom_79BD9B69-3FBF-48C5-B3F6-F6E276649697",
};

// Runs one search at a time on its own thread; a newer request replaces one not yet started.
// The callback runs on the worker thread.
class DiskSearchWorker {
public:
    using Done = std::function<void(uint64_t, std::vector<Result>, std::optional<std::string>)>;

    explicit DiskSearchWorker(Done done) : mDone(std::move(done)), mThread([this] { Run(); }) {}

    ~DiskSearchWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_one();
        mThread.join();
    }

    void Submit(uint64_t generation, const DiskSearchQuery& query, const std::string& indexPath)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPending = Request{generation, query, indexPath};
        }
        mWake.notify_one();
    }

private:
    struct Request {
        uint64_t generation;
        DiskSearchQuery query;
        std::string indexPath;
    };

    void Run()
    {
        for (;;) {
            Request request;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait(lock, [this] { return mStop || mPending; });
                if (mStop)
                    return;
                request = std::move(*mPending);
                mPending.reset();
            }
            std::vector<Result> results;
            std::optional<std::string> error;
            try {
                results = request.query.Run(request.indexPath);
            } catch (const KXException& e) {
                error = LocalizedTextForException(e);
            }
            mDone(request.generation, std::move(results), std::move(error));
        }
    }

    Done mDone;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;
    std::optional<Request> mPending;
    std::thread mThread;
};

// The results as the table sees them: every question goes to the controller.
class QNBSearchResultsModel : public QAbstractTableModel {
public:
    explicit QNBSearchResultsModel(QNBSearchDiskController& controller, QObject* parent)
        : QAbstractTableModel(parent), mController(controller)
    {
    }

    void Reload(int rows)
    {
        beginResetModel();
        mRows = rows;
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : mRows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : QNBSearchDiskController::kColumnCount;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= mRows)
            return {};
        if (role == Qt::ToolTipRole)
            return mController.toolTip(index.row());
        const bool icon = index.column() == QNBSearchDiskController::kIconColumn;
        if ((icon && role == Qt::DecorationRole) || (!icon && role == Qt::DisplayRole))
            return mController.objectValue(index.column(), index.row());
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const kIdentifiers[] = {QNBSearchDiskController::kIconColumnID,
                                                   QNBSearchDiskController::kDiskImageColumnID,
                                                   QNBSearchDiskController::kFileSystemColumnID};
        static const char* const kTitles[] = {nullptr, TEXT_KEY("DiskSearchDiskImageColumn"),
                                              TEXT_KEY("DiskSearchFileSystemColumn")};
        if (orientation != Qt::Horizontal || section < 0 || section >= QNBSearchDiskController::kColumnCount)
            return {};
        if (role == QNBSearchDiskController::kColumnIdentifierRole)
            return QString(kIdentifiers[section]);
        if (role == Qt::DisplayRole && kTitles[section])
            return QString::fromStdString(LocalizedText(kTitles[section]));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }

    QStringList mimeTypes() const override { return {"text/uri-list"}; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }

    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        std::vector<int> rows;
        for (const QModelIndex& index : indexes)
            rows.push_back(index.row());
        return mController.writeRows(rows);
    }

private:
    QNBSearchDiskController& mController;
    int mRows = 0;
};

namespace {

QPointer<QNBSearchDiskController> sSharedController;

QNBSearchDiskController::FileOpener& Opener()
{
    static QNBSearchDiskController::FileOpener opener;
    return opener;
}

QNBSearchDiskController::FileRevealer& Revealer()
{
    static QNBSearchDiskController::FileRevealer revealer = QNBSearchDiskController::revealInFileManager;
    return revealer;
}

QPixmap ResourcePicture(const char* name)
{
    return QPixmap(QString::fromStdString(AppFolders::ResourcePath(name)));
}

// Linux names need not be UTF-8: the path's bytes, as the file system has them.
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

} // namespace

QNBSearchDiskController* QNBSearchDiskController::searchDiskController()
{
    if (!sSharedController)
        sSharedController = new QNBSearchDiskController();
    return sSharedController;
}

void QNBSearchDiskController::showSearchWindow()
{
    QNBSearchDiskController* controller = searchDiskController();
    controller->show();
    controller->raise();
    controller->activateWindow();
}

void QNBSearchDiskController::setFileOpener(FileOpener opener) { Opener() = std::move(opener); }

void QNBSearchDiskController::setFileRevealer(FileRevealer revealer)
{
    Revealer() = revealer ? std::move(revealer) : FileRevealer(revealInFileManager);
}

void QNBSearchDiskController::revealInFileManager(const std::string& path)
{
    const QUrl file = QUrl::fromLocalFile(PathText(path));
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(PathText(path)).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{file.toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            QDesktopServices::openUrl(folder);
        finished->deleteLater();
    });
}

QNBSearchDiskController::QNBSearchDiskController()
    : mIndexPath(DiskSearchQuery::DefaultIndexPath()),
      mSmallDisketteIcon(ResourcePicture("Diskette16x16.png")),
      mSmallHDIcon(ResourcePicture("HD16x16.png")),
      mDragDisketteIcon(ResourcePicture("DiskFileDrag.png")),
      mLargeHDIcon(ResourcePicture("RivaDediDrag.tiff"))
{
    setAttribute(Qt::WA_DeleteOnClose);
    mIndexWatcher = new QFileSystemWatcher(this);
    // An indexing run changes the file many times in a row: search once it settles.
    mIndexChangeTimer = new QTimer(this);
    mIndexChangeTimer->setSingleShot(true);
    mIndexChangeTimer->setInterval(300);
    connect(mIndexWatcher, &QFileSystemWatcher::fileChanged, mIndexChangeTimer, qOverload<>(&QTimer::start));
    connect(mIndexWatcher, &QFileSystemWatcher::directoryChanged, mIndexChangeTimer, qOverload<>(&QTimer::start));
    connect(mIndexChangeTimer, &QTimer::timeout, this, [this] {
        watchIndex();
        if (!mEmptyResult)
            startSearch(false);
    });
    mFrameSaveTimer = new QTimer(this);
    mFrameSaveTimer->setSingleShot(true);
    mFrameSaveTimer->setInterval(500);
    connect(mFrameSaveTimer, &QTimer::timeout, this, &QNBSearchDiskController::saveWindowFrame);
    mWorker = std::make_unique<DiskSearchWorker>(
        [this](uint64_t generation, std::vector<Result> results, std::optional<std::string> error) {
            // Dropped by Qt when the window is gone; the destructor joins this thread first.
            PostQueued(this, [this, generation, results = std::move(results), error = std::move(error)]() mutable {
                searchFinished(generation, std::move(results), std::move(error));
            });
        });
    windowDidLoad();
}

QNBSearchDiskController::~QNBSearchDiskController()
{
    mWorker.reset();
    if (sSharedController == this)
        sSharedController = nullptr;
}

void QNBSearchDiskController::windowDidLoad()
{
    setWindowTitle(LocalizedQText("DiskSearchTitle"));
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    mSearchText = new QLineEdit(this);
    mSearchText->setPlaceholderText(LocalizedQText("DiskSearchPlaceholder"));
    mSearchText->setClearButtonEnabled(true);
    searchRow->addWidget(mSearchText, 1);
    mProgress = new QProgressBar(this);
    mProgress->setRange(0, 0);
    mProgress->setTextVisible(false);
    mProgress->setFixedWidth(60);
    mProgress->setVisible(false);
    searchRow->addWidget(mProgress);
    layout->addLayout(searchRow);

    static const char* const kToggleTitles[] = {TEXT_KEY("DiskSearchDOS"), TEXT_KEY("DiskSearchProDOS"),
                                                TEXT_KEY("DiskSearchPascal"), TEXT_KEY("DiskSearchCPM"),
                                                TEXT_KEY("DiskSearchCustom")};
    void (QNBSearchDiskController::*const kToggleActions[])() = {
        &QNBSearchDiskController::onDOS, &QNBSearchDiskController::onProDOS, &QNBSearchDiskController::onPascal,
        &QNBSearchDiskController::onCPM, &QNBSearchDiskController::onCustomButton};
    auto* toggleRow = new QHBoxLayout;
    for (size_t position = 0; position < mFileSystemButtons.size(); ++position) {
        QCheckBox* toggle = new QCheckBox(LocalizedQText(kToggleTitles[position]), this);
        mFileSystemButtons[position] = toggle;
        toggleRow->addWidget(toggle);
    }
    toggleRow->addStretch(1);
    layout->addLayout(toggleRow);

    mResultsTable = new QNBSearchResultTableView(*this, this);
    mModel = new QNBSearchResultsModel(*this, this);
    mResultsTable->setModel(mModel);
    mResultsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mResultsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mResultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mResultsTable->setDragEnabled(true);
    mResultsTable->setDragDropMode(QAbstractItemView::DragOnly);
    mResultsTable->setShowGrid(false);
    mResultsTable->setAlternatingRowColors(true);
    mResultsTable->verticalHeader()->hide();
    mResultsTable->verticalHeader()->setDefaultSectionSize(20);
    mResultsTable->setIconSize(QSize(16, 16));
    QHeaderView* header = mResultsTable->horizontalHeader();
    header->setSectionResizeMode(kIconColumn, QHeaderView::Fixed);
    header->resizeSection(kIconColumn, 24);
    header->setSectionResizeMode(kDiskImageColumn, QHeaderView::Stretch);
    header->resizeSection(kFileSystemColumn, 140);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    layout->addWidget(mResultsTable, 1);

    mStatusLine = new QLabel(this);
    mStatusLine->setTextFormat(Qt::PlainText);
    layout->addWidget(mStatusLine);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    mShowInFinderButton = new QPushButton(LocalizedQText("DiskSearchShowButton"), this);
    mInsertButton = new QPushButton(LocalizedQText("DiskSearchInsertButton"), this);
    mInsertButton->setDefault(true);
    buttonRow->addWidget(mShowInFinderButton);
    buttonRow->addWidget(mInsertButton);
    layout->addLayout(buttonRow);
    resize(520, 400);

    // The window opens where it was closed, not cascaded from another.
    const QVariant frame = UserDefaults::Standard().objectForKey(kWindowFrameKey);
    if (frame.isValid())
        restoreGeometry(QByteArray::fromBase64(frame.toString().toLatin1()));
    mStatusLine->setVisible(false);
    const std::string sortColumn = UserDefaults::Standard().stringForKey(kSortColumnKey);
    sortByColumnID(sortColumn.empty() ? kDiskImageColumnID : QString::fromStdString(sortColumn));
    mInsertButton->setEnabled(false);
    mShowInFinderButton->setEnabled(false);

    connect(mResultsTable, &QTableView::doubleClicked, this, &QNBSearchDiskController::onResultViewDoubleClicked);
    connect(header, &QHeaderView::sectionClicked, this, &QNBSearchDiskController::didClickTableColumn);
    connect(mResultsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QNBSearchDiskController::tableViewSelectionDidChange);
    connect(mSearchText, &QLineEdit::returnPressed, this, &QNBSearchDiskController::onEnterSearchText);
    // The clear button empties the field without a return.
    connect(mSearchText, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            onEnterSearchText();
    });
    connect(mInsertButton, &QPushButton::clicked, this, &QNBSearchDiskController::onInsertSelectedDisk);
    connect(mShowInFinderButton, &QPushButton::clicked, this, &QNBSearchDiskController::onShowInFinder);

    for (size_t position = 0; position < mFileSystemButtons.size(); ++position) {
        const QVariant stored = UserDefaults::Standard().objectForKey(kFileSystemKeys[position]);
        mFileSystemButtons[position]->setChecked(!stored.isValid() || UserDefaults::Standard().boolForKey(kFileSystemKeys[position]));
        connect(mFileSystemButtons[position], &QCheckBox::clicked, this, kToggleActions[position]);
    }
    watchIndex();
    launchNewSpotlightQuery();
}

// ---- actions ----

void QNBSearchDiskController::onDOS() { onFileSystemToggle(DiskSearchQuery::kDOS); }
void QNBSearchDiskController::onProDOS() { onFileSystemToggle(DiskSearchQuery::kProDos); }
void QNBSearchDiskController::onPascal() { onFileSystemToggle(DiskSearchQuery::kPascal); }
void QNBSearchDiskController::onCPM() { onFileSystemToggle(DiskSearchQuery::kCPM); }
void QNBSearchDiskController::onCustomButton() { onFileSystemToggle(DiskSearchQuery::kCustom); }

void QNBSearchDiskController::onFileSystemToggle(size_t position)
{
    UserDefaults::Standard().setBool(kFileSystemKeys[position], mFileSystemButtons[position]->isChecked());
    launchNewSpotlightQuery();
}

void QNBSearchDiskController::onEnterSearchText()
{
    const std::string text = mSearchText->text().toStdString();
    if (mHavePreviousSearchText && text == mPreviousSearchText)
        return;
    mPreviousSearchText = text;
    mHavePreviousSearchText = true;
    launchNewSpotlightQuery();
}

void QNBSearchDiskController::onInsertSelectedDisk()
{
    const std::optional<int> row = selectedRow();
    if (!row || size_t(*row) >= mResults.size() || !Opener())
        return;
    Opener()(mResults[size_t(*row)].path);
}

void QNBSearchDiskController::onShowInFinder()
{
    const std::optional<int> row = selectedRow();
    if (!row || size_t(*row) >= mResults.size())
        return;
    Revealer()(mResults[size_t(*row)].path);
}

void QNBSearchDiskController::onResultViewDoubleClicked(const QModelIndex& index)
{
    // A double click on empty space does nothing.
    if (index.isValid())
        onInsertSelectedDisk();
}

// ---- the query ----

bool QNBSearchDiskController::allFSButtonsAreOff() const
{
    return std::none_of(mFileSystemButtons.begin(), mFileSystemButtons.end(),
                        [](const QCheckBox* toggle) { return toggle->isChecked(); });
}

void QNBSearchDiskController::launchNewSpotlightQuery()
{
    // A search still under way is superseded: its results will be dropped.
    ++mGeneration;
    mGathering = false;
    mProgress->setVisible(false);
    if (allFSButtonsAreOff()) {
        setEmptyResult(true);
        return;
    }
    for (size_t position = 0; position < mFileSystemButtons.size(); ++position)
        mQuery.fileSystems[position] = mFileSystemButtons[position]->isChecked();
    mQuery.searchText = mSearchText->text().toStdString();
    startSearch(true);
    setEmptyResult(false);
}

void QNBSearchDiskController::setEmptyResult(bool empty)
{
    if (mEmptyResult == empty)
        return;
    mEmptyResult = empty;
    reloadData();
}

void QNBSearchDiskController::startSearch(bool gathering)
{
    ++mGeneration;
    ++mSearchesStarted;
    if (gathering)
        onQueryDidStartGather();
    mWorker->Submit(mGeneration, mQuery, mIndexPath);
}

void QNBSearchDiskController::searchFinished(uint64_t generation, std::vector<Result> results,
                                             std::optional<std::string> error)
{
    if (generation != mGeneration || mEmptyResult)
        return;
    mResults = std::move(results);
    mIndexError = std::move(error);
    sortResults();
    if (mGathering)
        onQueryDidFinishGather();
    else
        onQueryDidUpdate();
    emit resultsChanged();
}

void QNBSearchDiskController::onQueryDidUpdate() { reloadData(); }

void QNBSearchDiskController::onQueryDidStartGather()
{
    mGathering = true;
    reloadData();
    mStatusLine->setText(LocalizedQText("DiskSearchGathering"));
    mStatusLine->setVisible(true);
    mProgress->setVisible(true);
}

void QNBSearchDiskController::onQueryDidFinishGather()
{
    mGathering = false;
    reloadData();
    mProgress->setVisible(false);
}

void QNBSearchDiskController::sortByColumnID(const QString& identifier)
{
    int column;
    if (identifier == kDiskImageColumnID) {
        mQuery.sortColumn = DiskSearchQuery::SortColumn::DiskImage;
        column = kDiskImageColumn;
    } else if (identifier == kFileSystemColumnID) {
        mQuery.sortColumn = DiskSearchQuery::SortColumn::FileSystem;
        column = kFileSystemColumn;
    } else {
        return;
    }
    mResultsTable->horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
    UserDefaults::Standard().setString(kSortColumnKey, identifier.toStdString());
    sortResults();
}

void QNBSearchDiskController::sortResults()
{
    // The index's own order: the names compared case-folded, then the other key.
    const bool byName = mQuery.sortColumn == DiskSearchQuery::SortColumn::DiskImage;
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(mResults.size());
    for (size_t i = 0; i < mResults.size(); ++i)
        keys.emplace_back(FoldCase(mResults[i].displayName), i);
    std::vector<size_t> order(mResults.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const std::string& nameA = keys[a].first;
        const std::string& nameB = keys[b].first;
        const std::string& typeA = mResults[a].fileSystemType;
        const std::string& typeB = mResults[b].fileSystemType;
        return byName ? std::tie(nameA, typeA) < std::tie(nameB, typeB)
                      : std::tie(typeA, nameA) < std::tie(typeB, nameB);
    });
    std::vector<Result> sorted;
    sorted.reserve(mResults.size());
    for (size_t i : order)
        sorted.push_back(std::move(mResults[i]));
    mResults = std::move(sorted);
}

// ---- the table ----

void QNBSearchDiskController::reloadData()
{
    mModel->Reload(numberOfRowsInTableView());
    tableViewSelectionDidChange();
}

int QNBSearchDiskController::numberOfRowsInTableView()
{
    if (mGathering)
        return 0;
    if (mEmptyResult) {
        mStatusLine->setVisible(false);
        return 0;
    }
    if (mIndexError) {
        mStatusLine->setText(QString::fromStdString(Format(LocalizedFormat("DiskSearchIndexError"), *mIndexError)));
        mStatusLine->setVisible(true);
        return 0;
    }
    const int count = int(mResults.size());
    if (count == 0) {
        mStatusLine->setVisible(false);
        return 0;
    }
    mStatusLine->setText(count == 1 ? LocalizedQText("DiskSearchStatusLineSingle")
                                    : QString::fromStdString(Format(LocalizedFormat("DiskSearchStatusLinePlural"), count)));
    mStatusLine->setVisible(true);
    return count;
}

QVariant QNBSearchDiskController::objectValue(int column, int row) const
{
    if (row < 0 || size_t(row) >= mResults.size())
        return {};
    const Result& result = mResults[size_t(row)];
    switch (column) {
    case kIconColumn: return imageForFilename(result.path, true);
    case kDiskImageColumn: return QString::fromStdString(result.displayName);
    case kFileSystemColumn: return QString::fromStdString(result.fileSystemType);
    default: return {};
    }
}

QString QNBSearchDiskController::toolTip(int row) const
{
    if (row < 0 || size_t(row) >= mResults.size())
        return {};
    return PathText(mResults[size_t(row)].path);
}

void QNBSearchDiskController::didClickTableColumn(int column)
{
    const QString identifier =
        mModel->headerData(column, Qt::Horizontal, kColumnIdentifierRole).toString();
    const std::string stored = UserDefaults::Standard().stringForKey(kSortColumnKey);
    if (identifier.toStdString() == stored || identifier == kIconColumnID) {
        // Qt moves the indicator on every click: put it back on the column that sorts.
        const int sorted = stored == kFileSystemColumnID ? kFileSystemColumn : kDiskImageColumn;
        mResultsTable->horizontalHeader()->setSortIndicator(sorted, Qt::AscendingOrder);
        return;
    }
    sortByColumnID(identifier);
    reloadData();
}

void QNBSearchDiskController::tableViewSelectionDidChange()
{
    const bool selected = selectedRow().has_value();
    mInsertButton->setEnabled(selected);
    mShowInFinderButton->setEnabled(selected);
}

std::optional<int> QNBSearchDiskController::selectedRow() const
{
    const QModelIndexList rows = mResultsTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

QMimeData* QNBSearchDiskController::writeRows(const std::vector<int>& rows)
{
    if (rows.empty() || rows.front() < 0 || size_t(rows.front()) >= mResults.size())
        return nullptr;
    const int row = rows.front();
    mResultsTable->selectRow(row);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(PathText(mResults[size_t(row)].path))});
    return data;
}

QPixmap QNBSearchDiskController::imageForFilename(const std::string& name, bool small) const
{
    const std::string extension = fs::path(name).extension().string();
    const bool hardDisk = DiskTypes::IsHardDiskDriveExtension(extension.empty() ? "" : extension.substr(1));
    if (hardDisk)
        return small ? mSmallHDIcon : mLargeHDIcon;
    return small ? mSmallDisketteIcon : mDragDisketteIcon;
}

QPixmap QNBSearchDiskController::dragImageForRow(int row) const
{
    if (row < 0 || size_t(row) >= mResults.size())
        return {};
    const std::string& path = mResults[size_t(row)].path;
    const std::string extension = fs::path(path).extension().string();
    const int side = DiskTypes::IsHardDiskDriveExtension(extension.empty() ? "" : extension.substr(1))
                         ? kHardDiskDragSize
                         : kDisketteDragSize;
    return imageForFilename(path, false).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// ---- the index file and the window ----

void QNBSearchDiskController::watchIndex()
{
    // The index may not exist yet, or be replaced whole: watch the file and its folder, or
    // the nearest folder above that exists.
    const QStringList watched = mIndexWatcher->files() + mIndexWatcher->directories();
    if (!watched.isEmpty())
        mIndexWatcher->removePaths(watched);
    std::error_code error;
    fs::path path(mIndexPath);
    if (fs::exists(path, error))
        mIndexWatcher->addPath(QString::fromStdString(path.string()));
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_directory(folder, error)) {
            mIndexWatcher->addPath(QString::fromStdString(folder.string()));
            break;
        }
        if (folder == folder.root_path())
            break;
    }
}

void QNBSearchDiskController::closeEvent(QCloseEvent* event)
{
    saveWindowFrame();
    // The next request makes a new controller.
    if (sSharedController == this)
        sSharedController = nullptr;
    QWidget::closeEvent(event);
}

void QNBSearchDiskController::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    mFrameSaveTimer->start();
}

void QNBSearchDiskController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    mFrameSaveTimer->start();
}

void QNBSearchDiskController::saveWindowFrame()
{
    if (isVisible())
        UserDefaults::Standard().setString(kWindowFrameKey, saveGeometry().toBase64().toStdString());
}
