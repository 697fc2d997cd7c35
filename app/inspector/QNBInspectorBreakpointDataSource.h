#pragma once

#include <QAbstractTableModel>

#include <array>
#include <string>
#include <vector>

class QNBInspectorSettings;

// The rows of the breakpoints sheet's four tables, kept apart from the settings until the
// sheet is confirmed, and the table model over each. The rows hold what the user typed:
// an address is a text until OK takes it, and rows that are not valid then are dropped.
struct QNBInspectorBreakpointRows {
    // A breakpoint or a memory watchpoint.
    struct AddressRow {
        std::string address; // four upper-case hexadecimal digits, or as typed
        bool enabled = true;
        std::string comment;
    };
    // A processor watchpoint: the item's name as its list shows it.
    struct ItemRow {
        std::string item;
        bool enabled = true;
    };
    // Soft switch $C000 + index.
    struct IOAddressRow {
        bool fetch = false;
        bool put = false;
        std::string address;
        std::string description;
    };

    std::vector<AddressRow> regularBreakpoints;
    std::vector<AddressRow> watchChangeAddress;
    std::vector<ItemRow> watchChangeItem;
    std::vector<IOAddressRow> ioAddresses;
};

// One of the sheet's tables over its rows, and the class operations that turn the settings
// into rows and rows back into settings.
class QNBInspectorBreakpointDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Table { kRegularBreakpoints, kWatchChangeAddress, kWatchChangeItem, kIOAddresses };
    // Columns of the breakpoint and memory-watch tables ...
    enum AddressColumn { kEnabledColumn, kAppleIIAddressColumn, kCommentColumn, kAddressColumnCount };
    // ... of the processor-watch table ...
    enum ItemColumn { kItemEnabledColumn, kWatchableItemColumn, kItemColumnCount };
    // ... and of the soft-switch table.
    enum IOColumn {
        kIOAddressFetchColumn,
        kIOAddressPutColumn,
        kIOAddressAddressColumn,
        kIOAddressDescriptionColumn,
        kIOColumnCount
    };

    QNBInspectorBreakpointDataSource(Table table, QNBInspectorBreakpointRows* rows, QObject* parent = nullptr);
    Table table() const { return mTable; }
    // The rows changed beneath the model.
    void reload();

    // Rows from settings: breakpoints and memory watchpoints sorted by address, processor
    // watchpoints in the settings' order named by itemNames (one per item, in item order),
    // the 256 soft switches in address order with their descriptions.
    static std::vector<QNBInspectorBreakpointRows::AddressRow> makeRegularBPTableData(const QNBInspectorSettings& settings);
    static std::vector<QNBInspectorBreakpointRows::AddressRow> makeWatchChangeAddressData(
        const QNBInspectorSettings& settings);
    static std::vector<QNBInspectorBreakpointRows::ItemRow> makeWatchChangeItemData(
        const QNBInspectorSettings& settings, const std::vector<std::string>& itemNames);
    static std::vector<QNBInspectorBreakpointRows::IOAddressRow> makeIOAddressesData(
        const QNBInspectorSettings& settings, const std::vector<std::string>& descriptions);

    // Rows into settings, each list replaced whole. Rows without a valid address (or a known
    // item) are dropped; a repeated breakpoint address changes the earlier one, a repeated
    // watchpoint is kept once. Watchpoints take the value watched now as their reference.
    static void setupRegularBP(QNBInspectorSettings& settings,
                               const std::vector<QNBInspectorBreakpointRows::AddressRow>& rows);
    static void setupMemoryChangeWP(QNBInspectorSettings& settings,
                                    const std::vector<QNBInspectorBreakpointRows::AddressRow>& rows);
    static void setupProcessorChangeWP(QNBInspectorSettings& settings,
                                       const std::vector<QNBInspectorBreakpointRows::ItemRow>& rows,
                                       const std::vector<std::string>& itemNames);
    static void setupIOAddressBreaks(QNBInspectorSettings& settings,
                                     const std::vector<QNBInspectorBreakpointRows::IOAddressRow>& rows);

    // Whether an edited value may stand in a column of this table: an address must be one.
    bool validateItem(const std::string& text, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Table mTable;
    QNBInspectorBreakpointRows* mRows; // the sheet's
};
