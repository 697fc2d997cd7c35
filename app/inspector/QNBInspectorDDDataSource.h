#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QNBDiskDriveInspectorController;
class QNBInspectorTrackAnalysis;

// The disk-drive inspector's hex dump: a row of 16 nibbles, their offset, and one character
// per nibble telling its part in the track (gap, prologue, the address field's numbers as
// hex digits, epilogue). One row carries a message when there is nothing to dump. The row
// count is taken when the table reloads, as the rows then stay until the next reload.
class QNBInspectorDDDataSource : public QAbstractTableModel {
public:
    // The table's columns, by position.
    static constexpr const char* kColumns[] = {"HexAddressColumn", "HexDataColumn"};
    static constexpr int kAddressColumn = 0;
    static constexpr int kDataColumn = 1;
    static constexpr uint32_t kNibblesPerRow = 16;

    // The annotations read the analysis, which the controller keeps up to date.
    QNBInspectorDDDataSource(QNBDiskDriveInspectorController* controller, const QNBInspectorTrackAnalysis& analysis);

    // What the rows are now (the table shows what they were at its last reload).
    int numberOfRows() const;
    // The text of a cell; none for an empty cell.
    std::optional<std::string> objectValue(std::string_view column, int row) const;
    void reloadData();

    // "D5 AA 96 FF ..." in 16 two-character slots, eight and eight, blank where no byte is.
    static std::string makeHexLineFromBytes(std::span<const uint8_t> bytes);
    // One character per nibble from track offset `index` on, a blank after the eighth.
    std::string makeAsciiLineFromBytesAtIndex(uint32_t index, std::span<const uint8_t> track, uint32_t length) const;
    // Where nibbles first..first+count-1 of a row stand in the cell's text: their hex digits
    // and their annotation characters.
    static void characterRangeOfByteRange(unsigned first, unsigned count, int* hexStart, int* hexLength,
                                          int* asciiStart, int* asciiLength);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QNBDiskDriveInspectorController* mController; // owns this
    const QNBInspectorTrackAnalysis& mAnalysis;    // the controller's
    int mRows = 0;
    // The annotation characters, from the string table.
    std::string mGap;
    std::string mAddressPrologue;
    std::string mDataPrologue;
    std::string mEpilogue;
};
