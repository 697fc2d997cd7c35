#include "app/printers/QNBImageWriterIIPrinterView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

enum CommandState : int {
    kCharacters = 0,
    kAfterEscape = 1,
    kParameters = 2,
    kCustomCharacters = 3,
    kTabList = 4,
    kGraphicsBytes = 5,
};

enum : uint8_t {
    kCtrlD = 4,
    kBS = 8,
    kHT = 9,
    kLF = 10,
    kFF = 12,
    kCR = 13,
    kSO = 14,
    kSI = 15,
    kDC1 = 17,
    kDC3 = 19,
    kCAN = 24,
    kESC = 27,
    kUS = 31,
};

// The printable area begins this far right of the paper's edge; a text line's baseline
// lies this far below its print line.
constexpr double kPrintableLeft = 24;
constexpr double kLineDepth = 24;
constexpr double kSuperscriptDepth = 12;
constexpr double kDotsAcrossPerInch = 160;
constexpr double kDotsDownPerInch = 144;
// Eight inches of printing.
constexpr double kRightMargin = 1280.01;
// Switch 1-4 (bit 3 of "IWII_Switches1") chooses between two forms, in inches.
constexpr int kTwelveInchSwitch = 1 << 3;
constexpr int kElevenInchForm = 11;
constexpr int kTwelveInchForm = 12;
constexpr size_t kMaxTabs = 32;
// The print head's eight wires are 1/72 inch apart: two dots down each.
constexpr double kGraphicsHeight = 16;
constexpr double kLowerWiresOffset = 2;
// Bold graphics strike twice, the second time this much further right.
constexpr double kBoldOffset = 2;
constexpr double kTextSize = 24;
constexpr double kSmallTextSize = 12;

// Character pitches (Technical Reference, "Character pitch"): dots per inch of graphics and
// custom characters, the built-in characters' advance in dots, and the largest column
// numbers ESC L (left margin) and ESC u (tab stop) take.
struct PrintPitch {
    char command;
    double dotsPerInch;
    double advance;
    int leftMarginLimit;
    int tabLimit;
};
constexpr PrintPitch kPrintPitches[8] = {
    {'n', 72, 160.0 / 9, 71, 72},      // 9 cpi
    {'N', 80, 16, 79, 80},             // 10 cpi
    {'E', 96, 160.0 / 12, 95, 96},     // 12 cpi
    {'e', 107, 160.0 / 13.4, 106, 107}, // 13.4 cpi
    {'q', 120, 160.0 / 15, 119, 120},  // 15 cpi
    {'Q', 136, 160.0 / 17, 135, 136},  // 17 cpi
    {'p', 144, 160.0 / 9, 71, 72},     // proportional, 144 dots per inch
    {'P', 160, 16, 79, 80},            // proportional, 160 dots per inch
};
// From this pitch on, the head cannot fire a wire in two neighbouring columns: each dot
// also takes the next column.
constexpr int kFirstDoubleDotPitch = 4;

// The ribbon's colours (ESC K 0-6): black, yellow, magenta, cyan, orange, green, purple.
constexpr AIIRGBValue kRibbonColors[7] = {
    {0, 0, 0, 255},      {249, 252, 56, 255}, {255, 63, 208, 255}, {17, 140, 197, 255},
    {231, 103, 0, 255},  {30, 117, 25, 255},  {66, 25, 122, 255},
};

// The national character sets (DIP switches 1-1 to 1-3, ESC D and ESC Z): what the twelve
// codes below print as in each.
constexpr char kIWNationalCodes[12] = {'#', '$', '@', '[', '\\', ']', '^', '`', '{', '|', '}', '~'};
constexpr char32_t kNationalCharacters[8][12] = {
    {U'#', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},             // American
    {U'£', U'$', U'§', U'\u02DA', U'ç', U'é', U'^', U'ù', U'à', U'ò', U'è', U'ì'},         // Italian
    {U'#', U'$', U'@', U'Æ', U'Ø', U'Å', U'^', U'`', U'æ', U'ø', U'å', U'~'},             // Danish
    {U'£', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},             // British
    {U'#', U'$', U'§', U'Ä', U'Ö', U'Ü', U'^', U'`', U'ä', U'ö', U'ü', U'ß'},             // German
    {U'#', U'$', U'@', U'Ä', U'Ö', U'Å', U'^', U'`', U'ä', U'ö', U'å', U'~'},             // Swedish
    {U'£', U'$', U'à', U'\u02DA', U'ç', U'§', U'^', U'`', U'é', U'ù', U'è', U'\u00A8'},   // French
    {U'£', U'$', U'§', U'¡', U'Ñ', U'¿', U'^', U'`', U'\u02DA', U'ñ', U'ç', U'~'},         // Spanish
};
constexpr char32_t kApostrophe = U'\u00B4';
constexpr char32_t kSlashedZero = U'\u00D8';

// MouseText ($C0-$DF): eight columns left to right, bit 0 the top dot. $C4 and $C5, and
// $D6 and $D7, print alike.
constexpr uint8_t kMouseText[32][8] = {
    {0x38, 0xFC, 0xFC, 0x7A, 0xFD, 0xFC, 0x48, 0x00}, {0x38, 0xC4, 0x84, 0x42, 0x85, 0xB4, 0x48, 0x00},
    {0x00, 0xFC, 0x78, 0x30, 0x60, 0x40, 0x80, 0x00}, {0x81, 0xC3, 0xA5, 0x99, 0xA5, 0xC3, 0x81, 0x00},
    {0x08, 0x10, 0x60, 0x10, 0x08, 0x04, 0x02, 0x00}, {0x08, 0x10, 0x60, 0x10, 0x08, 0x04, 0x02, 0x00},
    {0x20, 0x70, 0xF8, 0x20, 0x20, 0x20, 0x3E, 0x00}, {0x95, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95},
    {0x08, 0x1C, 0x2A, 0x49, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00},
    {0x10, 0x20, 0x40, 0xFF, 0x40, 0x20, 0x10, 0x00}, {0x08, 0x04, 0x02, 0xFF, 0x02, 0x04, 0x08, 0x00},
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0x20, 0x70, 0xF8, 0x20, 0x20, 0x20, 0x3F, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {0x81, 0x89, 0x9C, 0xBE, 0x7F, 0x88, 0x88, 0x81},
    {0x89, 0x88, 0x88, 0x7F, 0xBE, 0x9C, 0x89, 0x81}, {0xC3, 0x08, 0x18, 0x38, 0x7E, 0x38, 0x18, 0xCB},
    {0xC3, 0x10, 0x18, 0x1C, 0x7E, 0x1C, 0x18, 0xD3}, {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, {0x08, 0x08, 0x08, 0x49, 0x2A, 0x1C, 0x08, 0x00},
    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
    {0x00, 0x00, 0x7C, 0x42, 0x42, 0x42, 0x42, 0x46}, {0x44, 0x44, 0x44, 0x44, 0x44, 0x78, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, {0x08, 0x1C, 0x3E, 0x7F, 0x3E, 0x1C, 0x08, 0x00},
    {0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81}, {0x14, 0x14, 0x77, 0x00, 0x77, 0x14, 0x14, 0x00},
    {0x81, 0x81, 0x99, 0x99, 0x81, 0x81, 0xFF, 0x00}, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
};
constexpr uint8_t kFirstMouseText = 0xC0;
constexpr uint8_t kLastMouseText = 0xDF;

// The printer's answer to ESC ?: an ImageWriter II, 10 inches wide, with colour ribbon.
constexpr const char* kIdentification = "IW10C\r";

// A field of ASCII digits in which leading blanks count as zeros; none for any other byte.
std::optional<int> DecimalField(const std::string& command, size_t first, size_t length)
{
    if (length > 10 || first + length > command.size())
        return std::nullopt;
    int64_t value = 0;
    bool digits = false;
    for (size_t i = first; i < first + length; ++i) {
        const char c = command[i];
        if (c == ' ' && !digits)
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        digits = true;
        value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX)
        return std::nullopt;
    return int(value);
}

// Codes a custom character may have, and codes ESC R repeats.
bool IsCustomCode(int code) { return (code >= 16 && code <= 126) || (code >= 160 && code <= 239); }

char32_t BuiltInCharacter(uint8_t code, int languageSet)
{
    if (code < 32 || code > 126)
        return U' ';
    if (code == '\'')
        return kApostrophe;
    for (size_t i = 0; i < std::size(kIWNationalCodes); ++i)
        if (code == uint8_t(kIWNationalCodes[i]))
            return kNationalCharacters[languageSet & 7][i];
    return char32_t(code);
}

} // namespace

std::unique_ptr<QNBMatrixPrinterView> QNBImageWriterIIPrinterView::Make(int, QNBMatrixPrinter* printer,
                                                                        const QNBDeviceOptions& options)
{
    return std::make_unique<QNBImageWriterIIPrinterView>(printer, options);
}

int QNBImageWriterIIPrinterView::FormLengthInches(const QNBDeviceOptions& options)
{
    if (const int inches = PrinterIntOption(options, "PageLength"); inches > 0)
        return inches;
    return (PrinterIntOption(options, "IWII_Switches1") & kTwelveInchSwitch) ? kTwelveInchForm : kElevenInchForm;
}

QNBImageWriterIIPrinterView::QNBImageWriterIIPrinterView(QNBMatrixPrinter* printer, const QNBDeviceOptions& options)
    : QNBMatrixPrinterView(printer)
{
    mHexMode = PrinterBoolOption(options, "IWII_HexMode");
    switchesFromOptions(options);
    mConfiguredPageLength = FormLengthInches(options) * kDotsDownPerInch;
    initPrinterSettings();
}

PaperPoint QNBImageWriterIIPrinterView::printPosition()
{
    Guard lock(Lock());
    return mCurrentPosition;
}

// Settings

void QNBImageWriterIIPrinterView::switchesFromOptions(const QNBDeviceOptions& options)
{
    const int bank1 = PrinterIntOption(options, "IWII_Switches1");
    const int bank2 = PrinterIntOption(options, "IWII_Switches2");
    for (size_t n = 0; n < mBank1Switches.size(); ++n)
        mBank1Switches[n] = (bank1 >> n) & 1;
    for (size_t n = 0; n < mBank2Switches.size(); ++n)
        mBank2Switches[n] = (bank2 >> n) & 1;
}

// Switches 1-6 and 1-7 choose among four of the eight pitches.
int QNBImageWriterIIPrinterView::pitchFromSwitches() const
{
    const bool s6 = mBank1Switches[5];
    const bool s7 = mBank1Switches[6];
    if (s6 && s7)
        return 7;
    if (s6)
        return 2;
    if (s7)
        return 5;
    return 1;
}

void QNBImageWriterIIPrinterView::initPrinterSettings()
{
    mCommandState = kCharacters;
    mCommand.clear();
    mNumExpectedParamBytes = 0;
    mIgnore8thBitBeforeGraphicsCommand = true;
    mCurrentPitch = pitchFromSwitches();
    mProportionalCharSpacing = 0;
    mSlashedZeros = false;
    mMouseTextLowASCII = false;
    mUnderline = false;
    mBoldface = false;
    mDoubleWidth = false;
    mHalfHeight = false;
    mSubScript = false;
    mSuperScript = false;
    mLanguageChars = (mBank1Switches[0] ? 1 : 0) | (mBank1Switches[1] ? 2 : 0) | (mBank1Switches[2] ? 4 : 0);
    mLeftMargin = 0;
    mPageLength = mConfiguredPageLength;
    mCurrentLineHeight = 24;
    mLineFeedForward = true;
    mCRInsertion = true;
    mAutoLFAfterCR = mBank1Switches[7];
    // Hex dumps fill whole lines: they go on below instead of printing over themselves.
    mAutoLFOnLineFull = mHexMode;
    mSoftwareSelectEnabled = false;
    mOnlyCRCausesPrinting = false;
    mAutoSkipPerforation = mBank1Switches[4];
    mIgnore8thBit = true;
    mHTabs.clear();
    mHTabsTemp.clear();
    mCurrentRibbonColor = 0;
    mCustomCharacterUsage = 0;
    mRightMargin = kRightMargin;
    mCurrentPosition.x = mLeftMargin;
    mLineBuffer.Clear();
    mCurrentLineBufPosition = mCurrentPosition;
    mPreviousCharWasCR = false;
    createCurrentFont();
}

void QNBImageWriterIIPrinterView::applyConfigLocked(const QNBDeviceOptions& options)
{
    const std::array<bool, 8> before = mBank1Switches;
    switchesFromOptions(options);
    const auto moved = [&before, this](size_t first, size_t last) {
        return !std::equal(before.begin() + first, before.begin() + last + 1, mBank1Switches.begin() + first);
    };
    // A switch the user moved, or paper of another length, takes effect at once, as at
    // power-on; what the user left alone stays as the program set it (ESC D and ESC Z,
    // a pitch, a form of ESC H).
    if (moved(0, 2))
        mLanguageChars = (mBank1Switches[0] ? 1 : 0) | (mBank1Switches[1] ? 2 : 0) | (mBank1Switches[2] ? 4 : 0);
    if (const double length = FormLengthInches(options) * kDotsDownPerInch; length != mConfiguredPageLength) {
        mConfiguredPageLength = length;
        mPageLength = length;
    }
    if (moved(4, 4))
        mAutoSkipPerforation = mBank1Switches[4];
    if (moved(5, 6))
        setPitch(pitchFromSwitches());
    if (moved(7, 7))
        mAutoLFAfterCR = mBank1Switches[7];
}

void QNBImageWriterIIPrinterView::pageLengthChangedLocked(int inches)
{
    mConfiguredPageLength = inches * kDotsDownPerInch;
    mPageLength = mConfiguredPageLength;
}

void QNBImageWriterIIPrinterView::adjustConfigLocked(QNBDeviceOptions& options)
{
    int bank1 = 0;
    int bank2 = 0;
    for (size_t n = 0; n < mBank1Switches.size(); ++n)
        bank1 |= mBank1Switches[n] ? 1 << n : 0;
    for (size_t n = 0; n < mBank2Switches.size(); ++n)
        bank2 |= mBank2Switches[n] ? 1 << n : 0;
    options["IWII_Switches1"] = bank1;
    options["IWII_Switches2"] = bank2;
}

void QNBImageWriterIIPrinterView::setAutoLFLocked(bool autoLF)
{
    mBank1Switches[7] = autoLF;
    mAutoLFAfterCR = autoLF;
}

void QNBImageWriterIIPrinterView::setHexModeLocked(bool hexMode)
{
    if (hexMode == mHexMode)
        return;
    mHexMode = hexMode;
    resetPrinterLocked();
}

void QNBImageWriterIIPrinterView::resetPrinterLocked()
{
    tearOffPaperLocked();
    initPrinterSettings();
}

void QNBImageWriterIIPrinterView::tearOffPaperLocked()
{
    // The new paper starts at the head, and its first form with it.
    mCurrentPosition = {0, 0};
    mTopOfPageAnchorPoint = 0;
    mMaxYValue = 0;
    flushLineBufferAndCancelText(true);
    QNBMatrixPrinterView::tearOffPaperLocked();
}

bool QNBImageWriterIIPrinterView::containsOutputLocked()
{
    return !mLineBuffer.empty() || QNBMatrixPrinterView::containsOutputLocked();
}

// The font and the pitch

double QNBImageWriterIIPrinterView::currentCharacterWidth() const
{
    return kPrintPitches[mCurrentPitch].advance * (mDoubleWidth ? 2 : 1);
}

double QNBImageWriterIIPrinterView::dotsPerInch() const { return kPrintPitches[mCurrentPitch].dotsPerInch; }

// The face is Courier, whose characters advance 0.6 em: the run's horizontal scale stretches
// them to the pitch.
void QNBImageWriterIIPrinterView::createCurrentFont()
{
    const double size = (mSuperScript || mSubScript || mHalfHeight) ? kSmallTextSize : kTextSize;
    const double widthFactor = kPrintPitches[mCurrentPitch].advance / QNBAttributedText::kAdvancePerEm;
    mCurrentFontScalingX = widthFactor * (mDoubleWidth ? 2 : 1) / size;
    mCurrentFontScalingY = 1;
    mCurrentFont.fontSize = size;
    mCurrentFont.bold = mBoldface;
}

void QNBImageWriterIIPrinterView::setPitch(int pitch)
{
    if (pitch == mCurrentPitch)
        return;
    mCurrentPitch = pitch;
    flushLineBuffer();
    createCurrentFont();
}

// The line buffer

std::unique_ptr<const QNBPrintedItem> QNBImageWriterIIPrinterView::lineBufferRun() const
{
    const double depth = mSuperScript ? kSuperscriptDepth : kLineDepth;
    return QNBPrintedCharSequence::printedCharSequence(
        mLineBuffer, {mCurrentLineBufPosition.x + kPrintableLeft, mCurrentLineBufPosition.y + depth},
        mCurrentFontScalingX, mCurrentFontScalingY);
}

void QNBImageWriterIIPrinterView::flushLineBufferAndCancelText(bool cancel)
{
    if (!cancel && !mLineBuffer.empty())
        addToPrintedItems(lineBufferRun());
    mLineBuffer.Clear();
    mCurrentLineBufPosition = mCurrentPosition;
}

void QNBImageWriterIIPrinterView::appendPendingItemsLocked(std::vector<std::unique_ptr<const QNBPrintedItem>>& items)
{
    if (!mLineBuffer.empty())
        items.push_back(lineBufferRun());
}

// Paper movement

void QNBImageWriterIIPrinterView::gotoNextLine()
{
    incrementVPos(mLineFeedForward ? mCurrentLineHeight : -mCurrentLineHeight);
}

void QNBImageWriterIIPrinterView::incrementVPos(double dy)
{
    // Reverse feeds stop at the top of the paper.
    if (mCurrentPosition.y + dy >= 0)
        mCurrentPosition.y += dy;
    if (mAutoSkipPerforation && dy > 0 && int64_t(mPageLength) != 0) {
        const int64_t form = int64_t(mPageLength);
        // The last inch of each form is skipped: the head goes on at the next form. Forms
        // count from the top of form that ESC v sets, as the form feed's do.
        if (PaperGeometry::LineInForm(mCurrentPosition.y, mTopOfPageAnchorPoint, form) + int64_t(kDotsDownPerInch) >=
            form) {
            gotoNextPage();
            return;
        }
    }
    flushLineBuffer();
    mMaxYValue = std::max(mMaxYValue, mCurrentPosition.y);
}

// The next form boundary strictly below the print line, forms counted from the anchor
// that ESC v sets; the anchor itself when the print line lies above it.
void QNBImageWriterIIPrinterView::gotoNextPage()
{
    const double anchor = mTopOfPageAnchorPoint;
    const double form = mPageLength;
    if (form > 0) {
        const double y = mCurrentPosition.y;
        mCurrentPosition.y = (std::trunc((y - anchor) / form) + (y >= anchor ? 1 : 0)) * form + anchor;
    }
    flushLineBuffer();
    mMaxYValue = std::max(mMaxYValue, mCurrentPosition.y);
}

void QNBImageWriterIIPrinterView::wrapIfBeyondRightMargin(double width)
{
    if (mCurrentPosition.x + width <= mRightMargin)
        return;
    mCurrentPosition.x = mLeftMargin;
    flushLineBuffer();
    if (mAutoLFOnLineFull)
        gotoNextLine();
}

// Bytes

void QNBImageWriterIIPrinterView::interpretByteLocked(uint8_t byte) { receiveByte(byte); }

void QNBImageWriterIIPrinterView::receiveByte(uint8_t byte)
{
    if (mHexMode) {
        processHex(byte);
        return;
    }
    const uint8_t received = mIgnore8thBit ? uint8_t(byte & 0x7F) : byte;
    // Deselected by DC3, the printer reads on but drops what it gets until DC1 selects it
    // again, or the user puts it back on line.
    if (received != kDC1 && matrixPrinterObject() && matrixPrinterObject()->IsDeselected())
        return;
    process1Byte(received);
}

void QNBImageWriterIIPrinterView::process1Byte(uint8_t byte)
{
    switch (mCommandState) {
    case kCharacters:
        processCharacterByte(byte);
        break;
    case kAfterEscape:
        processCommandByte(byte);
        break;
    case kParameters:
        processParameterByte(byte);
        break;
    case kCustomCharacters:
        processCustomCharacterByte(byte);
        break;
    case kTabList:
        processHTabDefineByte(byte);
        break;
    case kGraphicsBytes:
        processGraphicsByte(byte);
        break;
    }
    if (mCommandState != kCharacters)
        mPreviousCharWasCR = false;
}

void QNBImageWriterIIPrinterView::processCharacterByte(uint8_t byte)
{
    // 128-159 and 240-255 print nothing.
    if (byte < 32 || byte == 127)
        processControlByte(byte);
    else if (byte < 128 || (byte >= 160 && byte < 240))
        processPrintableCharacter(byte);
    mPreviousCharWasCR = byte == kCR;
}

void QNBImageWriterIIPrinterView::processControlByte(uint8_t byte)
{
    switch (byte) {
    case kBS: {
        const double width = currentCharacterWidth();
        if (mCurrentPosition.x >= mLeftMargin + width)
            mCurrentPosition.x -= width;
        flushLineBuffer();
        break;
    }
    case kHT: {
        const auto next = std::upper_bound(mHTabs.begin(), mHTabs.end(), mCurrentPosition.x);
        if (next != mHTabs.end() && *next <= mRightMargin) {
            mCurrentPosition.x = *next;
            flushLineBuffer();
        }
        break;
    }
    case kLF:
    case kFF:
        // With this soft switch only a CR LF pair moves the paper (for computers that end
        // lines with both).
        if (mOnlyCRCausesPrinting && !mPreviousCharWasCR)
            break;
        if (mCRInsertion)
            mCurrentPosition.x = mLeftMargin;
        if (byte == kLF)
            gotoNextLine();
        else
            gotoNextPage();
        break;
    case kCR:
        mCurrentPosition.x = mLeftMargin;
        flushLineBuffer();
        if (mAutoLFAfterCR)
            gotoNextLine();
        break;
    case kSO:
    case kSI:
        if (mDoubleWidth != (byte == kSO)) {
            flushLineBuffer();
            mDoubleWidth = byte == kSO;
            createCurrentFont();
        }
        break;
    case kDC1:
    case kDC3:
        if (mSoftwareSelectEnabled && matrixPrinterObject())
            matrixPrinterObject()->SetSelected(byte == kDC1);
        break;
    case kCAN:
        mCurrentPosition.x = mLeftMargin;
        flushLineBufferAndCancelText(true);
        break;
    case kESC:
        mCommandState = kAfterEscape;
        mCommand.clear();
        break;
    case kUS:
        mCommandState = kParameters;
        mCommand.assign(1, char(kUS));
        mNumExpectedParamBytes = 1;
        break;
    default:
        break;
    }
}

void QNBImageWriterIIPrinterView::processCommandByte(uint8_t byte)
{
    mCommand.push_back(char(byte));
    mCommandState = kCharacters;
    switch (byte) {
    case '!':
    case '"':
        mBoldface = byte == '!';
        createCurrentFont();
        break;
    case '$':
        mMouseTextLowASCII = false;
        mCustomCharacterUsage = 0;
        break;
    case '&':
        mMouseTextLowASCII = true;
        break;
    case '\'':
        mCustomCharacterUsage = 2;
        break;
    case '*':
        mCustomCharacterUsage = 1;
        break;
    case '(':
    case ')':
        mCommandState = kTabList;
        mHTabsTemp.clear();
        break;
    case '+':
    case '-':
        mMaxCustomCharacterWidth = byte == '+' ? 16 : 8;
        for (auto& character : mCustomCharSet)
            character.reset();
        break;
    case '0':
        mHTabs.clear();
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        mCurrentPosition.x += (byte - '0') * kDotsAcrossPerInch / dotsPerInch();
        flushLineBuffer();
        break;
    case '?':
        sendReplyLocked(kIdentification);
        break;
    case 'A':
    case 'B':
        mCurrentLineHeight = byte == 'A' ? 24 : 18;
        break;
    case 'c':
        initPrinterSettings();
        break;
    case 'f':
    case 'r':
        mLineFeedForward = byte == 'f';
        break;
    case 'v':
        mTopOfPageAnchorPoint = mCurrentPosition.y;
        break;
    case 'W':
    case 'w':
        if (mHalfHeight != (byte == 'w')) {
            flushLineBuffer();
            mHalfHeight = byte == 'w';
            createCurrentFont();
        }
        break;
    case 'X':
    case 'Y':
        mUnderline = byte == 'X';
        break;
    case 'x':
    case 'y': {
        bool& on = byte == 'x' ? mSuperScript : mSubScript;
        bool& other = byte == 'x' ? mSubScript : mSuperScript;
        // The text before goes out where its own attributes put it.
        if (!on) {
            flushLineBuffer();
            on = true;
            other = false;
            createCurrentFont();
        }
        break;
    }
    case 'z':
        if (mSuperScript || mSubScript) {
            flushLineBuffer();
            mSuperScript = mSubScript = false;
            createCurrentFont();
        }
        break;
    case 'I':
        mCommandState = kCustomCharacters;
        mIgnore8thBitBeforeGraphicsCommand = mIgnore8thBit;
        mIgnore8thBit = false;
        break;
    case 'K':
    case 'a':
    case 'l':
    case 's':
        mCommandState = kParameters;
        mNumExpectedParamBytes = 1;
        break;
    case 'D':
    case 'T':
    case 'Z':
        mCommandState = kParameters;
        mNumExpectedParamBytes = 2;
        break;
    case 'L':
    case 'g':
    case 'u':
        mCommandState = kParameters;
        mNumExpectedParamBytes = 3;
        break;
    case 'F':
    case 'G':
    case 'H':
    case 'R':
    case 'S':
    case 'V':
        mCommandState = kParameters;
        mNumExpectedParamBytes = 4;
        break;
    default:
        for (int pitch = 0; pitch < int(std::size(kPrintPitches)); ++pitch)
            if (kPrintPitches[pitch].command == char(byte))
                setPitch(pitch);
        break;
    }
}

void QNBImageWriterIIPrinterView::processParameterByte(uint8_t byte)
{
    mCommand.push_back(char(byte));
    if (--mNumExpectedParamBytes > 0)
        return;
    mCommandState = kCharacters;
    processParameterCommand();
}

void QNBImageWriterIIPrinterView::processParameterCommand()
{
    const uint8_t letter = uint8_t(mCommand[0]);
    const uint8_t first = uint8_t(mCommand[1]);
    switch (letter) {
    case kUS:
        // US "1" to US "?": 1 to 15 line feeds.
        if (first >= '1' && first <= '?') {
            if (mCRInsertion)
                mCurrentPosition.x = mLeftMargin;
            for (int n = first - '0'; n > 0; --n)
                gotoNextLine();
        }
        break;
    case 'K':
        if (first >= '0' && first <= '6')
            mCurrentRibbonColor = first - '0';
        break;
    case 'l':
        if (first == '0' || first == '1')
            mCRInsertion = first == '0';
        break;
    case 's':
        if (first >= '0' && first <= '9')
            mProportionalCharSpacing = first - '0';
        break;
    case 'D':
    case 'Z':
        setSoftSwitches(letter == 'D', first, uint8_t(mCommand[2]));
        break;
    case 'T':
        if (const auto height = DecimalField(mCommand, 1, 2); height && *height >= 1 && *height <= 99)
            mCurrentLineHeight = *height;
        break;
    case 'L':
        if (const auto column = DecimalField(mCommand, 1, 3);
            column && *column <= kPrintPitches[mCurrentPitch].leftMarginLimit) {
            mLeftMargin = *column * kPrintPitches[mCurrentPitch].advance;
            if (mCurrentPosition.x < mLeftMargin) {
                mCurrentPosition.x = mLeftMargin;
                flushLineBuffer();
            }
        }
        break;
    case 'u':
        if (const auto column = DecimalField(mCommand, 1, 3);
            column && *column >= 1 && *column <= kPrintPitches[mCurrentPitch].tabLimit) {
            const double tab = mLeftMargin + currentCharacterWidth() * (*column - 1);
            const bool known = std::find(mHTabs.begin(), mHTabs.end(), tab) != mHTabs.end();
            if (!known && mHTabs.size() < kMaxTabs)
                mHTabs.insert(std::upper_bound(mHTabs.begin(), mHTabs.end(), tab), tab);
        }
        break;
    case 'F':
        if (const auto dots = DecimalField(mCommand, 1, 4)) {
            const double target = mLeftMargin + *dots * kDotsAcrossPerInch / dotsPerInch();
            if (mCurrentPosition.x < target && target < mRightMargin) {
                mCurrentPosition.x = target;
                flushLineBuffer();
            }
        }
        break;
    case 'H':
        if (const auto length = DecimalField(mCommand, 1, 4); length && *length >= 1)
            mPageLength = *length;
        break;
    case 'R': {
        const auto count = DecimalField(mCommand, 1, 3);
        const uint8_t character = uint8_t(mCommand[4]);
        if (count && *count >= 1 && IsCustomCode(character))
            for (int n = 0; n < *count; ++n)
                receiveByte(character);
        break;
    }
    case 'G':
    case 'S':
        if (const auto bytes = DecimalField(mCommand, 1, 4); bytes && *bytes >= 1)
            startGraphics(*bytes);
        break;
    case 'g':
        if (const auto blocks = DecimalField(mCommand, 1, 3); blocks && *blocks >= 1)
            startGraphics(*blocks * 8);
        break;
    case 'V':
        if (DecimalField(mCommand, 1, 4))
            startGraphics(1);
        break;
    default: // ESC a: the print direction is the printer's own business here
        break;
    }
}

// ESC D turns on, ESC Z turns off, the soft switches whose bits are set.
void QNBImageWriterIIPrinterView::setSoftSwitches(bool on, uint8_t bankA, uint8_t bankB)
{
    if (bankA & 0x07)
        mLanguageChars = on ? mLanguageChars | (bankA & 0x07) : mLanguageChars & ~(bankA & 0x07);
    if (bankA & 0x10)
        mSoftwareSelectEnabled = !on;
    if (bankA & 0x20)
        mAutoLFOnLineFull = on;
    if (bankA & 0x40)
        mOnlyCRCausesPrinting = !on;
    if (bankA & 0x80)
        mAutoLFAfterCR = on;
    if (bankB & 0x01)
        mSlashedZeros = on;
    if (bankB & 0x04)
        mAutoSkipPerforation = !on;
    if (bankB & 0x20)
        mIgnore8thBit = on;
}

// Graphics bytes use all eight bits whatever the soft switch says.
void QNBImageWriterIIPrinterView::startGraphics(int byteCount)
{
    mIgnore8thBitBeforeGraphicsCommand = mIgnore8thBit;
    mIgnore8thBit = false;
    mCommandState = kGraphicsBytes;
    mNumExpectedParamBytes = byteCount;
}

void QNBImageWriterIIPrinterView::processGraphicsByte(uint8_t byte)
{
    mCommand.push_back(char(byte));
    if (--mNumExpectedParamBytes > 0)
        return;
    if (mCommand[0] == 'V') {
        const int columns = DecimalField(mCommand, 1, 4).value_or(0);
        const std::vector<uint8_t> repeated(static_cast<size_t>(columns), uint8_t(mCommand[5]));
        processGraphicsData(repeated.data(), repeated.size(), true);
    } else {
        // After the letter and its count: four digits for ESC G and ESC S, three for ESC g.
        const size_t first = mCommand[0] == 'g' ? 4 : 5;
        processGraphicsData(reinterpret_cast<const uint8_t*>(mCommand.data()) + first, mCommand.size() - first,
                            true);
    }
    mIgnore8thBit = mIgnore8thBitBeforeGraphicsCommand;
    mCommandState = kCharacters;
}

// ESC I: definitions of a code, a width byte and its columns each, until Ctrl-D. The
// command buffer holds "I" and the definition being read.
void QNBImageWriterIIPrinterView::processCustomCharacterByte(uint8_t byte)
{
    const size_t read = mCommand.size() - 1;
    if (read == 0) {
        const bool allowed = mMaxCustomCharacterWidth == 16 ? byte >= 32 && byte <= 126 : IsCustomCode(byte);
        if (byte == kCtrlD || !allowed) {
            endDefinitionMode();
            return;
        }
    } else if (read == 1) {
        const int width = byte & 0x1F;
        if (width == 0 || width > mMaxCustomCharacterWidth) {
            endDefinitionMode();
            return;
        }
    }
    mCommand.push_back(char(byte));
    if (read < 2)
        return;
    const uint8_t widthByte = uint8_t(mCommand[2]);
    const size_t width = widthByte & 0x1F;
    if (mCommand.size() - 3 < width)
        return;
    CustomCharacter character;
    character.top8Wires = !(widthByte & 0x20);
    character.width = int(width);
    std::copy(mCommand.begin() + 3, mCommand.end(), character.columns.begin());
    mCustomCharSet[uint8_t(mCommand[1])] = character;
    mCommand.resize(1);
}

void QNBImageWriterIIPrinterView::endDefinitionMode()
{
    mCommandState = kCharacters;
    mIgnore8thBit = mIgnore8thBitBeforeGraphicsCommand;
}

// ESC ( and ESC ): three-character column numbers separated by commas, ended by a point.
// Any mistake abandons the list, leaving the tabs as they were.
void QNBImageWriterIIPrinterView::processHTabDefineByte(uint8_t byte)
{
    const size_t read = mCommand.size() - 1;
    if (byte == '.') {
        if (read % 4 == 3 || read == 0) {
            if (mCommand[0] == '(') {
                mHTabs = mHTabsTemp;
            } else {
                std::erase_if(mHTabs, [this](double tab) {
                    return std::find(mHTabsTemp.begin(), mHTabsTemp.end(), tab) != mHTabsTemp.end();
                });
            }
        }
        mCommandState = kCharacters;
        return;
    }
    const size_t position = read % 4;
    const bool fits = position == 3 ? byte == ',' : position == 2 || byte == ' ' || (byte >= '0' && byte <= '9');
    if (!fits) {
        mCommandState = kCharacters;
        return;
    }
    mCommand.push_back(char(byte));
    if (position != 2)
        return;
    const auto column = DecimalField(mCommand, mCommand.size() - 3, 3);
    const double tab = column ? mLeftMargin + currentCharacterWidth() * (*column - 1) : 0;
    if (!column || *column < 1 || *column > kPrintPitches[mCurrentPitch].tabLimit || mHTabsTemp.size() >= kMaxTabs ||
        (!mHTabsTemp.empty() && tab <= mHTabsTemp.back())) {
        mCommandState = kCharacters;
        return;
    }
    mHTabsTemp.push_back(tab);
}

// Characters

void QNBImageWriterIIPrinterView::processPrintableCharacter(uint8_t code)
{
    if (mCustomCharacterUsage == 1) {
        processPrintableRAMCharacter(code < 127 ? uint8_t(code | 0x80) : code);
        return;
    }
    if (mCustomCharacterUsage == 2) {
        processPrintableRAMCharacter(code);
        return;
    }
    if (mMouseTextLowASCII && code >= 0x40 && code <= 0x5F)
        code |= 0x80;
    if (code >= kFirstMouseText && code <= kLastMouseText)
        processMouseCharacter(code);
    else if (code <= 126)
        processPrintableROMCharacter(code);
}

void QNBImageWriterIIPrinterView::processPrintableROMCharacter(uint8_t code)
{
    char32_t character = BuiltInCharacter(code, mLanguageChars);
    const double width = currentCharacterWidth();
    wrapIfBeyondRightMargin(width);
    if (character == U'0' && mSlashedZeros)
        character = kSlashedZero;
    QNBTextStyle style = mCurrentFont;
    style.underline = mUnderline;
    style.color = kRibbonColors[mCurrentRibbonColor];
    mLineBuffer.Append(character, style);
    mCurrentPosition.x += width;
}

void QNBImageWriterIIPrinterView::processMouseCharacter(uint8_t code)
{
    wrapIfBeyondRightMargin(currentCharacterWidth());
    processGraphicsData(kMouseText[code - kFirstMouseText], 8, true);
}

void QNBImageWriterIIPrinterView::processPrintableRAMCharacter(uint8_t code)
{
    if (!IsCustomCode(code) || !mCustomCharSet[code])
        return;
    const CustomCharacter& character = *mCustomCharSet[code];
    wrapIfBeyondRightMargin(character.width * kDotsAcrossPerInch / dotsPerInch());
    processGraphicsData(character.columns.data(), size_t(character.width), character.top8Wires);
    mCurrentPosition.x += mProportionalCharSpacing * kDotsAcrossPerInch / dotsPerInch();
    mCurrentLineBufPosition = mCurrentPosition;
}

void QNBImageWriterIIPrinterView::processGraphicsData(const uint8_t* columns, size_t count, bool top8Wires)
{
    flushLineBuffer();
    const double density = mDoubleWidth ? dotsPerInch() / 2 : dotsPerInch();
    const double room = std::trunc(density * (mRightMargin - mCurrentPosition.x) / kDotsAcrossPerInch);
    const size_t shown = room <= 0 ? 0 : std::min(count, size_t(room));
    auto bitmap = QNBMutableBitmap::mutableBitmapWithSize(double(shown), 8);
    if (!bitmap)
        return;
    const bool doubleDots = mCurrentPitch >= kFirstDoubleDotPitch;
    for (size_t column = 0; column < shown; ++column)
        for (int wire = 0; wire < 8; ++wire)
            if (columns[column] & (1 << wire)) {
                bitmap->setPixel(true, int(column), wire);
                if (doubleDots && column + 1 < shown)
                    bitmap->setPixel(true, int(column + 1), wire);
            }
    const double width = double(shown) * kDotsAcrossPerInch / density;
    const PaperRect bounds{mCurrentPosition.x + kPrintableLeft,
                           mCurrentPosition.y + (top8Wires ? 0 : kLowerWiresOffset), width, kGraphicsHeight};
    const AIIRGBValue color = kRibbonColors[mCurrentRibbonColor];
    if (mBoldface) {
        PaperRect struckAgain = bounds;
        struckAgain.x += kBoldOffset;
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(*bitmap, bounds, color));
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap), struckAgain, color));
    } else {
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap), bounds, color));
    }
    mCurrentPosition.x += width;
    mCurrentLineBufPosition = mCurrentPosition;
}

// Hex mode: every byte as two hex digits and two blanks.
void QNBImageWriterIIPrinterView::processHex(uint8_t byte)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02X  ", byte);
    for (const char* c = digits; *c; ++c)
        processPrintableROMCharacter(uint8_t(*c));
}
