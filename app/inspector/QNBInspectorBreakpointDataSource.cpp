#include "app/inspector/QNBInspectorBreakpointDataSource.h"

#include <algorithm>

#include "app/inspector/model/QNBInspectorHexText.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

namespace {

using Rows = QNBInspectorBreakpointRows;
using Source = QNBInspectorBreakpointDataSource;

Qt::CheckState CheckState(bool on)
{
    return on ? Qt::Checked : Qt::Unchecked;
}

bool IsAddressTable(Source::Table table)
{
    return table == Source::kRegularBreakpoints || table == Source::kWatchChangeAddress;
}

// Column titles by table.
constexpr const char* kAddressColumnKeys[] = {TEXT_KEY("BreakpointsEnabledColumn"),
                                              TEXT_KEY("BreakpointsAddressColumn"),
                                              TEXT_KEY("BreakpointsCommentColumn")};
constexpr const char* kItemColumnKeys[] = {TEXT_KEY("BreakpointsEnabledColumn"), TEXT_KEY("BreakpointsItemColumn")};
constexpr const char* kIOColumnKeys[] = {TEXT_KEY("BreakpointsFetchColumn"), TEXT_KEY("BreakpointsPutColumn"),
                                         TEXT_KEY("BreakpointsAddressColumn"),
                                         TEXT_KEY("BreakpointsDescriptionColumn")};

void SortByAddress(std::vector<Rows::AddressRow>& rows)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Rows::AddressRow& a, const Rows::AddressRow& b) { return a.address < b.address; });
}

} // namespace

QNBInspectorBreakpointDataSource::QNBInspectorBreakpointDataSource(Table table, QNBInspectorBreakpointRows* rows,
                                                                   QObject* parent)
    : QAbstractTableModel(parent), mTable(table), mRows(rows)
{
}

void QNBInspectorBreakpointDataSource::reload()
{
    beginResetModel();
    endResetModel();
}

// ---- settings and rows -----------------------------------------------------------------------

std::vector<Rows::AddressRow> QNBInspectorBreakpointDataSource::makeRegularBPTableData(
    const QNBInspectorSettings& settings)
{
    std::vector<Rows::AddressRow> rows;
    for (const QNBInspectorSettings::RegularBreakpoint& breakpoint : settings.GetBreakpoints())
        rows.push_back({Format("%04X", breakpoint.address), breakpoint.enabled, breakpoint.comment});
    SortByAddress(rows);
    return rows;
}

std::vector<Rows::AddressRow> QNBInspectorBreakpointDataSource::makeWatchChangeAddressData(
    const QNBInspectorSettings& settings)
{
    std::vector<Rows::AddressRow> rows;
    for (const QNBInspectorSettings::MemoryWatchpoint& watchpoint : settings.GetMemoryWatchpoints())
        rows.push_back({Format("%04X", watchpoint.address), watchpoint.enabled, watchpoint.comment});
    SortByAddress(rows);
    return rows;
}

std::vector<Rows::ItemRow> QNBInspectorBreakpointDataSource::makeWatchChangeItemData(
    const QNBInspectorSettings& settings, const std::vector<std::string>& itemNames)
{
    std::vector<Rows::ItemRow> rows;
    for (const QNBInspectorSettings::ProcessorWatchpoint& watchpoint : settings.GetProcessorWatchpoints()) {
        const bool named = watchpoint.item >= 0 && watchpoint.item < int(itemNames.size());
        rows.push_back({named ? itemNames[size_t(watchpoint.item)] : std::string(), watchpoint.enabled});
    }
    return rows;
}

std::vector<Rows::IOAddressRow> QNBInspectorBreakpointDataSource::makeIOAddressesData(
    const QNBInspectorSettings& settings, const std::vector<std::string>& descriptions)
{
    std::vector<Rows::IOAddressRow> rows;
    for (int i = 0; i < QNBInspectorSettings::kIOAddressCount; ++i) {
        const QNBInspectorSettings::IOAddressBreak& entry = settings.GetIOBreak(i);
        rows.push_back({entry.fetch, entry.put, Format("%04X", 0xC000 + i),
                        size_t(i) < descriptions.size() ? descriptions[size_t(i)] : std::string()});
    }
    return rows;
}

void QNBInspectorBreakpointDataSource::setupRegularBP(QNBInspectorSettings& settings,
                                                      const std::vector<Rows::AddressRow>& rows)
{
    settings.RemoveAllBreakpoints();
    for (const Rows::AddressRow& row : rows) {
        if (QNBInspectorHexText::isValidAppleIIAddress(row.address))
            settings.SetBreakpoint(QNBInspectorHexText::intFromHexString(row.address), row.enabled, row.comment);
    }
}

void QNBInspectorBreakpointDataSource::setupMemoryChangeWP(QNBInspectorSettings& settings,
                                                           const std::vector<Rows::AddressRow>& rows)
{
    settings.RemoveAllMemoryWatchpoints();
    for (const Rows::AddressRow& row : rows) {
        if (QNBInspectorHexText::isValidAppleIIAddress(row.address))
            settings.AddMemoryWatchpointAtCurrentValue(QNBInspectorHexText::intFromHexString(row.address),
                                                       row.enabled, row.comment);
    }
}

void QNBInspectorBreakpointDataSource::setupProcessorChangeWP(QNBInspectorSettings& settings,
                                                              const std::vector<Rows::ItemRow>& rows,
                                                              const std::vector<std::string>& itemNames)
{
    settings.RemoveAllProcessorWatchpoints();
    for (const Rows::ItemRow& row : rows) {
        const auto found = std::find(itemNames.begin(), itemNames.end(), row.item);
        if (found != itemNames.end())
            settings.AddProcessorWatchpointAtCurrentValue(int(found - itemNames.begin()), row.enabled);
    }
}

void QNBInspectorBreakpointDataSource::setupIOAddressBreaks(QNBInspectorSettings& settings,
                                                            const std::vector<Rows::IOAddressRow>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i)
        settings.SetIOBreak(int(i), rows[i].fetch, rows[i].put);
}

bool QNBInspectorBreakpointDataSource::validateItem(const std::string& text, int column) const
{
    if (IsAddressTable(mTable) && column == kAppleIIAddressColumn)
        return QNBInspectorHexText::isValidAppleIIAddress(text);
    return true;
}

// ---- the table ---------------------------------------------------------------------------------

int QNBInspectorBreakpointDataSource::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    switch (mTable) {
    case kRegularBreakpoints:
        return int(mRows->regularBreakpoints.size());
    case kWatchChangeAddress:
        return int(mRows->watchChangeAddress.size());
    case kWatchChangeItem:
        return int(mRows->watchChangeItem.size());
    case kIOAddresses:
        return int(mRows->ioAddresses.size());
    }
    return 0;
}

int QNBInspectorBreakpointDataSource::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (IsAddressTable(mTable))
        return kAddressColumnCount;
    return mTable == kWatchChangeItem ? int(kItemColumnCount) : int(kIOColumnCount);
}

QVariant QNBInspectorBreakpointDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const size_t row = size_t(index.row());
    const int column = index.column();
    const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    if (IsAddressTable(mTable)) {
        const Rows::AddressRow& r =
            (mTable == kRegularBreakpoints ? mRows->regularBreakpoints : mRows->watchChangeAddress)[row];
        if (column == kEnabledColumn && role == Qt::CheckStateRole)
            return CheckState(r.enabled);
        if (column == kAppleIIAddressColumn && text)
            return QString::fromStdString(r.address);
        if (column == kCommentColumn && text)
            return QString::fromStdString(r.comment);
        return {};
    }
    if (mTable == kWatchChangeItem) {
        const Rows::ItemRow& r = mRows->watchChangeItem[row];
        if (column == kItemEnabledColumn && role == Qt::CheckStateRole)
            return CheckState(r.enabled);
        if (column == kWatchableItemColumn && text)
            return QString::fromStdString(r.item);
        return {};
    }
    const Rows::IOAddressRow& r = mRows->ioAddresses[row];
    if (column == kIOAddressFetchColumn && role == Qt::CheckStateRole)
        return CheckState(r.fetch);
    if (column == kIOAddressPutColumn && role == Qt::CheckStateRole)
        return CheckState(r.put);
    if (column == kIOAddressAddressColumn && role == Qt::DisplayRole)
        return QString::fromStdString(r.address);
    if (column == kIOAddressDescriptionColumn && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return QString::fromStdString(r.description);
    return {};
}

bool QNBInspectorBreakpointDataSource::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    const size_t row = size_t(index.row());
    const int column = index.column();
    const bool on = value.toInt() == Qt::Checked;
    const std::string text = value.toString().toStdString();
    bool stored = false;
    if (IsAddressTable(mTable)) {
        Rows::AddressRow& r =
            (mTable == kRegularBreakpoints ? mRows->regularBreakpoints : mRows->watchChangeAddress)[row];
        if (column == kEnabledColumn && role == Qt::CheckStateRole)
            r.enabled = on, stored = true;
        else if (column == kAppleIIAddressColumn && role == Qt::EditRole)
            r.address = text, stored = true;
        else if (column == kCommentColumn && role == Qt::EditRole)
            r.comment = text, stored = true;
    } else if (mTable == kWatchChangeItem) {
        Rows::ItemRow& r = mRows->watchChangeItem[row];
        if (column == kItemEnabledColumn && role == Qt::CheckStateRole)
            r.enabled = on, stored = true;
        else if (column == kWatchableItemColumn && role == Qt::EditRole)
            r.item = text, stored = true;
    } else {
        Rows::IOAddressRow& r = mRows->ioAddresses[row];
        if (column == kIOAddressFetchColumn && role == Qt::CheckStateRole)
            r.fetch = on, stored = true;
        else if (column == kIOAddressPutColumn && role == Qt::CheckStateRole)
            r.put = on, stored = true;
    }
    if (stored)
        emit dataChanged(index, index);
    return stored;
}

Qt::ItemFlags QNBInspectorBreakpointDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int column = index.column();
    if (IsAddressTable(mTable)) {
        if (column == kEnabledColumn)
            return base | Qt::ItemIsUserCheckable;
        return base | Qt::ItemIsEditable;
    }
    if (mTable == kWatchChangeItem)
        return base | (column == kItemEnabledColumn ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
    if (column == kIOAddressFetchColumn || column == kIOAddressPutColumn)
        return base | Qt::ItemIsUserCheckable;
    return base;
}

QVariant QNBInspectorBreakpointDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return {};
    if (IsAddressTable(mTable) && section < int(std::size(kAddressColumnKeys)))
        return QString::fromStdString(LocalizedText(kAddressColumnKeys[section]));
    if (mTable == kWatchChangeItem && section < int(std::size(kItemColumnKeys)))
        return QString::fromStdString(LocalizedText(kItemColumnKeys[section]));
    if (mTable == kIOAddresses && section < int(std::size(kIOColumnKeys)))
        return QString::fromStdString(LocalizedText(kIOColumnKeys[section]));
    return {};
}
