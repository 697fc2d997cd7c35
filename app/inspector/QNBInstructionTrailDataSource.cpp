#include "app/inspector/QNBInstructionTrailDataSource.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/inspector/QNBInstructionTrailController.h"
#include "app/inspector/model/QNBInspector6502Disassembler.h"
#include "core/AII6502Core.h"
#include "core/AIIInspector.h"
#include "platform/LocalizedStrings.h"

namespace {

constexpr int kCycleColumn = 0;
constexpr int kInstructionColumn = 1;

// Column titles; the registers go by their names.
constexpr const char* kTitleKeys[] = {TEXT_KEY("InstructionTrailCycleColumn"),
                                      TEXT_KEY("InstructionTrailInstructionColumn")};
constexpr const char* kRegisterTitles[] = {"A", "X", "Y", "P", "S"};

} // namespace

QNBInstructionTrailDataSource::QNBInstructionTrailDataSource(QNBInstructionTrailController* controller)
    : mController(controller)
{
}

AIIInspector* QNBInstructionTrailDataSource::inspector() const
{
    return mController ? mController->inspector() : nullptr;
}

int QNBInstructionTrailDataSource::numberOfRows() const
{
    AIIInspector* trail = inspector();
    // A table takes an int of rows; the trail holds fewer than ten million.
    return trail ? int(std::min<unsigned>(trail->GetTrailLength(), INT_MAX)) : 0;
}

std::string QNBInstructionTrailDataSource::instructionText(const AIITrailEntry& entry, bool for65C02)
{
    return QNBInspector6502Disassembler::disassemble1Instruction(entry.bytes, 3, entry.pc, for65C02, nullptr)
        .value_or(std::string());
}

std::optional<std::string> QNBInstructionTrailDataSource::objectValue(std::string_view column, int row) const
{
    AIIInspector* trail = inspector();
    if (!trail || row < 0 || unsigned(row) >= trail->GetTrailLength())
        return std::nullopt;
    const AIITrailEntry entry = trail->GetTrailEntry(unsigned(row));
    char text[32];
    if (column == kColumns[kCycleColumn]) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(entry.cycleCount));
        return text;
    }
    if (column == kColumns[kInstructionColumn])
        return instructionText(entry, trail->GetProcessorType() == kKind65C02);
    const uint8_t registers[] = {entry.a, entry.x, entry.y, entry.p, entry.s};
    for (size_t i = 0; i < std::size(registers); ++i) {
        if (column == kColumns[2 + i]) {
            std::snprintf(text, sizeof text, "%02X", registers[i]);
            return text;
        }
    }
    return std::nullopt;
}

void QNBInstructionTrailDataSource::reloadData()
{
    beginResetModel();
    mRows = numberOfRows();
    endResetModel();
}

int QNBInstructionTrailDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : mRows;
}

int QNBInstructionTrailDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(std::size(kColumns));
}

QVariant QNBInstructionTrailDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= mRows)
        return {};
    if (role == Qt::TextAlignmentRole && index.column() != kInstructionColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const std::optional<std::string> text = objectValue(kColumns[index.column()], index.row());
    return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

QVariant QNBInstructionTrailDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    if (section < int(std::size(kTitleKeys)))
        return QString::fromStdString(LocalizedText(kTitleKeys[section]));
    return QString::fromLatin1(kRegisterTitles[section - std::size(kTitleKeys)]);
}
