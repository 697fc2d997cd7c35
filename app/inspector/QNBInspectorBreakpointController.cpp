#include "app/inspector/QNBInspectorBreakpointController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AIIInspector.h"
#include "core/AIIPrefs.h"
#include "platform/Alerts.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

using Source = QNBInspectorBreakpointDataSource;

constexpr int kSwitchesPerSlot = 16;
// $C000-$C07F are the machine's own; on the IIe $C080-$C08F (slot 0's) are its language card.
constexpr int kMachineSwitches = 0x80;
constexpr int kIIeMachineSwitches = 0x90;

// Watches the table's cell editors: the sheet's buttons wait while one is open, an address
// that is none is refused with an alert and edited again, and processor items are chosen
// from their list.
class RowEditingDelegate final : public QStyledItemDelegate {
public:
    RowEditingDelegate(QNBInspectorBreakpointController* sheet, Source* source, QTableView* view,
                       std::vector<std::string> itemNames)
        : QStyledItemDelegate(view), mSheet(sheet), mSource(source), mView(view), mItemNames(std::move(itemNames))
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = nullptr;
        if (isItemColumn(index)) {
            auto* choices = new QComboBox(parent);
            for (const std::string& name : mItemNames)
                choices->addItem(QString::fromStdString(name));
            editor = choices;
        } else {
            editor = QStyledItemDelegate::createEditor(parent, option, index);
        }
        mSheet->controlTextDidBeginEditing();
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        QStyledItemDelegate::destroyEditor(editor, index);
        mSheet->controlTextDidEndEditing();
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* choices = qobject_cast<QComboBox*>(editor)) {
            const int found = choices->findText(index.data(Qt::EditRole).toString());
            choices->setCurrentIndex(std::max(found, 0));
            return;
        }
        auto* field = qobject_cast<QLineEdit*>(editor);
        if (field && mRefused && mRefused->first == index) {
            field->setText(mRefused->second);
            field->selectAll();
            mRefused.reset();
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* choices = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, choices->currentText(), Qt::EditRole);
            return;
        }
        auto* field = qobject_cast<QLineEdit*>(editor);
        if (field && !mSource->validateItem(field->text().toStdString(), index.column())) {
            // The edit goes on, once the editor has closed, with the text as typed.
            mRefused.emplace(QPersistentModelIndex(index), field->text());
            QPointer<QTableView> view = mView;
            QPointer<QNBInspectorBreakpointController> sheet = mSheet;
            const QPersistentModelIndex at(index);
            QTimer::singleShot(0, mView, [view, sheet, at] {
                if (!view || !sheet || !sheet->isVisible() || !at.isValid())
                    return;
                RunCriticalAlert(sheet.data(), std::nullopt, LocalizedFormat("ValueMustBeHexAddrErr"), std::nullopt,
                                 std::nullopt);
                view->setCurrentIndex(at);
                view->edit(at);
            });
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    bool isItemColumn(const QModelIndex& index) const
    {
        return mSource->table() == Source::kWatchChangeItem && index.column() == Source::kWatchableItemColumn;
    }

    QNBInspectorBreakpointController* mSheet;
    Source* mSource;
    QTableView* mView;
    std::vector<std::string> mItemNames;
    mutable std::optional<std::pair<QPersistentModelIndex, QString>> mRefused;
};

// The machine and its slots' cards, from the inspector or else the configuration.
struct MachineCards {
    int computerType = 1;
    std::array<int, AIIPrefs::kSlotCount> slotCardTypes{};
};

MachineCards DescribeMachine(AIIInspector* inspector, const AIIPrefs* configuration)
{
    MachineCards machine;
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        if (inspector)
            machine.slotCardTypes[size_t(slot)] = inspector->GetSlotCardType(slot);
        else if (configuration)
            machine.slotCardTypes[size_t(slot)] = configuration->GetSlotContents(slot);
    }
    if (inspector)
        machine.computerType = inspector->GetComputerType();
    else if (configuration)
        machine.computerType = configuration->GetComputerType();
    return machine;
}

} // namespace

// ---- making ----------------------------------------------------------------------------------

QNBInspectorBreakpointController* QNBInspectorBreakpointController::inspectorBreakpointController(
    QNBInspectorSettings* settings, AIIInspector* inspector, const AIIPrefs* configuration, QWidget* window)
{
    const MachineCards machine = DescribeMachine(inspector, configuration);
    return new QNBInspectorBreakpointController(
        settings, IOAddressDescriptions(machine.computerType, machine.slotCardTypes), window);
}

QNBInspectorBreakpointController::QNBInspectorBreakpointController(QNBInspectorSettings* settings,
                                                                   std::vector<std::string> descriptions,
                                                                   QWidget* window)
    : QDialog(window),
      mSettings(settings),
      mIOAddressDescriptions(std::move(descriptions)),
      mItemNames(ProcessorItemNames())
{
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QDialog::finished, this, &QNBInspectorBreakpointController::sheetDidEnd);
    windowDidLoad();
}

std::vector<std::string> QNBInspectorBreakpointController::ProcessorItemNames()
{
    static constexpr const char* kKeys[] = {
        TEXT_KEY("ProcessorItem00"), TEXT_KEY("ProcessorItem01"), TEXT_KEY("ProcessorItem02"),
        TEXT_KEY("ProcessorItem03"), TEXT_KEY("ProcessorItem04"), TEXT_KEY("ProcessorItem05"),
        TEXT_KEY("ProcessorItem06"), TEXT_KEY("ProcessorItem07"), TEXT_KEY("ProcessorItem08"),
        TEXT_KEY("ProcessorItem09"), TEXT_KEY("ProcessorItem10"), TEXT_KEY("ProcessorItem11"),
    };
    static_assert(std::size(kKeys) == QNBInspectorSettings::kProcessorItemCount);
    std::vector<std::string> names;
    for (const char* key : kKeys)
        names.push_back(LocalizedText(key));
    return names;
}

std::vector<std::string> QNBInspectorBreakpointController::IOAddressDescriptions(
    int computerType, const std::array<int, 8>& slotCardTypes)
{
    const LocalizedStrings& strings = LocalizedStrings::Application();
    std::vector<std::string> descriptions(QNBInspectorSettings::kIOAddressCount);
    const int machineSwitches = computerType == AIIPrefs::kModelIIe ? kIIeMachineSwitches : kMachineSwitches;
    for (int i = 0; i < machineSwitches; ++i)
        descriptions[size_t(i)] = strings.Text(Format("IODescription00%02X", i));
    // The IIe's slot 0 is its own language card, described above.
    for (int slot = computerType == AIIPrefs::kModelIIe ? 1 : 0; slot < AIIPrefs::kSlotCount; ++slot) {
        const int type = slotCardTypes[size_t(slot)];
        for (int k = 0; k < kSwitchesPerSlot; ++k) {
            std::string& description = descriptions[size_t(kMachineSwitches + kSwitchesPerSlot * slot + k)];
            if (type == 0) {
                description = Format(LocalizedFormat("InspectorNoCardInserted"), slot);
                continue;
            }
            const std::optional<std::string> text = strings.Find(Format("IODescription%02d%02X", type, k));
            description = Format(LocalizedFormat("InspectorFullCardIODesc"), slot,
                                 text ? *text : Format(LocalizedFormat("InspectorCardTypeNN"), type));
        }
    }
    return descriptions;
}

// ---- the sheet -------------------------------------------------------------------------------

void QNBInspectorBreakpointController::windowDidLoad()
{
    setWindowTitle(LocalizedQText("BreakpointsWindowTitle"));
    Outlets& o = mOutlets;
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;

    const auto makeTable = [this](Source::Table table) {
        auto* view = new QTableView;
        auto* source = new Source(table, &mRows, view);
        mDataSources[size_t(table)] = source;
        view->setModel(source);
        view->setItemDelegate(new RowEditingDelegate(this, source, view, mItemNames));
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
        view->horizontalHeader()->setStretchLastSection(true);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        view->setWordWrap(false);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &QNBInspectorBreakpointController::tableViewSelectionDidChange);
        return view;
    };
    const auto addList = [&](QVBoxLayout* into, const char* titleKey, QTableView* view, QPushButton** newButton,
                             QPushButton** deleteButton) {
        into->addWidget(new QLabel(LocalizedQText(titleKey)));
        into->addWidget(view, 1);
        auto* buttons = new QHBoxLayout;
        *newButton = new QPushButton(LocalizedQText("BreakpointsNewButton"));
        *deleteButton = new QPushButton(LocalizedQText("BreakpointsDeleteButton"));
        buttons->addWidget(*newButton);
        buttons->addWidget(*deleteButton);
        buttons->addStretch();
        into->addLayout(buttons);
    };

    o.regularBreakpoints = makeTable(Source::kRegularBreakpoints);
    addList(left, TEXT_KEY("BreakpointsBreakpointsTitle"), o.regularBreakpoints, &o.regularBreakpointsNewButton,
            &o.regularBreakpointsDeleteButton);
    o.breakOnBRK = new QCheckBox(LocalizedQText("BreakpointsBreakOnBRK"));
    o.breakOnInvalid = new QCheckBox(LocalizedQText("BreakpointsBreakOnInvalid"));
    left->addWidget(o.breakOnBRK);
    left->addWidget(o.breakOnInvalid);
    o.watchChangeAddress = makeTable(Source::kWatchChangeAddress);
    addList(left, TEXT_KEY("BreakpointsMemoryWatchTitle"), o.watchChangeAddress, &o.watchChangeAddressNewButton,
            &o.watchChangeAddressDeleteButton);
    o.watchChangeItem = makeTable(Source::kWatchChangeItem);
    addList(left, TEXT_KEY("BreakpointsProcessorWatchTitle"), o.watchChangeItem, &o.watchChangeItemNewButton,
            &o.watchChangeItemDeleteButton);
    columns->addLayout(left);

    auto* right = new QVBoxLayout;
    o.ioAddresses = makeTable(Source::kIOAddresses);
    // The small system font: a point below the regular one.
    QFont smallFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    smallFont.setPointSizeF(std::max(smallFont.pointSizeF() - 1, 7.0));
    o.ioAddresses->setFont(smallFont);
    o.ioAddresses->verticalHeader()->setDefaultSectionSize(QFontMetrics(smallFont).height() + 6);
    right->addWidget(new QLabel(LocalizedQText("BreakpointsSoftSwitchesTitle")));
    right->addWidget(o.ioAddresses, 1);
    columns->addLayout(right, 1);
    layout->addLayout(columns, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    o.cancelButton = new QPushButton(LocalizedQText("CancelButtonText"));
    o.okButton = new QPushButton(LocalizedQText("OKButtonText"));
    o.okButton->setDefault(true);
    buttons->addWidget(o.cancelButton);
    buttons->addWidget(o.okButton);
    layout->addLayout(buttons);

    connect(o.okButton, &QPushButton::clicked, this, &QNBInspectorBreakpointController::onOK);
    connect(o.cancelButton, &QPushButton::clicked, this, &QNBInspectorBreakpointController::onCancel);
    connect(o.regularBreakpointsNewButton, &QPushButton::clicked, this,
            &QNBInspectorBreakpointController::onRegularBreakpointsAdd);
    connect(o.watchChangeAddressNewButton, &QPushButton::clicked, this,
            &QNBInspectorBreakpointController::onWatchChangeAddressAdd);
    connect(o.watchChangeItemNewButton, &QPushButton::clicked, this,
            &QNBInspectorBreakpointController::onWatchChangeItemAdd);
    connect(o.regularBreakpointsDeleteButton, &QPushButton::clicked, this,
            &QNBInspectorBreakpointController::onRegularBreakpointsDelete);
    connect(o.watchChangeAddressDeleteButton, &QPushButton::clicked, this,
            &QNBInspectorBreakpointController::onWatchChangeAddressDelete);
    connect(o.watchChangeItemDeleteButton, &QPushButton::clicked, this,
            &QNBInspectorBreakpointController::onWatchChangeItemDelete);

    o.breakOnBRK->setChecked(mSettings->GetBreakOnBRK());
    o.breakOnInvalid->setChecked(mSettings->GetBreakOnInvalid());
    mRows.regularBreakpoints = Source::makeRegularBPTableData(*mSettings);
    mRows.watchChangeAddress = Source::makeWatchChangeAddressData(*mSettings);
    mRows.watchChangeItem = Source::makeWatchChangeItemData(*mSettings, mItemNames);
    mRows.ioAddresses = Source::makeIOAddressesData(*mSettings, mIOAddressDescriptions);
    for (Source* source : mDataSources)
        source->reload();

    const QFontMetrics metrics(font());
    o.ioAddresses->resizeColumnsToContents();
    o.ioAddresses->setColumnWidth(Source::kIOAddressAddressColumn,
                                  QFontMetrics(smallFont).horizontalAdvance(QStringLiteral("C0000")) + 12);
    o.ioAddresses->setMinimumWidth(QFontMetrics(smallFont).horizontalAdvance(QString(90, QLatin1Char('x'))));
    for (QTableView* view : {o.regularBreakpoints, o.watchChangeAddress}) {
        view->setColumnWidth(Source::kEnabledColumn, metrics.horizontalAdvance(LocalizedQText("BreakpointsEnabledColumn")) + 16);
        view->setColumnWidth(Source::kAppleIIAddressColumn, metrics.horizontalAdvance(QStringLiteral("000000")) + 24);
        view->setMinimumWidth(metrics.horizontalAdvance(QString(36, QLatin1Char('x'))));
    }
    o.watchChangeItem->setColumnWidth(Source::kItemEnabledColumn,
                                      metrics.horizontalAdvance(LocalizedQText("BreakpointsEnabledColumn")) + 16);
    tableViewSelectionDidChange();

    // The sheet grows and shrinks in height only.
    const QSize size = sizeHint();
    resize(size.width(), std::max(size.height(), 560));
    setMinimumWidth(size.width());
    setMaximumWidth(size.width());
}

void QNBInspectorBreakpointController::doIt()
{
    setWindowModality(Qt::WindowModal);
    open();
}

void QNBInspectorBreakpointController::onOK()
{
    done(1);
}

void QNBInspectorBreakpointController::onCancel()
{
    done(0);
}

void QNBInspectorBreakpointController::sheetDidEnd(int returnCode)
{
    if (returnCode != 1)
        return;
    Source::setupRegularBP(*mSettings, mRows.regularBreakpoints);
    Source::setupMemoryChangeWP(*mSettings, mRows.watchChangeAddress);
    Source::setupProcessorChangeWP(*mSettings, mRows.watchChangeItem, mItemNames);
    Source::setupIOAddressBreaks(*mSettings, mRows.ioAddresses);
    mSettings->SetBreakOnBRK(mOutlets.breakOnBRK->isChecked());
    mSettings->SetBreakOnInvalid(mOutlets.breakOnInvalid->isChecked());
}

QNBInspectorBreakpointDataSource* QNBInspectorBreakpointController::dataSource(Source::Table table) const
{
    return mDataSources[size_t(table)];
}

QTableView* QNBInspectorBreakpointController::tableView(Source::Table table) const
{
    switch (table) {
    case Source::kRegularBreakpoints:
        return mOutlets.regularBreakpoints;
    case Source::kWatchChangeAddress:
        return mOutlets.watchChangeAddress;
    case Source::kWatchChangeItem:
        return mOutlets.watchChangeItem;
    case Source::kIOAddresses:
        return mOutlets.ioAddresses;
    }
    return nullptr;
}

// ---- rows --------------------------------------------------------------------------------------

void QNBInspectorBreakpointController::addRow(Source::Table table)
{
    QPushButton* newButton = table == Source::kRegularBreakpoints   ? mOutlets.regularBreakpointsNewButton
                             : table == Source::kWatchChangeAddress ? mOutlets.watchChangeAddressNewButton
                                                                    : mOutlets.watchChangeItemNewButton;
    newButton->setEnabled(false);
    int column = Source::kAppleIIAddressColumn;
    if (table == Source::kRegularBreakpoints)
        mRows.regularBreakpoints.push_back({});
    else if (table == Source::kWatchChangeAddress)
        mRows.watchChangeAddress.push_back({});
    else
        mRows.watchChangeItem.push_back({}), column = Source::kWatchableItemColumn;
    Source* source = dataSource(table);
    source->reload();
    QTableView* view = tableView(table);
    const QModelIndex last = source->index(source->rowCount() - 1, column);
    view->selectRow(last.row());
    view->setCurrentIndex(last);
    view->edit(last);
}

void QNBInspectorBreakpointController::deleteRows(Source::Table table)
{
    QTableView* view = tableView(table);
    std::vector<int> selected;
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        selected.push_back(index.row());
    if (selected.empty())
        return;
    view->clearSelection();
    std::sort(selected.rbegin(), selected.rend());
    for (int row : selected) {
        if (table == Source::kRegularBreakpoints)
            mRows.regularBreakpoints.erase(mRows.regularBreakpoints.begin() + row);
        else if (table == Source::kWatchChangeAddress)
            mRows.watchChangeAddress.erase(mRows.watchChangeAddress.begin() + row);
        else
            mRows.watchChangeItem.erase(mRows.watchChangeItem.begin() + row);
    }
    dataSource(table)->reload();
    tableViewSelectionDidChange();
}

void QNBInspectorBreakpointController::onRegularBreakpointsAdd()
{
    addRow(Source::kRegularBreakpoints);
}

void QNBInspectorBreakpointController::onWatchChangeAddressAdd()
{
    addRow(Source::kWatchChangeAddress);
}

void QNBInspectorBreakpointController::onWatchChangeItemAdd()
{
    addRow(Source::kWatchChangeItem);
}

void QNBInspectorBreakpointController::onRegularBreakpointsDelete()
{
    deleteRows(Source::kRegularBreakpoints);
}

void QNBInspectorBreakpointController::onWatchChangeAddressDelete()
{
    deleteRows(Source::kWatchChangeAddress);
}

void QNBInspectorBreakpointController::onWatchChangeItemDelete()
{
    deleteRows(Source::kWatchChangeItem);
}

void QNBInspectorBreakpointController::tableViewSelectionDidChange()
{
    if (mEditing)
        return;
    const Outlets& o = mOutlets;
    o.regularBreakpointsDeleteButton->setEnabled(o.regularBreakpoints->selectionModel()->hasSelection());
    o.watchChangeAddressDeleteButton->setEnabled(o.watchChangeAddress->selectionModel()->hasSelection());
    o.watchChangeItemDeleteButton->setEnabled(o.watchChangeItem->selectionModel()->hasSelection());
}

void QNBInspectorBreakpointController::controlTextDidBeginEditing()
{
    mEditing = true;
    const Outlets& o = mOutlets;
    for (QPushButton* button : {o.okButton, o.regularBreakpointsNewButton, o.regularBreakpointsDeleteButton,
                                o.watchChangeAddressNewButton, o.watchChangeAddressDeleteButton,
                                o.watchChangeItemNewButton, o.watchChangeItemDeleteButton})
        button->setEnabled(false);
}

void QNBInspectorBreakpointController::controlTextDidEndEditing()
{
    mEditing = false;
    const Outlets& o = mOutlets;
    for (QPushButton* button :
         {o.okButton, o.regularBreakpointsNewButton, o.watchChangeAddressNewButton, o.watchChangeItemNewButton})
        button->setEnabled(true);
    tableViewSelectionDidChange();
}
