#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <string>

class AIIInspector;
class QNBInspectorController;

// The memory pane: 4096 rows of 16 bytes, each row its address and a line of the bytes in
// hexadecimal, two groups of eight, then their characters:
// "A9 41 ...   ...   A........ ........" (69 characters). A byte outside $20-$7E shows as a
// full stop; with the controller's high-ASCII reading bit 7 is cleared first, as the Apple
// II's text screen shows normal characters. Rows show nothing unless the machine is in a
// break.
class QNBInspectorMemoryDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kMemoryAddressColumn, kMemoryDataColumn, kColumnCount };
    static constexpr int kRowCount = 4096;
    static constexpr int kBytesPerRow = 16;
    // Characters of a row's line.
    static constexpr int kLineLength = 69;

    explicit QNBInspectorMemoryDataSource(QNBInspectorController* controller, QObject* parent = nullptr);

    // The data column's text for a row's 16 bytes.
    static std::string MemoryLine(const uint8_t bytes[kBytesPerRow], bool highASCII);
    // Where bytes [start, start + length) of a row stand in its line: their hexadecimal
    // digits (from the first byte's first digit to the last byte's second) and their
    // characters. start 0-15, length at least 1, start + length at most 16.
    static void characterRangeOfByteRange(unsigned start, unsigned length, int* hexPartStart, int* hexPartLength,
                                          int* asciiPartStart, int* asciiPartLength);

    // Every row shows the machine again.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QNBInspectorController* mController; // owns the window that owns this
};
