#include "app/inspector/QNBDiskDriveInspectorController.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include "app/configuration/QNBConfiguration.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/QNBInspectorDDDataSource.h"
#include "core/AIIInspector.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/TextFormat.h"

namespace {

constexpr int kSlots = 8;
constexpr const char* kDiskNotification = "QNB_DD_DiskNotification";
constexpr int kDiskInserted = 1;
constexpr int kDiskEjected = 2;

// Draws the dump's cells in the window's fixed-pitch font, the search hit's background
// under the text, so that the rectangles and the characters share one geometry.
class HexDumpDelegate final : public QStyledItemDelegate {
public:
    HexDumpDelegate(QNBDiskDriveInspectorController* controller, QObject* parent)
        : QStyledItemDelegate(parent), mController(controller)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString text = index.data().toString();
        const QRect cell = option.rect.adjusted(kMargin, 0, -kMargin, 0);
        painter->save();
        if (index.column() == QNBInspectorDDDataSource::kDataColumn && !text.isEmpty()) {
            const double width = QFontMetricsF(option.font).horizontalAdvance(text) / text.size();
            QRect hex;
            QRect ascii;
            if (mController->makeHiliteRects(cell, width, uint32_t(index.row()) * QNBInspectorDDDataSource::kNibblesPerRow,
                                             &hex, &ascii)) {
                const QColor background = option.palette.color(QPalette::Active, QPalette::Highlight);
                painter->fillRect(hex, background);
                painter->fillRect(ascii, background);
            }
        }
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
    }

    static constexpr int kMargin = 3;

private:
    QNBDiskDriveInspectorController* mController;
};

} // namespace

// ---- life ----------------------------------------------------------------------------------

std::unique_ptr<QNBDiskDriveInspectorController> QNBDiskDriveInspectorController::diskDriveControllerForInspectorController(
    QNBInspectorController* inspectorController)
{
    return std::make_unique<QNBDiskDriveInspectorController>(inspectorController);
}

QNBDiskDriveInspectorController::QNBDiskDriveInspectorController(QNBInspectorController* inspectorController)
    : mInspectorController(inspectorController),
      mStdMonoFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)),
      mDataSource(std::make_unique<QNBInspectorDDDataSource>(this, mAnalysis))
{
    mStdMonoFont.setPointSize(10);
}

QNBDiskDriveInspectorController::~QNBDiskDriveInspectorController()
{
    if (mDiskObserver)
        NotificationCenter::Default().RemoveObserver(mDiskObserver);
    // The table goes before its model.
    mWindow.reset();
}

// ---- the window ------------------------------------------------------------------------------

QWidget* QNBDiskDriveInspectorController::window()
{
    if (!mWindow)
        windowDidLoad();
    return mWindow.get();
}

const QNBDiskDriveInspectorController::Outlets& QNBDiskDriveInspectorController::outlets()
{
    window();
    return mOutlets;
}

void QNBDiskDriveInspectorController::showDiskDriveInspector()
{
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void QNBDiskDriveInspectorController::windowDidLoad()
{
    mWindow = std::make_unique<QWidget>(nullptr, Qt::Window);
    mNIBWindowTitle = LocalizedText("DiskInspectorWindowTitle");
    Outlets& o = mOutlets;
    auto* layout = new QVBoxLayout(mWindow.get());
    const auto readOnlyField = [this](int characters) {
        auto* field = new QLineEdit;
        field->setReadOnly(true);
        field->setFont(mStdMonoFont);
        field->setFixedWidth(QFontMetrics(mStdMonoFont).horizontalAdvance(QString(characters, QLatin1Char('0'))) + 12);
        return field;
    };

    // Which drive, and where its head stands.
    auto* driveBar = new QHBoxLayout;
    driveBar->addWidget(new QLabel(LocalizedQText("DiskInspectorSlotLabel")));
    o.slotChoice = new QComboBox;
    driveBar->addWidget(o.slotChoice);
    o.drive1 = new QRadioButton(LocalizedQText("DiskInspectorDrive1"));
    o.drive2 = new QRadioButton(LocalizedQText("DiskInspectorDrive2"));
    o.driveChoice = new QButtonGroup(mWindow.get());
    o.driveChoice->addButton(o.drive1, 1);
    o.driveChoice->addButton(o.drive2, 2);
    o.drive1->setChecked(true);
    driveBar->addWidget(o.drive1);
    driveBar->addWidget(o.drive2);
    driveBar->addSpacing(12);
    driveBar->addWidget(new QLabel(LocalizedQText("DiskInspectorTrackLabel")));
    o.currentTrack = readOnlyField(5);
    driveBar->addWidget(o.currentTrack);
    driveBar->addWidget(new QLabel(LocalizedQText("DiskInspectorPositionLabel")));
    o.currentPosition = readOnlyField(5);
    driveBar->addWidget(o.currentPosition);
    o.showCurrentPosition = new QPushButton(LocalizedQText("DiskInspectorShowPositionButton"));
    driveBar->addWidget(o.showCurrentPosition);
    driveBar->addStretch();
    layout->addLayout(driveBar);

    // The markers learned from the track.
    auto* markerBar = new QHBoxLayout;
    markerBar->addWidget(new QLabel(LocalizedQText("DiskInspectorAddressPrologueLabel")));
    o.addressPrologue = readOnlyField(9);
    markerBar->addWidget(o.addressPrologue);
    markerBar->addWidget(new QLabel(LocalizedQText("DiskInspectorDataPrologueLabel")));
    o.dataPrologue = readOnlyField(9);
    markerBar->addWidget(o.dataPrologue);
    markerBar->addWidget(new QLabel(LocalizedQText("DiskInspectorEpilogueLabel")));
    o.epilogue = readOnlyField(9);
    markerBar->addWidget(o.epilogue);
    markerBar->addStretch();
    layout->addLayout(markerBar);

    auto* searchBar = new QHBoxLayout;
    o.searchString = new QLineEdit;
    o.searchString->setFont(mStdMonoFont);
    o.findFirstButton = new QPushButton(LocalizedQText("InspectorFindFirstButton"));
    o.findNextButton = new QPushButton(LocalizedQText("InspectorFindNextButton"));
    searchBar->addWidget(o.searchString, 1);
    searchBar->addWidget(o.findFirstButton);
    searchBar->addWidget(o.findNextButton);
    layout->addLayout(searchBar);

    o.hexDump = new QTableView;
    o.hexDump->setModel(mDataSource.get());
    o.hexDump->setItemDelegate(new HexDumpDelegate(this, o.hexDump));
    o.hexDump->setFont(mStdMonoFont);
    o.hexDump->setShowGrid(false);
    o.hexDump->setSelectionMode(QAbstractItemView::NoSelection);
    o.hexDump->setEditTriggers(QAbstractItemView::NoEditTriggers);
    o.hexDump->verticalHeader()->hide();
    // No space between the rows.
    o.hexDump->verticalHeader()->setDefaultSectionSize(QFontMetrics(mStdMonoFont).height());
    o.hexDump->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics metrics(mStdMonoFont);
    const int margins = 2 * HexDumpDelegate::kMargin + 8;
    // Wide enough for the offsets and for the column's title.
    const QString offsetTitle = mDataSource->headerData(QNBInspectorDDDataSource::kAddressColumn, Qt::Horizontal,
                                                        Qt::DisplayRole).toString();
    o.hexDump->setColumnWidth(QNBInspectorDDDataSource::kAddressColumn,
                              std::max(metrics.horizontalAdvance(QStringLiteral("0000")),
                                       o.hexDump->horizontalHeader()->fontMetrics().horizontalAdvance(offsetTitle)) +
                                  margins);
    // The 69 characters of a row in view beside the offsets and the scroll bar, which stays
    // so that the width does not change with the rows.
    o.hexDump->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    o.hexDump->setMinimumWidth(o.hexDump->columnWidth(QNBInspectorDDDataSource::kAddressColumn) +
                               metrics.horizontalAdvance(QString(69, QLatin1Char('0'))) + margins +
                               o.hexDump->verticalScrollBar()->sizeHint().width() + 2 * o.hexDump->frameWidth());
    o.hexDump->setMinimumHeight(metrics.height() * 24);
    layout->addWidget(o.hexDump, 1);

    connect(o.slotChoice, &QComboBox::activated, this, &QNBDiskDriveInspectorController::onSlotChoice);
    connect(o.driveChoice, &QButtonGroup::idClicked, this, &QNBDiskDriveInspectorController::onDriveChoice);
    connect(o.findFirstButton, &QPushButton::clicked, this, &QNBDiskDriveInspectorController::onFindFirst);
    connect(o.findNextButton, &QPushButton::clicked, this, &QNBDiskDriveInspectorController::onFindNext);
    connect(o.showCurrentPosition, &QPushButton::clicked, this, &QNBDiskDriveInspectorController::onShowCurrentPosition);
    connect(o.searchString, &QLineEdit::textChanged, this, &QNBDiskDriveInspectorController::searchTextDidChange);
    connect(o.searchString, &QLineEdit::returnPressed, this, &QNBDiskDriveInspectorController::onEnteredSearchString);

    mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    // The window grows and shrinks in height only.
    const QSize size = mWindow->sizeHint();
    mWindow->resize(size);
    mWindow->setMinimumWidth(size.width());
    mWindow->setMaximumWidth(size.width());

    findDiskDrives();
    bool anyDrive = false;
    for (int slot = 1; slot < kSlots; ++slot) {
        if (mDiskDrives[slot][0] || mDiskDrives[slot][1]) {
            o.slotChoice->addItem(QString::number(slot), slot);
            anyDrive = true;
        }
    }
    o.slotChoice->setEnabled(anyDrive);
    o.drive1->setEnabled(anyDrive);
    o.drive2->setEnabled(anyDrive);
    if (anyDrive) {
        o.slotChoice->setCurrentIndex(o.slotChoice->count() - 1);
        onSlotChoice();
    }
    if (isInBreak())
        setUIInBreakMode();
    else
        setUIInRunMode();
}

std::string QNBDiskDriveInspectorController::makeWindowTitle() const
{
    return Format("%@ - %@", mNIBWindowTitle, mInspectorController->document()->displayName());
}

void QNBDiskDriveInspectorController::documentNameChanged()
{
    if (mWindow)
        mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
}

// ---- drives -------------------------------------------------------------------------------

bool QNBDiskDriveInspectorController::isInBreak() const
{
    return mInspectorController && mInspectorController->mInspector() &&
           mInspectorController->mInspector()->IsInBreak();
}

void QNBDiskDriveInspectorController::findDiskDrives()
{
    mDiskDrives = {};
    const QNBConfiguration* configuration = mInspectorController->document()->configuration();
    if (!configuration)
        return;
    for (int slot = 1; slot < kSlots; ++slot) {
        for (int connection = 0; connection < 2; ++connection) {
            const QNBSlotDeviceConfig& entry = configuration->SlotDevice(slot, connection);
            if (entry.GetDeviceType() == QNBDeviceDiskII)
                mDiskDrives[slot][connection] = dynamic_cast<QNBDiskDrive*>(entry.GetImplementer());
        }
    }
}

QNBDiskDrive* QNBDiskDriveInspectorController::getCurrentDD() const
{
    if (!mWindow || mOutlets.slotChoice->currentIndex() < 0)
        return nullptr;
    const int slot = mOutlets.slotChoice->currentData().toInt();
    const int drive = mOutlets.driveChoice->checkedId();
    if (slot < 1 || slot >= kSlots || (drive != 1 && drive != 2))
        return nullptr;
    return mDiskDrives[slot][drive - 1];
}

const NibbleTrack* QNBDiskDriveInspectorController::getCurrentTrackData() const
{
    QNBDiskDrive* drive = getCurrentDD();
    QNBDiskette* diskette = drive ? drive->GetDiskette() : nullptr;
    return diskette ? diskette->GetTrackDataNoCopy(drive->GetHead()) : nullptr;
}

void QNBDiskDriveInspectorController::subscribeToDiskEvents()
{
    NotificationCenter& center = NotificationCenter::Default();
    if (mDiskObserver) {
        center.RemoveObserver(mDiskObserver);
        mDiskObserver = 0;
    }
    QNBDiskDrive* drive = getCurrentDD();
    if (!drive)
        return;
    // Drives post on the thread that changed them; the window works on the main thread.
    mDiskObserver = center.AddObserver(kDiskNotification, drive->Notifier(), [this](const Notification& notification) {
        if (QThread::currentThread() == thread())
            onChangedDisk(notification);
        else
            PostQueued(this, [this, notification] { onChangedDisk(notification); });
    });
}

// ---- actions ------------------------------------------------------------------------------

void QNBDiskDriveInspectorController::onSlotChoice()
{
    Outlets& o = mOutlets;
    const int slot = o.slotChoice->currentData().toInt();
    if (slot >= 1 && slot < kSlots) {
        const bool hasDrive1 = mDiskDrives[slot][0] != nullptr;
        const bool hasDrive2 = mDiskDrives[slot][1] != nullptr;
        o.drive1->setEnabled(hasDrive1);
        o.drive2->setEnabled(hasDrive2);
        if (hasDrive2 && !hasDrive1)
            o.drive2->setChecked(true);
        else if (hasDrive1 && !hasDrive2)
            o.drive1->setChecked(true);
    }
    subscribeToDiskEvents();
    handleChangedDisk();
}

void QNBDiskDriveInspectorController::onDriveChoice()
{
    subscribeToDiskEvents();
    handleChangedDisk();
}

void QNBDiskDriveInspectorController::onChangedDisk(const Notification& notification)
{
    const int reason = notification.userInfo.value("Reason").toInt();
    if (reason == kDiskInserted || reason == kDiskEjected)
        handleChangedDisk();
}

void QNBDiskDriveInspectorController::onFindFirst()
{
    if (!isInBreak())
        return;
    if (const auto pattern = QNBInspectorController::makeSearchDataFromString(mOutlets.searchString->text().toStdString()))
        findData(*pattern, 0);
    mOutlets.findNextButton->setEnabled(true);
}

void QNBDiskDriveInspectorController::onFindNext()
{
    if (!isInBreak())
        return;
    if (const auto pattern = QNBInspectorController::makeSearchDataFromString(mOutlets.searchString->text().toStdString()))
        findData(*pattern, mCurrentFindStart + 1);
}

void QNBDiskDriveInspectorController::onEnteredSearchString()
{
    if (mOutlets.findNextButton->isEnabled())
        onFindNext();
    else if (mOutlets.findFirstButton->isEnabled())
        onFindFirst();
    mOutlets.searchString->setFocus();
}

void QNBDiskDriveInspectorController::onShowCurrentPosition()
{
    QNBDiskDrive* drive = getCurrentDD();
    if (!isInBreak() || !drive)
        return;
    const NibbleTrack* track = getCurrentTrackData();
    scrollHexDumpToShowOffset(track && !track->empty() ? uint32_t(drive->GetPosition() % track->size()) : 0);
}

void QNBDiskDriveInspectorController::searchTextDidChange()
{
    mOutlets.findFirstButton->setEnabled(
        QNBInspectorController::isValidSearchString(mOutlets.searchString->text().toStdString()));
    mOutlets.findNextButton->setEnabled(false);
}

void QNBDiskDriveInspectorController::findData(const std::vector<uint8_t>& pattern, uint32_t start)
{
    const NibbleTrack* track = getCurrentTrackData();
    if (!track)
        return;
    const uint32_t hit = QNBInspectorTrackAnalysis::findData(pattern, *track, start);
    if (hit == QNBInspectorTrackAnalysis::kNotFound)
        return;
    mCurrentFindStart = hit;
    mCurrentFindEnd = hit + uint32_t(pattern.size());
    scrollHexDumpToShowOffset(hit);
    mOutlets.hexDump->viewport()->update();
}

void QNBDiskDriveInspectorController::scrollHexDumpToShowOffset(uint32_t offset)
{
    const QModelIndex row = mDataSource->index(int(offset / QNBInspectorDDDataSource::kNibblesPerRow), 0);
    if (row.isValid())
        mOutlets.hexDump->scrollTo(row, QAbstractItemView::PositionAtTop);
}

bool QNBDiskDriveInspectorController::makeHiliteRects(const QRect& cell, double characterWidth, uint32_t rowOffset,
                                                      QRect* hexRect, QRect* asciiRect) const
{
    constexpr uint32_t perRow = QNBInspectorDDDataSource::kNibblesPerRow;
    if (!isInBreak() || mCurrentFindStart >= mCurrentFindEnd)
        return false;
    const bool startsInRow = mCurrentFindStart >= rowOffset && mCurrentFindStart < rowOffset + perRow;
    const bool rowStartsInHit = rowOffset >= mCurrentFindStart && rowOffset < mCurrentFindEnd;
    if (!startsInRow && !rowStartsInHit)
        return false;
    const uint32_t first = mCurrentFindStart > rowOffset ? mCurrentFindStart - rowOffset : 0;
    const uint32_t end = std::min(mCurrentFindEnd - rowOffset, perRow);
    int hexStart, hexLength, asciiStart, asciiLength;
    QNBInspectorDDDataSource::characterRangeOfByteRange(first, end - first, &hexStart, &hexLength, &asciiStart,
                                                        &asciiLength);
    const auto span = [&](int start, int length) {
        const int left = cell.x() + int(start * characterWidth) + 1;
        return QRect(left, cell.y(), int(length * characterWidth) + 1, cell.height());
    };
    *hexRect = span(hexStart, hexLength);
    *asciiRect = span(asciiStart, asciiLength);
    return true;
}

// ---- break and run ------------------------------------------------------------------------

void QNBDiskDriveInspectorController::analyzeDisk()
{
    mAnalysis.clear();
    if (!isInBreak())
        return;
    if (const NibbleTrack* track = getCurrentTrackData())
        mAnalysis.analyze(*track);
}

void QNBDiskDriveInspectorController::handleChangedDisk()
{
    if (!isInBreak() || !mWindow)
        return;
    Outlets& o = mOutlets;
    for (QLineEdit* field : {o.currentPosition, o.addressPrologue, o.dataPrologue, o.epilogue})
        field->clear();
    analyzeDisk();
    mDataSource->reloadData();

    o.addressPrologue->setText(QString::fromStdString(QNBInspectorTrackAnalysis::hexDisplayString(mAnalysis.addressPrologue(), 3)));
    o.dataPrologue->setText(QString::fromStdString(QNBInspectorTrackAnalysis::hexDisplayString(mAnalysis.dataPrologue(), 3)));
    // Only the epilogue's first two nibbles are compared.
    std::string epilogue = QNBInspectorTrackAnalysis::hexDisplayString(mAnalysis.epilogue(), 2);
    if (!epilogue.empty())
        epilogue += " xx";
    o.epilogue->setText(QString::fromStdString(epilogue));

    QNBDiskDrive* drive = getCurrentDD();
    const bool hasDiskette = drive && drive->GetDiskette();
    if (drive)
        o.currentTrack->setText(QString::number(drive->GetHead() * 0.5));
    if (hasDiskette) {
        const NibbleTrack* track = getCurrentTrackData();
        const uint64_t length = track ? track->size() : 0;
        o.currentPosition->setText(QString::fromStdString(Format("%04X", unsigned(length ? drive->GetPosition() % length : 0))));
    }
    o.showCurrentPosition->setEnabled(hasDiskette);
}

void QNBDiskDriveInspectorController::setUIInBreakMode()
{
    if (!mWindow)
        return;
    Outlets& o = mOutlets;
    o.searchString->setEnabled(true);
    o.findFirstButton->setEnabled(QNBInspectorController::isValidSearchString(o.searchString->text().toStdString()));
    o.findNextButton->setEnabled(false);
    mCurrentFindStart = 0;
    mCurrentFindEnd = 0;
    handleChangedDisk();
}

void QNBDiskDriveInspectorController::setUIInRunMode()
{
    if (!mWindow)
        return;
    Outlets& o = mOutlets;
    for (QWidget* control : std::initializer_list<QWidget*>{o.searchString, o.findFirstButton, o.findNextButton,
                                                            o.showCurrentPosition})
        control->setEnabled(false);
    o.currentTrack->clear();
    o.currentPosition->clear();
    mDataSource->reloadData();
}
