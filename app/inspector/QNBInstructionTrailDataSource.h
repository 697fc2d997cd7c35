#pragma once

#include <QAbstractTableModel>

#include <optional>
#include <string>
#include <string_view>

#include "core/AIITrailEntry.h"

class AIIInspector;
class QNBInstructionTrailController;

// The trail window's table: one row per recorded instruction, oldest first, with its cycle
// count, its disassembly and the registers after it ran. The row count is taken when the
// table reloads: the machine records only while it runs, and the table reloads at every
// break and resume.
class QNBInstructionTrailDataSource : public QAbstractTableModel {
public:
    // The table's columns, by position.
    static constexpr const char* kColumns[] = {"CycleColumn", "InstructionColumn", "AColumn", "XColumn",
                                               "YColumn",     "PColumn",           "SColumn"};

    explicit QNBInstructionTrailDataSource(QNBInstructionTrailController* controller);

    AIIInspector* inspector() const;
    int numberOfRows() const;
    // The text of a cell; none for an empty cell.
    std::optional<std::string> objectValue(std::string_view column, int row) const;
    void reloadData();

    // "0800: A9 41      LDA #$41": the entry's instruction as the trail's processor reads it.
    static std::string instructionText(const AIITrailEntry& entry, bool for65C02);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QNBInstructionTrailController* mController; // owns this
    int mRows = 0;
};
