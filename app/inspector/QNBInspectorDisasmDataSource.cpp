#include "app/inspector/QNBInspectorDisasmDataSource.h"

#include <QApplication>
#include <QPalette>
#include <QTableView>

#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AII6502Core.h"
#include "core/AIIInspector.h"

namespace {

// Rows with the breakpoint check box partly on: a disabled breakpoint.
constexpr int kMixedState = -1;

const std::vector<std::string> kNoLines;

} // namespace

QNBInspectorDisasmDataSource::QNBInspectorDisasmDataSource(QNBInspectorController* controller, QObject* parent)
    : QAbstractTableModel(parent), mController(controller)
{
}

void QNBInspectorDisasmDataSource::setScrollView(QTableView* view)
{
    mView = view;
}

AIIInspector* QNBInspectorDisasmDataSource::inspector() const
{
    return mController->mInspector();
}

const std::vector<std::string>& QNBInspectorDisasmDataSource::makeDisassembly(int* firstRow) const
{
    *firstRow = 0;
    AIIInspector* machine = inspector();
    if (!machine || !mView)
        return kNoLines;
    // A row only just scrolled into view at the top does not count as the first.
    const int first = std::max(0, mView->rowAt(4));
    int last = mView->rowAt(mView->viewport()->height());
    if (last < 0)
        last = kRowCount - 1;
    // Three bytes a row at most, and six more so that the last rows' instructions are whole.
    std::vector<uint8_t> bytes(size_t(std::max(0, last - first) * 3 + 6));
    MemoryBankConfiguration banks;
    mController->getUserMemBankConfig(&banks);
    bytes.resize(machine->ReadBankedMemory(bytes.data(), uint16_t(first), unsigned(bytes.size()), banks));
    *firstRow = first;
    return m6502Disassembler.disassemble(bytes, unsigned(first), machine->GetProcessorType() == kKind65C02);
}

const std::string* QNBInspectorDisasmDataSource::lineAtRow(int row) const
{
    AIIInspector* machine = inspector();
    if (!machine || !machine->IsInBreak())
        return nullptr;
    int first = 0;
    const std::vector<std::string>& lines = makeDisassembly(&first);
    if (first != mLastReportedStartAddress)
        mLastReportedStartAddress = first;
    if (row < first || row - first >= int(lines.size()))
        return nullptr;
    return &lines[size_t(row - first)];
}

void QNBInspectorDisasmDataSource::reload()
{
    if (!mView) {
        emit dataChanged(index(0, 0), index(kRowCount - 1, kColumnCount - 1));
        return;
    }
    const int first = std::max(0, mView->rowAt(0));
    int last = mView->rowAt(mView->viewport()->height());
    if (last < 0)
        last = kRowCount - 1;
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

int QNBInspectorDisasmDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kRowCount;
}

int QNBInspectorDisasmDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant QNBInspectorDisasmDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const bool lineColumn = index.column() == kDisasmColumn;
    const bool wanted = lineColumn ? role == Qt::DisplayRole || role == Qt::BackgroundRole
                                   : role == Qt::CheckStateRole;
    if (!wanted)
        return {};
    const std::string* line = lineAtRow(index.row());
    if (!line)
        return {};
    const int address = QNBInspector6502Disassembler::getAppleIIAddressFromLine(*line);
    if (lineColumn) {
        if (role == Qt::DisplayRole)
            return QString::fromStdString(*line);
        // The instruction at PC stands out as selected text does.
        AIIInspectorRegisters registers;
        if (address >= 0 && inspector()->GetRegisters(&registers) && registers.pc == address)
            return QApplication::palette().brush(QPalette::Active, QPalette::Highlight);
        return {};
    }
    if (address < 0)
        return {};
    const QNBInspectorSettings* settings = mController->mInspectorSettings();
    if (settings->HasBreakpointAt(address))
        return Qt::Checked;
    if (settings->FindDisabledBreakpoint(address))
        return Qt::PartiallyChecked;
    return Qt::Unchecked;
}

bool QNBInspectorDisasmDataSource::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != kBreakpointColumn || role != Qt::CheckStateRole)
        return false;
    const std::string* line = lineAtRow(index.row());
    if (!line)
        return false;
    const int address = QNBInspector6502Disassembler::getAppleIIAddressFromLine(*line);
    if (address < 0)
        return false;
    const int state = value.toInt() == Qt::Checked ? 1 : value.toInt() == Qt::PartiallyChecked ? kMixedState : 0;
    QNBInspectorSettings* settings = mController->mInspectorSettings();
    if (state == 1)
        settings->EnableBreakpoint(address);
    else if (state == kMixedState && settings->FindBreakpoint(address))
        settings->DisableBreakpoint(address);
    else if (state == kMixedState)
        settings->EnableBreakpoint(address);
    else
        settings->DisableBreakpoint(address);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags QNBInspectorDisasmDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Nothing is ever selected: the PC line's highlight is the only one.
    if (index.column() == kBreakpointColumn)
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate;
    return Qt::ItemIsEnabled;
}

QVariant QNBInspectorDisasmDataSource::headerData(int, Qt::Orientation, int) const
{
    return {};
}
