// The inspector window's disassembly and memory panes: positioning by address, following
// PC, finding bytes with their highlight, and dumping memory to a file.
#include "app/inspector/QNBInspectorController.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>
#include <vector>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBSaveFileChooser.h"
#include "app/inspector/HexNumberFormatter.h"
#include "app/inspector/QNBInspectorDisasmDataSource.h"
#include "app/inspector/QNBInspectorMemoryDataSource.h"
#include "core/AIIInspector.h"
#include "platform/Alerts.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

constexpr int kBytesPerRow = QNBInspectorMemoryDataSource::kBytesPerRow;

// Draws the memory pane's data cells over the found bytes' highlight.
class FoundDataDelegate final : public QStyledItemDelegate {
public:
    FoundDataDelegate(QNBInspectorController* controller, QObject* parent)
        : QStyledItemDelegate(parent), mController(controller)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() == QNBInspectorMemoryDataSource::kMemoryDataColumn)
            hiliteFoundData(painter, option, index);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    void hiliteFoundData(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        const QString text = index.data().toString();
        if (text.isEmpty() || !mController->isInBreak())
            return;
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* view = option.widget;
        const QStyle* style = view ? view->style() : nullptr;
        if (!style)
            return;
        // Where the style puts the text: its rectangle less the margin it draws text with.
        QRectF textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
        textRect.adjust(style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1, 0, 0, 0);
        const qreal characterWidth = QFontMetricsF(item.font).horizontalAdvance(text) / text.size();
        const std::vector<QRectF> rects =
            mController->makeHiliteRects(textRect, characterWidth, unsigned(index.row() * kBytesPerRow));
        if (rects.empty())
            return;
        painter->save();
        for (const QRectF& rect : rects)
            painter->fillRect(rect, option.palette.brush(QPalette::Active, QPalette::Highlight));
        painter->restore();
    }

    QNBInspectorController* mController;
};

} // namespace

// ---- set-up --------------------------------------------------------------------------------

void QNBInspectorController::setUpPanes()
{
    Outlets& o = mOutlets;
    mDisasmDataSource = new QNBInspectorDisasmDataSource(this, mWindow.get());
    mDisasmDataSource->setScrollView(o.disasmView);
    mMemoryDataSource = new QNBInspectorMemoryDataSource(this, mWindow.get());
    o.disasmView->setModel(mDisasmDataSource);
    o.memoryView->setModel(mMemoryDataSource);
    o.memoryView->setItemDelegate(new FoundDataDelegate(this, o.memoryView));

    const QFontMetrics metrics(mStdMonoFont);
    for (QTableView* table : {o.disasmView, o.memoryView}) {
        table->horizontalHeader()->hide();
        // One scroll step is one row: one row down starts the disassembly one byte later.
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setMinimumSectionSize(metrics.height());
        table->verticalHeader()->setDefaultSectionSize(metrics.height() + 2);
        table->setWordWrap(false);
    }
    o.disasmView->setSelectionMode(QAbstractItemView::NoSelection);
    o.disasmView->setFocusPolicy(Qt::NoFocus);
    o.disasmView->horizontalHeader()->setSectionResizeMode(QNBInspectorDisasmDataSource::kBreakpointColumn,
                                                           QHeaderView::Fixed);
    o.disasmView->setColumnWidth(QNBInspectorDisasmDataSource::kBreakpointColumn, metrics.height() + 12);
    o.memoryView->setColumnWidth(QNBInspectorMemoryDataSource::kMemoryAddressColumn,
                                 metrics.horizontalAdvance(QStringLiteral("00000")) + 8);
    // A memory line is read whole: its characters sit at fixed columns, which the found
    // bytes' highlight counts on.
    o.memoryView->setTextElideMode(Qt::ElideNone);
    const int lineWidth =
        metrics.horizontalAdvance(QString(QNBInspectorMemoryDataSource::kLineLength, QLatin1Char('0'))) + 16;
    o.memoryView->setColumnWidth(QNBInspectorMemoryDataSource::kMemoryDataColumn, lineWidth);
    o.memoryView->setMinimumWidth(o.memoryView->columnWidth(QNBInspectorMemoryDataSource::kMemoryAddressColumn) +
                                  lineWidth + o.memoryView->verticalScrollBar()->sizeHint().width() +
                                  2 * o.memoryView->frameWidth());
    // The memory lines decide the window's width, which stays fixed.
    // (Activating again re-reads every nested layout's hints.)
    mWindow->centralWidget()->layout()->invalidate();
    mWindow->centralWidget()->layout()->activate();
    mWindow->layout()->invalidate();
    const int windowWidth = std::max(mWindow->width(), mWindow->sizeHint().width());
    mWindow->setMaximumWidth(windowWidth);
    mWindow->setMinimumWidth(windowWidth);
    mWindow->resize(windowWidth, mWindow->height());

    connect(o.disasmView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &QNBInspectorController::disasmDidScroll);
    connect(o.disasmShowButton, &QPushButton::clicked, this, &QNBInspectorController::onDisasmShowAddress);
    connect(o.disasmShowCurrent, &QPushButton::clicked, this, &QNBInspectorController::onDisasmShowCurrent);
    connect(o.disasmAddress, &QLineEdit::returnPressed, this, &QNBInspectorController::onNewDisasmAddress);
    connect(o.memoryShowButton, &QPushButton::clicked, this, &QNBInspectorController::onMemoryShowAddress);
    connect(o.memoryAddress, &QLineEdit::returnPressed, this, &QNBInspectorController::onNewMemoryAddress);
    connect(o.memoryFindFirstButton, &QPushButton::clicked, this, &QNBInspectorController::onFindFirst);
    connect(o.memoryFindNextButton, &QPushButton::clicked, this, &QNBInspectorController::onFindNext);
    connect(o.memorySearchString, &QLineEdit::returnPressed, this, &QNBInspectorController::onEnteredFindString);
    for (QLineEdit* field : {o.disasmAddress, o.memoryAddress, o.memorySearchString})
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
}

void QNBInspectorController::reloadPanes()
{
    if (!mWindow)
        return;
    mDisasmDataSource->reload();
    mMemoryDataSource->reload();
}

void QNBInspectorController::showPanesAtBreak()
{
    if (!mWindow)
        return;
    mDisasmDataSource->reload();
    positionDisasmToMatchPC();
    mMemoryDataSource->reload();
}

void QNBInspectorController::controlTextDidChange(QLineEdit* field)
{
    const Outlets& o = mOutlets;
    const std::string text = field->text().toStdString();
    if (field == o.disasmAddress)
        o.disasmShowButton->setEnabled(isInBreak() && isValidAppleIIAddress(text));
    else if (field == o.memoryAddress)
        o.memoryShowButton->setEnabled(isInBreak() && isValidAppleIIAddress(text));
    else if (field == o.memorySearchString) {
        o.memoryFindFirstButton->setEnabled(isValidSearchString(text));
        o.memoryFindNextButton->setEnabled(false);
    }
}

// ---- the disassembly pane ------------------------------------------------------------------

void QNBInspectorController::positionDisasmTo(int row)
{
    if (row < 0 || row >= QNBInspectorDisasmDataSource::kRowCount)
        return;
    QTableView* view = outlets().disasmView;
    view->scrollTo(mDisasmDataSource->index(row, QNBInspectorDisasmDataSource::kDisasmColumn),
                   QAbstractItemView::PositionAtTop);
    mDisasmDataSource->reload();
}

void QNBInspectorController::positionDisasmToMatchPC()
{
    if (!mAttachedInspector)
        return;
    AIIInspectorRegisters registers;
    mAttachedInspector->GetRegisters(&registers);
    positionDisasmTo(registers.pc);
}

void QNBInspectorController::onDisasmShowAddress()
{
    positionDisasmTo(intFromHexString(outlets().disasmAddress->text().toStdString()));
}

void QNBInspectorController::onDisasmShowCurrent()
{
    positionDisasmToMatchPC();
}

void QNBInspectorController::onNewDisasmAddress()
{
    if (isValidAppleIIAddress(outlets().disasmAddress->text().toStdString()))
        onDisasmShowAddress();
}

void QNBInspectorController::disasmDidScroll()
{
    if (mDisasmDataSource)
        mDisasmDataSource->reload();
}

// ---- the memory pane --------------------------------------------------------------------------

void QNBInspectorController::scrollMemoryToShowAddress(unsigned address)
{
    outlets().memoryView->scrollTo(mMemoryDataSource->index(int(address & 0xFFFF) / kBytesPerRow, 0),
                                   QAbstractItemView::PositionAtTop);
}

void QNBInspectorController::onMemoryShowAddress()
{
    scrollMemoryToShowAddress(unsigned(intFromHexString(outlets().memoryAddress->text().toStdString())));
}

void QNBInspectorController::onNewMemoryAddress()
{
    if (isValidAppleIIAddress(outlets().memoryAddress->text().toStdString()))
        onMemoryShowAddress();
}

bool QNBInspectorController::FoundBytesInRow(unsigned rowAddress, uint32_t findStart, uint32_t findEnd,
                                             unsigned* firstByte, unsigned* count)
{
    if (findEnd <= findStart)
        return false;
    const uint32_t rowEnd = rowAddress + kBytesPerRow;
    const bool startsInRow = findStart >= rowAddress && findStart < rowEnd;
    const bool rowInRange = rowAddress >= findStart && rowAddress < findEnd;
    if (!startsInRow && !rowInRange)
        return false;
    *firstByte = findStart > rowAddress ? findStart - rowAddress : 0;
    *count = (findEnd < rowEnd ? findEnd - rowAddress : kBytesPerRow) - *firstByte;
    return true;
}

std::vector<QRectF> QNBInspectorController::makeHiliteRects(const QRectF& textRect, double characterWidth,
                                                            unsigned lineAddress) const
{
    unsigned first = 0;
    unsigned count = 0;
    if (!isInBreak() || !FoundBytesInRow(lineAddress, mCurrentFindStart, mCurrentFindEnd, &first, &count))
        return {};
    int hexStart = 0;
    int hexLength = 0;
    int asciiStart = 0;
    int asciiLength = 0;
    QNBInspectorMemoryDataSource::characterRangeOfByteRange(first, count, &hexStart, &hexLength, &asciiStart,
                                                            &asciiLength);
    // One point wider than the characters they cover, so the last one's stroke is inside.
    const auto rect = [&](int start, int length) {
        return QRectF(textRect.x() + start * characterWidth, textRect.y(), length * characterWidth + 1,
                      textRect.height());
    };
    return {rect(hexStart, hexLength), rect(asciiStart, asciiLength)};
}

void QNBInspectorController::findFrom(uint32_t start)
{
    if (!isInBreak())
        return;
    const std::optional<std::vector<uint8_t>> pattern =
        makeSearchDataFromString(outlets().memorySearchString->text().toStdString());
    if (!pattern || pattern->empty())
        return;
    uint16_t address = uint16_t(start);
    if (!mAttachedInspector->SearchMemory(pattern->data(), unsigned(pattern->size()), &address, mUserMemBankConfig))
        return;
    mCurrentFindStart = address;
    mCurrentFindEnd = address + uint32_t(pattern->size());
    scrollMemoryToShowAddress(address);
    mMemoryDataSource->reload();
    mOutlets.memoryFindNextButton->setEnabled(true);
}

void QNBInspectorController::onFindFirst()
{
    findFrom(0);
}

void QNBInspectorController::onFindNext()
{
    // After a find at the last address there is nothing further to search.
    if (mCurrentFindStart >= 0xFFFF)
        return;
    findFrom(mCurrentFindStart + 1);
}

void QNBInspectorController::onEnteredFindString()
{
    const Outlets& o = outlets();
    if (o.memoryFindNextButton->isEnabled())
        onFindNext();
    else if (o.memoryFindFirstButton->isEnabled())
        onFindFirst();
    o.memorySearchString->setFocus();
}

// ---- the memory dump --------------------------------------------------------------------------

void QNBInspectorController::onDumpMemoryToFile()
{
    if (!isInBreak())
        return;
    // The panel's accessory: the first and last address, made anew for each dump.
    HexNumberFormatter formatter;
    formatter.setMaxDigits(4);
    QWidget accessory;
    auto* form = new QFormLayout(&accessory);
    auto* startField = new QLineEdit(formatter.stringForObjectValue(mLastUsedDumpStart));
    auto* endField = new QLineEdit(formatter.stringForObjectValue(mLastUsedDumpEnd));
    startField->setObjectName(QStringLiteral("DumpStartField"));
    endField->setObjectName(QStringLiteral("DumpEndField"));
    for (QLineEdit* field : {startField, endField}) {
        field->setValidator(&formatter);
        field->setFont(mStdMonoFont);
        field->setFixedWidth(QFontMetrics(mStdMonoFont).horizontalAdvance(QStringLiteral("00000")) + 12);
    }
    form->addRow(LocalizedQText("DumpMemoryStartLabel"), startField);
    form->addRow(LocalizedQText("DumpMemoryEndLabel"), endField);

    const std::optional<std::string> path = QNBConfigEnvironment::SaveFileChooser().ChooseSaveFile(
        window(), LocalizedText("DumpMemorySaveAsTitle"), LocalizedText("DumpMemorySaveAsPrompt"), {}, &accessory);
    uint32_t start = 0;
    uint32_t end = 0;
    formatter.getObjectValue(&start, startField->text(), nullptr);
    formatter.getObjectValue(&end, endField->text(), nullptr);
    // Whatever comes of it, the next dump proposes this range again.
    mLastUsedDumpStart = start;
    mLastUsedDumpEnd = end;
    if (!path)
        return;
    if (end < start) {
        RunCriticalAlert(std::string(), LocalizedFormat("DumpMemoryAddressError"), std::nullopt, std::nullopt);
        return;
    }
    std::vector<uint8_t> bytes(end - start + 1);
    bytes.resize(mAttachedInspector->ReadBankedMemory(bytes.data(), uint16_t(start), unsigned(bytes.size()),
                                                      mUserMemBankConfig));
    // Written whole or not at all: an earlier file of that name stays until the new one is
    // complete.
    QSaveFile file(QString::fromStdString(*path));
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
                             qint64(bytes.size()) &&
                         file.commit();
    if (!written)
        RunCriticalAlert(std::string(), LocalizedFormat("DumpMemoryWriteError"), std::nullopt, std::nullopt, *path,
                         file.errorString().toStdString());
}
