#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include <string>
#include <vector>

#include "app/inspector/model/QNBInspector6502Disassembler.h"

class AIIInspector;
class QNBInspectorController;
class QTableView;

// The disassembly pane: one row per address of the 64 KB. The row at the top of the view
// is where disassembly starts and the lines fill the rows below it, so scrolling one row
// starts one byte later (possibly inside an instruction) and showing an address puts its
// instruction on the top line. Only the visible rows are disassembled; the disassembler
// keeps its last result, so the many cell requests of one redraw cost one disassembly.
// The breakpoint column's check box is on for an enabled breakpoint and partly on for a
// disabled one. Rows show nothing unless the machine is in a break.
class QNBInspectorDisasmDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kBreakpointColumn, kDisasmColumn, kColumnCount };
    static constexpr int kRowCount = 0x10000;

    explicit QNBInspectorDisasmDataSource(QNBInspectorController* controller, QObject* parent = nullptr);

    // The table whose visible rows are disassembled.
    void setScrollView(QTableView* view);
    AIIInspector* inspector() const;

    // The lines of the visible rows, and the first visible row; none without an inspector.
    const std::vector<std::string>& makeDisassembly(int* firstRow) const;
    int lastReportedStartAddress() const { return mLastReportedStartAddress; }
    const QNBInspector6502Disassembler& disassembler() const { return m6502Disassembler; }
    // The visible rows show the machine again.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The breakpoint column: checked enables a breakpoint at the row's instruction,
    // unchecked disables it, and partly checked disables an existing one or else enables
    // one; removing is the breakpoints sheet's.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The line shown at row, when the machine is in a break and the row has one.
    const std::string* lineAtRow(int row) const;

    mutable QNBInspector6502Disassembler m6502Disassembler;
    mutable int mLastReportedStartAddress = -1;
    QNBInspectorController* mController; // owns the window that owns this
    QPointer<QTableView> mView;
};
