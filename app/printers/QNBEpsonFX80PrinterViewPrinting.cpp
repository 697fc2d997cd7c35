// The printing side of the Epson FX-80: characters into the line buffer and onto the paper,
// fonts and pitches, user-defined characters and bit-image graphics.
#include "app/printers/QNBEpsonFX80PrinterView.h"

#include <cmath>
#include <string_view>

#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"

namespace {

// What codes 0-31 print as while ESC I or ESC 6 prints control codes.
constexpr std::u32string_view kLowCodeCharacters = U"àèùòì°£¡¿Ññ¤€Ååç§ßÆæØø¨ÈÖÜäöüÉé¥";

// The twelve codes whose characters change with the national set (ESC R), and each set's
// characters for them, in the same order.
constexpr uint8_t kEpsonNationalCodes[12] = {35, 36, 64, 91, 92, 93, 94, 96, 123, 124, 125, 126};
constexpr std::u32string_view kNationalSets[9] = {
    U"#$@[\\]^`{|}~", // 0 USA
    U"#$à˚ç§^`éùè¨",  // 1 France
    U"#$§ÄÖÜ^`äöüß",  // 2 Germany
    U"£$@[\\]^`{|}~", // 3 England
    U"#$@ÆØÅ^`æøå~",  // 4 Denmark
    U"#¤ÉÄÖÅÜéäöåü",  // 5 Sweden
    U"#$@˚\\é^ùàòèì", // 6 Italy
    U"€$@¡Ñ¿^`¨ñ}~",  // 7 Spain
    U"#$@[¥]^`{|}~",  // 8 Japan
};

constexpr bool AllSetsComplete()
{
    for (std::u32string_view set : kNationalSets)
        if (set.size() != std::size(kEpsonNationalCodes))
            return false;
    return kLowCodeCharacters.size() == 32;
}
static_assert(AllSetsComplete());

// Bit-image modes 0-6 (ESC *, and ESC K, L, Y, Z through the modes ESC ? gives them): dots
// per inch across. Modes 2 and 3 run the head at double speed, so it cannot fire a pin in
// two neighbouring columns.
constexpr double kModeDensity[7] = {60, 120, 120, 240, 80, 72, 90};

// Eight pins cover 1/9 inch: a pin every 3 units down.
constexpr double kPinPitch = 3;

} // namespace

char32_t QNBEpsonFX80PrinterView::printableCharFromByte(uint8_t byte, int nationalSet)
{
    const uint8_t code = byte & 0x7F;
    if (code < 32)
        return kLowCodeCharacters[code];
    if (code == '\'')
        return U'\u00B4';
    if (code == 127)
        return U'\u220E';
    for (size_t i = 0; i < std::size(kEpsonNationalCodes); ++i)
        if (kEpsonNationalCodes[i] == code && nationalSet >= 0 && nationalSet <= 8)
            return kNationalSets[nationalSet][i];
    return code;
}

void QNBEpsonFX80PrinterView::processPrintableCharacter(uint8_t byte)
{
    if (mRAMCharsActive && !mRAMChars[byte].mROMChar)
        processPrintableRAMCharacter(byte);
    else
        processPrintableROMCharacter(byte);
}

void QNBEpsonFX80PrinterView::processPrintableROMCharacter(uint8_t byte)
{
    char32_t character = printableCharFromByte(byte, mCountryNo);
    const int width = mCurrentCharWidth;
    if (mCurrentPosition.x + width > rightLimit()) {
        mCurrentPosition.x = mLeftMargin;
        nextLine();
        flushLineBuffer();
    }
    if (character == U'0' && mBank1Switches[1])
        character = U'\u00D8';
    QNBTextStyle style = mCurrentFont;
    // Bit 7 prints italic (the FX-80's upper half of the character set).
    style.italic = mItalic || (byte & 0x80);
    style.underline = mUnderline;
    mLineBuffer.Append(character, style);
    mCurrentPosition.x += width;
}

void QNBEpsonFX80PrinterView::processPrintableRAMCharacter(uint8_t byte)
{
    if (mCurrentPosition.x + mCurrentCharWidth > rightLimit()) {
        mCurrentPosition.x = mLeftMargin;
        nextLine();
    }
    flushLineBuffer();
    const QNBEpsonFX80CharDef& character = mRAMChars[byte];
    // Eight of the nine pins print: the upper eight from one pin pitch below the line's
    // top, the lower eight from two.
    const double drop = character.mTop8Pins ? kPinPitch : 2 * kPinPitch;
    double density = mElitePitch ? 144 : mCompressedPitch ? 205.7 : 120;
    if (mExpandedPitch || mExpandedPitchFor1Line)
        density /= 2;
    mCurrentPosition.y += drop;
    process8BitGraphics(character.mData, density, false, mEmphasized, mDoubleStrike);
    mCurrentPosition.y -= drop;
    mCurrentLineBufPosition = mCurrentPosition;
}

void QNBEpsonFX80PrinterView::defineRAMCharacters(std::span<const uint8_t> definitions, int first, int last)
{
    for (int code = first; code <= last; ++code) {
        const std::span<const uint8_t> definition = definitions.subspan(size_t(code - first) * 12, 12);
        QNBEpsonFX80CharDef& character = mRAMChars[size_t(code)];
        const uint8_t attribute = definition[0];
        character.mROMChar = false;
        character.mStartColumn = (attribute >> 4) & 7;
        character.mEndColumn = attribute & 0x0F;
        character.mTop8Pins = attribute >> 7;
        std::copy(definition.begin() + 1, definition.end(), character.mData.begin());
    }
}

void QNBEpsonFX80PrinterView::processBitImage(int mode, std::span<const uint8_t> columns)
{
    if (mode < 0 || mode >= int(std::size(kModeDensity)))
        return;
    flushLineBuffer();
    process8BitGraphics(columns, kModeDensity[mode], mode != 2 && mode != 3, false, false);
}

void QNBEpsonFX80PrinterView::process8BitGraphics(std::span<const uint8_t> columns, double density,
                                                  bool allowConsecutiveDots, bool emphasized, bool doubleStrike)
{
    int count = int(columns.size());
    if (count * 240 / density > kCarriageEnd - mCurrentPosition.x)
        count = int(std::trunc((kCarriageEnd - mCurrentPosition.x) * density / 240));
    // Nothing is left of a run that starts at the carriage's end: the head stays.
    if (count <= 0)
        return;
    // Dots are drawn a column apart at 60 dots per inch and 4 units wide from 120 up, so
    // that neighbouring dots overlap as the pins' round dots do; emphasized printing
    // widens them as its second, shifted strike does.
    const int dotWidth = density >= 240 ? 4 : density >= 120 ? (emphasized ? 4 : 2) : (emphasized ? 2 : 1);
    std::optional<QNBMutableBitmap> bitmap = QNBMutableBitmap::mutableBitmapWithSize(count + dotWidth - 1, 8);
    for (int column = 0; column < count; ++column) {
        for (int pin = 0; pin < 8; ++pin) {
            const uint8_t mask = uint8_t(0x80 >> pin);
            if (!(columns[size_t(column)] & mask))
                continue;
            if (!allowConsecutiveDots && column % 2 == 1 && (columns[size_t(column - 1)] & mask))
                continue;
            for (int dot = 0; dot < dotWidth; ++dot)
                bitmap->setPixel(true, column + dot, pin);
        }
    }
    const double width = count * 240 / density;
    const PaperRect bounds{mCurrentPosition.x + kLeftPaperEdge, mCurrentPosition.y, width, 8 * kPinPitch};
    if (doubleStrike) {
        PaperRect second = bounds;
        second.x += 1;
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(*bitmap, bounds));
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap), second));
    } else {
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap), bounds));
    }
    mCurrentPosition.x += std::trunc(width + 0.5);
    mCurrentLineBufPosition = mCurrentPosition;
}

void QNBEpsonFX80PrinterView::process9PinGraphics(int mode, std::span<const uint8_t> data)
{
    // Only the single- and double-density nine-pin modes exist.
    if (mode != 0 && mode != 1)
        return;
    flushLineBuffer();
    const double density = mode == 0 ? 60 : 120;
    const int dotWidth = mode == 0 ? 1 : 2;
    int count = int(data.size() / 2);
    if (count * 240 / density > kCarriageEnd - mCurrentPosition.x)
        count = int(std::trunc((kCarriageEnd - mCurrentPosition.x) * density / 240));
    if (count <= 0)
        return;
    std::optional<QNBMutableBitmap> bitmap = QNBMutableBitmap::mutableBitmapWithSize(count + mode, 9);
    for (int column = 0; column < count; ++column) {
        // The first byte drives the upper eight pins (bit 7 the top one), bit 7 of the
        // second byte the ninth.
        const uint8_t upper = data[size_t(2 * column)];
        const bool ninth = data[size_t(2 * column + 1)] & 0x80;
        for (int pin = 0; pin < 9; ++pin) {
            const bool set = pin < 8 ? (upper & (0x80 >> pin)) : ninth;
            if (!set)
                continue;
            for (int dot = 0; dot < dotWidth; ++dot)
                bitmap->setPixel(true, column + dot, pin);
        }
    }
    const double width = count * 240 / density;
    addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(
        std::move(*bitmap), {mCurrentPosition.x + kLeftPaperEdge, mCurrentPosition.y, width, 9 * kPinPitch}));
    mCurrentPosition.x += std::trunc(width + 0.5);
    // Text that follows starts after the graphics, as it does after 8-pin graphics.
    mCurrentLineBufPosition = mCurrentPosition;
}

void QNBEpsonFX80PrinterView::createCurrentFont()
{
    // Sizes in dots down: a full line is 1/6 inch; super- and subscript are half as high.
    const double size = mSuperscript || mSubscript ? 18 : 36;
    // The em that gives the pitch's advance at Courier's 0.6 em: 24, 20 and 14 units.
    double width = mElitePitch ? 33.333332 : mCompressedPitch ? 23.333334 : 40;
    if (mExpandedPitch || mExpandedPitchFor1Line)
        width *= 2;
    mCurrentFont = QNBTextStyle();
    mCurrentFont.fontSize = size;
    mCurrentFont.italic = mItalic;
    // The FX-80 prints emphasized in plain pica only.
    mCurrentFont.bold =
        mEmphasized && !mExpandedPitch && !mExpandedPitchFor1Line && !mCompressedPitch && !mElitePitch;
    mCurrentFontScalingX = width / size;
    mCurrentFontScalingY = 1;
}

void QNBEpsonFX80PrinterView::refreshCurrentCharWidth()
{
    mCurrentCharWidth = mElitePitch ? 20 : mCompressedPitch ? 14 : 24;
    if (mExpandedPitch || mExpandedPitchFor1Line)
        mCurrentCharWidth *= 2;
}

std::unique_ptr<const QNBPrintedItem> QNBEpsonFX80PrinterView::lineBufferRun() const
{
    // Superscript stands in the upper half of the line; subscript and full-size text rest
    // on its bottom.
    const PaperPoint location{mCurrentLineBufPosition.x + kLeftPaperEdge,
                              mCurrentLineBufPosition.y + (mSuperscript ? 18 : 36)};
    return QNBPrintedCharSequence::printedCharSequence(mLineBuffer, location, mCurrentFontScalingX,
                                                       mCurrentFontScalingY);
}

void QNBEpsonFX80PrinterView::flushLineBufferAndCancelText(bool cancel, bool preserve1LineExpanded)
{
    if (!cancel) {
        addToPrintedItems(lineBufferRun());
        // Double strike prints the line twice; the second pass lands on the first.
        if (mDoubleStrike)
            addToPrintedItems(lineBufferRun());
    }
    mLineBuffer.Clear();
    mCurrentLineBufPosition = mCurrentPosition;
    if (!preserve1LineExpanded && mExpandedPitchFor1Line) {
        mExpandedPitchFor1Line = false;
        refreshCurrentCharWidth();
        createCurrentFont();
    }
}

void QNBEpsonFX80PrinterView::appendPendingItemsLocked(std::vector<std::unique_ptr<const QNBPrintedItem>>& items)
{
    // Drawn where the flush will put it.
    if (!mLineBuffer.empty())
        items.push_back(lineBufferRun());
}
