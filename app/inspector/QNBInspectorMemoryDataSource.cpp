#include "app/inspector/QNBInspectorMemoryDataSource.h"

#include "app/inspector/QNBInspectorController.h"
#include "core/AIIInspector.h"
#include "platform/TextFormat.h"

namespace {

// The line's layout: eight hexadecimal bytes, three blanks, eight more, three blanks, eight
// characters, a blank, eight more.
constexpr int kSecondHexGroupColumn = 26;
constexpr int kFirstCharacterColumn = 52;
constexpr int kSecondCharacterGroupColumn = 61;

int MemoryHexColumn(unsigned byte)
{
    return byte < 8 ? int(byte) * 3 : kSecondHexGroupColumn + int(byte - 8) * 3;
}

int CharacterColumn(unsigned byte)
{
    return byte < 8 ? kFirstCharacterColumn + int(byte) : kSecondCharacterGroupColumn + int(byte - 8);
}

} // namespace

QNBInspectorMemoryDataSource::QNBInspectorMemoryDataSource(QNBInspectorController* controller, QObject* parent)
    : QAbstractTableModel(parent), mController(controller)
{
}

std::string QNBInspectorMemoryDataSource::MemoryLine(const uint8_t bytes[kBytesPerRow], bool highASCII)
{
    std::string hex[2];
    std::string characters[2];
    for (int half = 0; half < 2; ++half) {
        const uint8_t* b = bytes + half * 8;
        hex[half] = Format("%02X %02X %02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        for (int i = 0; i < 8; ++i) {
            const uint8_t c = highASCII ? uint8_t(b[i] & 0x7F) : b[i];
            characters[half] += (c >= 0x20 && c <= 0x7E) ? char(c) : '.';
        }
    }
    return Format("%@   %@   %@ %@", hex[0], hex[1], characters[0], characters[1]);
}

void QNBInspectorMemoryDataSource::characterRangeOfByteRange(unsigned start, unsigned length, int* hexPartStart,
                                                             int* hexPartLength, int* asciiPartStart,
                                                             int* asciiPartLength)
{
    const unsigned last = start + length - 1;
    *hexPartStart = MemoryHexColumn(start);
    *hexPartLength = MemoryHexColumn(last) - *hexPartStart + 2;
    *asciiPartStart = CharacterColumn(start);
    *asciiPartLength = CharacterColumn(last) - *asciiPartStart + 1;
}

void QNBInspectorMemoryDataSource::reload()
{
    emit dataChanged(index(0, 0), index(kRowCount - 1, kColumnCount - 1));
}

int QNBInspectorMemoryDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kRowCount;
}

int QNBInspectorMemoryDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant QNBInspectorMemoryDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    AIIInspector* machine = mController->mInspector();
    if (!machine || !machine->IsInBreak())
        return {};
    const uint16_t address = uint16_t(index.row() * kBytesPerRow);
    if (index.column() == kMemoryAddressColumn)
        return QString::fromStdString(Format("%04X", address));
    uint8_t bytes[kBytesPerRow];
    MemoryBankConfiguration banks;
    mController->getUserMemBankConfig(&banks);
    if (machine->ReadBankedMemory(bytes, address, kBytesPerRow, banks) != kBytesPerRow)
        return QString();
    return QString::fromStdString(MemoryLine(bytes, mController->mInterpretHighASCII()));
}

Qt::ItemFlags QNBInspectorMemoryDataSource::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
