#include "app/inspector/QNBInspectorDDDataSource.h"

#include <algorithm>
#include <cstdio>

#include "app/inspector/QNBDiskDriveInspectorController.h"
#include "app/inspector/model/QNBInspectorTrackAnalysis.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/LocalizedStrings.h"

namespace {

using Part = QNBInspectorTrackPart;

// A row's text: 8 hex pairs, a blank, 8 pairs, three blanks, 8 annotations, a blank, 8.
constexpr int kHexSecondHalf = 2;
constexpr int kAnnotationStart = 23 + 3 + 23 + 3;

int TrackHexColumn(unsigned nibble)
{
    return int(nibble) * 3 + (nibble >= 8 ? kHexSecondHalf : 0);
}

int AnnotationColumn(unsigned nibble)
{
    return kAnnotationStart + int(nibble) + (nibble >= 8 ? 1 : 0);
}

char HexDigit(int value)
{
    return "0123456789ABCDEF"[value & 0xF];
}

} // namespace

QNBInspectorDDDataSource::QNBInspectorDDDataSource(QNBDiskDriveInspectorController* controller,
                                                   const QNBInspectorTrackAnalysis& analysis)
    : mController(controller),
      mAnalysis(analysis),
      mGap(LocalizedText("DiskInspectorGap")),
      mAddressPrologue(LocalizedText("DiskInspectorAddressPrologue")),
      mDataPrologue(LocalizedText("DiskInspectorDataPrologue")),
      mEpilogue(LocalizedText("DiskInspectorEpilogue"))
{
}

int QNBInspectorDDDataSource::numberOfRows() const
{
    if (!mController || !mController->isInBreak())
        return 0;
    QNBDiskDrive* drive = mController->getCurrentDD();
    QNBDiskette* diskette = drive ? drive->GetDiskette() : nullptr;
    const NibbleTrack* track = mController->getCurrentTrackData();
    if (!diskette || diskette->IsBitStream() || !track || track->empty())
        return 1; // the message
    return int((track->size() - 1) / kNibblesPerRow + 1);
}

std::optional<std::string> QNBInspectorDDDataSource::objectValue(std::string_view column, int row) const
{
    if (!mController || !mController->isInBreak() || row < 0)
        return std::nullopt;
    const bool addressColumn = column == kColumns[kAddressColumn];
    if (!addressColumn && column != kColumns[kDataColumn])
        return std::nullopt;
    QNBDiskDrive* drive = mController->getCurrentDD();
    QNBDiskette* diskette = drive ? drive->GetDiskette() : nullptr;
    if (!diskette) {
        if (addressColumn)
            return std::nullopt;
        return LocalizedText("DiskInspectorNoDisk");
    }
    if (diskette->IsBitStream())
        return addressColumn ? std::string() : LocalizedText("DiskInspectorBitStreamDisksNotSupported");
    const uint32_t offset = uint32_t(row) * kNibblesPerRow;
    if (addressColumn) {
        char text[16];
        std::snprintf(text, sizeof text, "%04X", unsigned(offset));
        return text;
    }
    const NibbleTrack* track = mController->getCurrentTrackData();
    if (!track || track->empty())
        return LocalizedText("DiskInspectorNoDiskData");
    if (offset >= track->size())
        return std::nullopt;
    const auto length = uint32_t(std::min<size_t>(kNibblesPerRow, track->size() - offset));
    return makeHexLineFromBytes(std::span(*track).subspan(offset, length)) + "   " +
           makeAsciiLineFromBytesAtIndex(offset, *track, length);
}

std::string QNBInspectorDDDataSource::makeHexLineFromBytes(std::span<const uint8_t> bytes)
{
    std::string line;
    line.reserve(49);
    for (unsigned i = 0; i < kNibblesPerRow; ++i) {
        if (i == 8)
            line += "   ";
        else if (i > 0)
            line += ' ';
        if (i < bytes.size()) {
            line += HexDigit(bytes[i] >> 4);
            line += HexDigit(bytes[i]);
        } else {
            line += "  ";
        }
    }
    return line;
}

std::string QNBInspectorDDDataSource::makeAsciiLineFromBytesAtIndex(uint32_t index, std::span<const uint8_t> track,
                                                                    uint32_t length) const
{
    const QNBInspectorTrackAnalysis& analysis = mAnalysis;
    std::string line;
    line.reserve(kNibblesPerRow + 1);
    for (uint32_t i = 0; i < length && index + i < track.size(); ++i) {
        if (i == 8)
            line += ' ';
        int volume = -1;
        int trackNo = -1;
        int sector = -1;
        uint32_t inField = 0;
        switch (analysis.roleOfByteAtOffset(index + i, &volume, &trackNo, &sector, &inField)) {
        case Part::kAddressPrologue:
            line += inField == 2 ? std::string(">") : mAddressPrologue;
            break;
        case Part::kDataPrologue:
            line += inField == 2 ? std::string(">") : mDataPrologue;
            break;
        case Part::kAddressEpilogue:
        case Part::kDataEpilogue:
            line += inField == 0 ? std::string("<") : mEpilogue;
            break;
        case Part::kGap:
            line += mGap;
            break;
        case Part::kAddressNibbles: {
            // Each number in two digits, high digit first; the checksum pair shows dots.
            const int numbers[] = {volume, trackNo, sector};
            const uint32_t which = inField / 2;
            if (which < 3 && numbers[which] >= 0 && numbers[which] <= 0xFF)
                line += HexDigit(inField % 2 ? numbers[which] : numbers[which] >> 4);
            else
                line += '.';
            break;
        }
        default:
            line += '.';
            break;
        }
    }
    return line;
}

void QNBInspectorDDDataSource::characterRangeOfByteRange(unsigned first, unsigned count, int* hexStart,
                                                         int* hexLength, int* asciiStart, int* asciiLength)
{
    const unsigned last = first + std::max(count, 1u) - 1;
    *hexStart = TrackHexColumn(first);
    *hexLength = TrackHexColumn(last) - *hexStart + 2;
    *asciiStart = AnnotationColumn(first);
    *asciiLength = AnnotationColumn(last) - *asciiStart + 1;
}

void QNBInspectorDDDataSource::reloadData()
{
    beginResetModel();
    mRows = numberOfRows();
    endResetModel();
}

int QNBInspectorDDDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : mRows;
}

int QNBInspectorDDDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(std::size(kColumns));
}

QVariant QNBInspectorDDDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= mRows)
        return {};
    const std::optional<std::string> text = objectValue(kColumns[index.column()], index.row());
    return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

QVariant QNBInspectorDDDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QString::fromStdString(
        LocalizedText(section == kAddressColumn ? "DiskInspectorOffsetColumn" : "DiskInspectorNibblesColumn"));
}
