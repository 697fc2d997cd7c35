#include "app/printers/QNBEpsonFX80PrinterView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint8_t kEpsonESC = 27;
constexpr uint8_t kEpsonDC1 = 17;

// Codes 0-31 and 127 that stay control codes while ESC I prints the others.
constexpr uint8_t kAlwaysControl[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 24, 27};

bool IsAlwaysControl(uint8_t code)
{
    return std::find(std::begin(kAlwaysControl), std::end(kAlwaysControl), code) != std::end(kAlwaysControl);
}

// ESC commands that take a fixed number of parameter bytes.
struct ParameterCommand {
    uint8_t letter;
    size_t parameters;
};
constexpr ParameterCommand kParameterCommands[] = {
    {'!', 1}, {'-', 1}, {'/', 1}, {'3', 1}, {'A', 1}, {'C', 1}, {'I', 1}, {'J', 1}, {'N', 1},
    {'Q', 1}, {'R', 1}, {'S', 1}, {'U', 1}, {'W', 1}, {'b', 1}, {'i', 1}, {'j', 1}, {'l', 1},
    {'p', 1}, {'s', 1}, {'%', 2}, {'?', 2}, {'K', 2}, {'L', 2}, {'Y', 2}, {'Z', 2}, {'&', 3},
    {'*', 3}, {':', 3}, {'^', 3},
};

// On/off commands whose parameter may also be given as the digit "0" or with bit 7 set.
constexpr char kSwitchCommands[] = "-ISUWips";

size_t ParametersOf(uint8_t letter)
{
    for (const ParameterCommand& command : kParameterCommands)
        if (command.letter == letter)
            return command.parameters;
    return 0;
}

// The eight vertical tab channels and the horizontal stops hold at most this many.
constexpr size_t kMaxHTabs = 32;
constexpr size_t kMaxVTabsSet = 16;
constexpr size_t kPowerOnVTabs = 32;

} // namespace

std::unique_ptr<QNBMatrixPrinterView> QNBEpsonFX80PrinterView::Make(int, QNBMatrixPrinter* printer,
                                                                  const QNBDeviceOptions& options)
{
    return std::make_unique<QNBEpsonFX80PrinterView>(printer, options);
}

QNBEpsonFX80PrinterView::QNBEpsonFX80PrinterView(QNBMatrixPrinter* printer, const QNBDeviceOptions& options)
    : QNBMatrixPrinterView(printer)
{
    Guard lock(Lock());
    setDIPSwitchesFromConfigDict(options);
    mHexMode = PrinterBoolOption(options, "HexMode");
    mConfiguredPageLength = PageLengthFor(options) * kDotsDownPerInch;
    initPrinterSettings();
}

PaperPoint QNBEpsonFX80PrinterView::currentPosition()
{
    Guard lock(Lock());
    return mCurrentPosition;
}

// --- Intake -----------------------------------------------------------------------------

void QNBEpsonFX80PrinterView::interpretByteLocked(uint8_t byte)
{
    if (!mActiveState) {
        // Deselected by DC3, the printer listens for DC1 only.
        if (byte == kEpsonDC1 && !mBank2Switches[0])
            mActiveState = true;
        return;
    }
    if (mHexMode) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%02X  ", byte);
        for (int i = 0; i < 4; ++i)
            processPrintableROMCharacter(uint8_t(digits[i]));
        return;
    }
    if (!mEightBitAsIs) {
        if (!mEightBitOn)
            byte &= 0x7F;
        else if (!(byte == 0x27 && mPrintHighControlCodes))
            byte |= 0x80;
    }
    process1Byte(byte);
}

void QNBEpsonFX80PrinterView::process1Byte(uint8_t byte)
{
    switch (mCommandState) {
    case kNormal:
        processCharacterByte(byte);
        break;
    case kAfterEscape:
        processCommandByte(byte);
        break;
    case kParameters:
        processParameterByte(byte);
        break;
    case kCountedBlock:
        processExtendedParameterByte(byte);
        break;
    case kTabList:
        processTabListParameterByte(byte);
        break;
    }
}

void QNBEpsonFX80PrinterView::processCharacterByte(uint8_t byte)
{
    if (byte < 32 || byte == 127) {
        if (mPrintLowControlCodes && !IsAlwaysControl(byte))
            processPrintableCharacter(byte);
        else
            processControlCode(byte);
    } else if ((byte >= 128 && byte < 160) || byte == 255) {
        if (mPrintHighControlCodes)
            processPrintableCharacter(byte);
        else
            processControlCode(byte & 0x7F);
    } else {
        processPrintableCharacter(byte);
    }
}

void QNBEpsonFX80PrinterView::processControlCode(uint8_t code)
{
    switch (code) {
    case 8: // BS
        mCurrentPosition.x = std::max(double(mLeftMargin), mCurrentPosition.x - mCurrentCharWidth);
        flushLineBuffer();
        break;
    case 9: // HT
        horizontalTab();
        break;
    case 10: // LF
        mCurrentPosition.x = mLeftMargin;
        nextLine();
        flushLineBuffer();
        break;
    case 11: // VT
        verticalTab();
        break;
    case 12: // FF
        gotoNextPage();
        break;
    case 13: // CR
        mCurrentPosition.x = mLeftMargin;
        if (mBank2Switches[3])
            nextLine();
        flushLineBuffer();
        break;
    case 14: // SO
        setExpandedFor1Line(true);
        break;
    case 15: // SI
        setCompressed(true);
        break;
    case 17: // DC1
        if (!mBank2Switches[0])
            mActiveState = true;
        break;
    case 18: // DC2
        setCompressed(false);
        break;
    case 19: // DC3
        if (!mBank2Switches[0])
            mActiveState = false;
        break;
    case 20: // DC4
        setExpandedFor1Line(false);
        break;
    case 24: // CAN
        mCurrentPosition.x = mLeftMargin;
        flushLineBufferAndCancelText(true, false);
        break;
    case kEpsonESC:
        mCommandState = kAfterEscape;
        mCommand.clear();
        break;
    case 127: // DEL
        if (!mLineBuffer.empty()) {
            mLineBuffer.RemoveLast();
            mCurrentPosition.x -= mCurrentCharWidth;
        }
        break;
    default:
        break;
    }
}

void QNBEpsonFX80PrinterView::processCommandByte(uint8_t byte)
{
    const uint8_t letter = byte & 0x7F;
    mCommand.push_back(letter);
    mCommandState = kNormal;
    if (const size_t parameters = ParametersOf(letter)) {
        mCommandState = kParameters;
        mNumExpectedParamBytes = parameters;
        return;
    }
    switch (letter) {
    case 15:
        setCompressed(true);
        break;
    case 18:
        setCompressed(false);
        break;
    case '#':
        mEightBitAsIs = true;
        break;
    case '0':
        mCurrentLineHeight = 27;
        break;
    case '1':
        mCurrentLineHeight = 21;
        break;
    case '2':
        mCurrentLineHeight = 36;
        break;
    case '4':
    case '5':
        setItalic(letter == '4');
        break;
    case '6':
    case '7':
        mPrintHighControlCodes = letter == '6';
        break;
    case '=':
        mEightBitAsIs = false;
        mEightBitOn = false;
        break;
    case '>':
        mEightBitAsIs = false;
        mEightBitOn = true;
        break;
    case '@':
        initPrinterSettings();
        break;
    case 'E':
    case 'F':
        setEmphasized(letter == 'E');
        break;
    case 'G':
    case 'H':
        setDoubleStrike(letter == 'G');
        break;
    case 'M':
    case 'P':
        setElite(letter == 'M');
        break;
    case 'O':
        mSkipOverLength = 0;
        break;
    case 'T':
        setScriptMode(0);
        break;
    case 'B':
    case 'D':
        mCommandState = kTabList;
        mTabList.clear();
        break;
    default:
        break;
    }
}

void QNBEpsonFX80PrinterView::processParameterByte(uint8_t byte)
{
    mCommand.push_back(byte);
    if (--mNumExpectedParamBytes > 0)
        return;
    if (std::strchr(kSwitchCommands, mCommand[0])) {
        uint8_t& n = mCommand.back();
        if (n == '0' || n == 0x80 || n == 0xB0)
            n = 0;
    }
    mCommandState = kNormal;
    executeParameterCommand();
}

void QNBEpsonFX80PrinterView::expectCountedBlock(size_t bytes)
{
    // A block of no bytes ends before it starts.
    if (bytes == 0)
        return;
    mCommandState = kCountedBlock;
    mNumExpectedParamBytes = bytes;
}

void QNBEpsonFX80PrinterView::executeParameterCommand()
{
    const uint8_t letter = mCommand[0];
    const int n = mCommand[1];
    switch (letter) {
    case '!':
        flushLineBuffer();
        mElitePitch = n & 0x01;
        mCompressedPitch = n & 0x04;
        mEmphasized = n & 0x08;
        mDoubleStrike = n & 0x10;
        mExpandedPitch = n & 0x20;
        refreshCurrentCharWidth();
        createCurrentFont();
        break;
    case '-':
        mUnderline = n != 0;
        break;
    case '/':
        if (n <= 7)
            mCurrentVTabChannel = n;
        break;
    case '3':
        mCurrentLineHeight = n;
        break;
    case 'A':
        mCurrentLineHeight = std::min(n & 0x7F, 85) * 3;
        break;
    case 'C':
        if (n != 0)
            setPageLengthLines(n);
        else
            expectCountedBlock(1);
        break;
    case 'I':
        mPrintLowControlCodes = n != 0;
        break;
    case 'J':
        incrementVPos(n);
        break;
    case 'N':
        processSkipOverSetting(n);
        break;
    case 'Q':
        setRightMargin(n);
        break;
    case 'R':
        if (n <= 8)
            mCountryNo = n;
        break;
    case 'S':
        setScriptMode(n == 0 ? 2 : 1);
        break;
    case 'W':
        setExpanded(n != 0);
        break;
    case 'b':
        mCommandState = kTabList;
        mTabList.clear();
        break;
    case 'j':
        decrementVPos(n);
        break;
    case 'l':
        setLeftMargin(n);
        break;
    case 'p':
        // Proportional spacing needs the printer's own character widths, which a stretched
        // host font does not have: the text goes on in the current pitch.
        if (n != 0)
            reportUnsupported("PrinterNoProportionalWarning");
        break;
    case '%': {
        const int set = n & 0x7F;
        mRAMCharsActive = set != 0 && set != '0';
        break;
    }
    case '?': {
        const int mode = mCommand[2];
        if ((n == 'K' || n == 'L' || n == 'Y' || n == 'Z') && mode < 7)
            mAltGraphicCodes[uint8_t(n)] = mode;
        break;
    }
    case 'K':
    case 'L':
    case 'Y':
    case 'Z':
        expectCountedBlock(size_t(mCommand[1]) + 256 * size_t(mCommand[2]));
        break;
    case '&': {
        const int first = mCommand[2];
        const int last = mCommand[3];
        if (last >= first)
            expectCountedBlock(size_t(last - first + 1) * 12);
        break;
    }
    case '*':
        expectCountedBlock(size_t(mCommand[2]) + 256 * size_t(mCommand[3]));
        break;
    case ':':
        for (QNBEpsonFX80CharDef& character : mRAMChars)
            character.mROMChar = true;
        break;
    case '^':
        expectCountedBlock(2 * (size_t(mCommand[2]) + 256 * size_t(mCommand[3])));
        break;
    default: // ESC U, ESC i, ESC s: no effect on paper
        break;
    }
}

void QNBEpsonFX80PrinterView::processExtendedParameterByte(uint8_t byte)
{
    mCommand.push_back(byte);
    if (--mNumExpectedParamBytes > 0)
        return;
    mCommandState = kNormal;
    executeCountedBlock();
}

void QNBEpsonFX80PrinterView::executeCountedBlock()
{
    const std::span<const uint8_t> command(mCommand);
    switch (command[0]) {
    case '&':
        defineRAMCharacters(command.subspan(4), command[2], command[3]);
        break;
    case '*':
        processBitImage(command[1], command.subspan(4));
        break;
    case 'K':
    case 'L':
    case 'Y':
    case 'Z':
        processBitImage(mAltGraphicCodes[command[0]], command.subspan(3));
        break;
    case 'C':
        setPageLengthInches(command[2]);
        break;
    case '^':
        process9PinGraphics(command[1], command.subspan(4));
        break;
    default:
        break;
    }
}

void QNBEpsonFX80PrinterView::processTabListParameterByte(uint8_t byte)
{
    // A list ends with the first byte that is no next stop: 0, or a stop before the last.
    const bool validStop = mTabList.empty() ? byte != 0 : byte >= mTabList.back();
    if (validStop) {
        mTabList.push_back(byte);
        return;
    }
    mCommandState = kNormal;
    setTabStops(mTabList);
}

void QNBEpsonFX80PrinterView::setTabStops(const std::vector<uint8_t>& stops)
{
    const uint8_t letter = mCommand[0];
    if (letter == 'D') {
        mHTabs.clear();
        for (size_t i = 0; i < stops.size() && i < kMaxHTabs; ++i)
            mHTabs.push_back(stops[i] * mCurrentCharWidth);
        return;
    }
    const int channel = letter == 'B' ? 0 : mCommand[1];
    if (channel > 7)
        return;
    std::vector<int>& channelStops = mVTabs[size_t(channel)];
    channelStops.clear();
    for (size_t i = 0; i < stops.size() && i < kMaxVTabsSet; ++i)
        channelStops.push_back(int(stops[i] * mCurrentLineHeight));
    if (letter == 'B')
        mCurrentVTabChannel = 0;
}

// --- Settings ---------------------------------------------------------------------------

void QNBEpsonFX80PrinterView::setDIPSwitchesFromConfigDict(const QNBDeviceOptions& options)
{
    const int bank1 = PrinterIntOption(options, "Switches1");
    const int bank2 = PrinterIntOption(options, "Switches2");
    for (size_t i = 0; i < mBank1Switches.size(); ++i)
        mBank1Switches[i] = bank1 & (1 << i);
    for (size_t i = 0; i < mBank2Switches.size(); ++i)
        mBank2Switches[i] = bank2 & (1 << i);
}

void QNBEpsonFX80PrinterView::adjustConfigLocked(QNBDeviceOptions& options)
{
    int bank1 = 0, bank2 = 0;
    for (size_t i = 0; i < mBank1Switches.size(); ++i)
        bank1 |= mBank1Switches[i] << i;
    for (size_t i = 0; i < mBank2Switches.size(); ++i)
        bank2 |= mBank2Switches[i] << i;
    options["Switches1"] = bank1;
    options["Switches2"] = bank2;
}

int QNBEpsonFX80PrinterView::nationalSetFromSwitches() const
{
    // Switches 1-6 to 1-8 off count 4, 2 and 1: all on is the USA.
    return !mBank1Switches[5] * 4 + !mBank1Switches[6] * 2 + !mBank1Switches[7];
}

void QNBEpsonFX80PrinterView::initPrinterSettings()
{
    mCommandState = kNormal;
    mNumExpectedParamBytes = 0;
    mCommand.clear();
    mPrintLowControlCodes = false;
    mPrintHighControlCodes = false;
    mCurrentCharWidth = 24;
    mCurrentLineHeight = 36;
    mLeftMargin = 0;
    mRightMargin = 1920;
    mCompressedPitchRightMargin = 1848;
    mCurrentPosition.x = mLeftMargin;
    mLineBuffer.Clear();
    mCurrentLineBufPosition = mCurrentPosition;
    mTopOfPageAnchorPoint = mCurrentPosition.y;
    mEmphasized = mBank1Switches[4];
    mDoubleStrike = mItalic = mUnderline = false;
    mCountryNo = nationalSetFromSwitches();
    mEightBitAsIs = true;
    mEightBitOn = false;
    mElitePitch = false;
    mCompressedPitch = mBank1Switches[0];
    mExpandedPitch = mExpandedPitchFor1Line = mSuperscript = mSubscript = false;
    // The width follows the pitch the switches chose, so that text, margins and tabs agree.
    refreshCurrentCharWidth();
    mHTabs.clear();
    for (int column = 8; column * mCurrentCharWidth < rightLimit() && mHTabs.size() < kMaxHTabs; column += 8)
        mHTabs.push_back(column * mCurrentCharWidth);
    // The paper's pages are the forms: the printer takes the top of form where the paper
    // stands and the length the user fanfolds, so that skipping the perforation skips the
    // paper's.
    mPageLength = mConfiguredPageLength;
    mSkipOverLength = mBank2Switches[2] ? kDotsDownPerInch : 0;
    for (std::vector<int>& channel : mVTabs) {
        channel.clear();
        for (size_t stop = 1; stop <= kPowerOnVTabs; ++stop)
            channel.push_back(int(2 * stop * mCurrentLineHeight));
    }
    mCurrentVTabChannel = 0;
    mAltGraphicCodes = {{'K', 0}, {'L', 1}, {'Y', 2}, {'Z', 3}};
    createCurrentFont();
    mRAMCharsActive = false;
    mRAMChars.fill(QNBEpsonFX80CharDef());
}

void QNBEpsonFX80PrinterView::setEmphasized(bool on)
{
    if (on == mEmphasized)
        return;
    mEmphasized = on;
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setItalic(bool on)
{
    if (on == mItalic)
        return;
    mItalic = on;
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setDoubleStrike(bool on)
{
    if (on == mDoubleStrike)
        return;
    // The text so far keeps the strikes it was printed with.
    flushLineBufferAndCancelText(false, true);
    mDoubleStrike = on;
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setCompressed(bool on)
{
    if (on == mCompressedPitch)
        return;
    flushLineBuffer();
    mCompressedPitch = on;
    refreshCurrentCharWidth();
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setElite(bool on)
{
    if (on == mElitePitch)
        return;
    flushLineBuffer();
    mElitePitch = on;
    refreshCurrentCharWidth();
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setExpandedFor1Line(bool on)
{
    if (on == mExpandedPitchFor1Line)
        return;
    flushLineBuffer();
    mExpandedPitchFor1Line = on;
    refreshCurrentCharWidth();
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setExpanded(bool on)
{
    if (on == mExpandedPitch && (on || !mExpandedPitchFor1Line))
        return;
    flushLineBuffer();
    mExpandedPitch = on;
    // ESC W 0 also ends the expanded line that SO began.
    if (!on)
        mExpandedPitchFor1Line = false;
    refreshCurrentCharWidth();
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setScriptMode(int mode)
{
    const int current = mSubscript ? 1 : mSuperscript ? 2 : 0;
    if (mode == current)
        return;
    flushLineBuffer();
    mSubscript = mode == 1;
    mSuperscript = mode == 2;
    createCurrentFont();
}

void QNBEpsonFX80PrinterView::setLeftMargin(int columns)
{
    // The margins keep room between them: 48 units in pica, 60 in elite, 56 in compressed.
    const int limit = mElitePitch ? mRightMargin - 60
                      : mCompressedPitch ? mCompressedPitchRightMargin - 56
                                         : mRightMargin - 48;
    const int margin = columns * mCurrentCharWidth;
    if (margin > limit)
        return;
    mLeftMargin = margin;
    mCurrentPosition.x = margin;
    flushLineBufferAndCancelText(true, false);
}

void QNBEpsonFX80PrinterView::setRightMargin(int columns)
{
    // The last column of each pitch's 8-inch line: 96 elite, 137 compressed, 80 pica.
    const int maxColumn = mElitePitch ? 96 : mCompressedPitch ? 137 : 80;
    const int gap = mElitePitch ? 60 : mCompressedPitch ? 56 : 48;
    const int margin = columns * mCurrentCharWidth;
    if (columns > maxColumn || margin < mLeftMargin + gap)
        return;
    mRightMargin = mCompressedPitchRightMargin = margin;
    mCurrentPosition.x = mLeftMargin;
    flushLineBufferAndCancelText(true, false);
}

void QNBEpsonFX80PrinterView::setHexModeLocked(bool hexMode)
{
    if (hexMode == mHexMode)
        return;
    mHexMode = hexMode;
    tearOffPaperLocked();
    initPrinterSettings();
}

void QNBEpsonFX80PrinterView::resetPrinterLocked()
{
    tearOffPaperLocked();
    initPrinterSettings();
}

void QNBEpsonFX80PrinterView::tearOffPaperLocked()
{
    // The new paper starts at the head, and its first form with it.
    mCurrentPosition = {};
    mTopOfPageAnchorPoint = 0;
    mMaxYValue = 0;
    mLineBuffer.Clear();
    mCurrentLineBufPosition = mCurrentPosition;
    QNBMatrixPrinterView::tearOffPaperLocked();
}

bool QNBEpsonFX80PrinterView::containsOutputLocked()
{
    return !mLineBuffer.empty() || QNBMatrixPrinterView::containsOutputLocked();
}

// --- Paper motion -----------------------------------------------------------------------

void QNBEpsonFX80PrinterView::incrementVPos(double dots)
{
    mCurrentPosition.y += dots;
    // The skip counts from the top of form, as the form feed does: the printer knows where
    // its forms begin only from where the paper stood at power-on, ESC @ or ESC C.
    if (mSkipOverLength > 0 && mPageLength > 0 &&
        mSkipOverLength + PaperGeometry::LineInForm(mCurrentPosition.y, mTopOfPageAnchorPoint, mPageLength) >=
            mPageLength)
        gotoNextPage();
    flushLineBuffer();
    mMaxYValue = std::max(mMaxYValue, mCurrentPosition.y);
}

void QNBEpsonFX80PrinterView::decrementVPos(double dots)
{
    if (mCurrentPosition.y - dots < 0)
        return;
    mCurrentPosition.y -= dots;
    flushLineBuffer();
}

void QNBEpsonFX80PrinterView::gotoNextPage()
{
    const double anchor = mTopOfPageAnchorPoint;
    if (mCurrentPosition.y >= anchor)
        mCurrentPosition.y = anchor + mPageLength * (std::trunc((mCurrentPosition.y - anchor) / mPageLength) + 1);
    else
        mCurrentPosition.y = anchor;
    flushLineBuffer();
    mMaxYValue = std::max(mMaxYValue, mCurrentPosition.y);
}

void QNBEpsonFX80PrinterView::applyConfigLocked(const QNBDeviceOptions& options)
{
    const std::array<bool, 8> bank1 = mBank1Switches;
    const std::array<bool, 4> bank2 = mBank2Switches;
    setDIPSwitchesFromConfigDict(options);
    // A switch the user moved, or paper of another length, takes effect at once, as at
    // power-on; what the user left alone stays as the program set it (a form of ESC C).
    if (mBank1Switches[0] != bank1[0])
        setCompressed(mBank1Switches[0]);
    if (mBank1Switches[4] != bank1[4])
        setEmphasized(mBank1Switches[4]);
    if (!std::equal(bank1.begin() + 5, bank1.end(), mBank1Switches.begin() + 5))
        mCountryNo = nationalSetFromSwitches();
    if (mBank2Switches[2] != bank2[2])
        mSkipOverLength = mBank2Switches[2] ? kDotsDownPerInch : 0;
    if (const int inches = PageLengthFor(options); inches * kDotsDownPerInch != mConfiguredPageLength)
        pageLengthChangedLocked(inches);
}

void QNBEpsonFX80PrinterView::pageLengthChangedLocked(int inches)
{
    // Other paper in the tractor: the form takes its length, whatever a program set.
    mConfiguredPageLength = inches * kDotsDownPerInch;
    mPageLength = mConfiguredPageLength;
}

void QNBEpsonFX80PrinterView::setPageLengthLines(int lines)
{
    const int length = int(lines * mCurrentLineHeight);
    // A form of no length (a line spacing of 0) would stop every form feed and tab.
    if (lines >= 128 || length <= 0)
        return;
    mPageLength = length;
    mTopOfPageAnchorPoint = mCurrentPosition.y;
    mSkipOverLength = 0;
}

void QNBEpsonFX80PrinterView::setPageLengthInches(int inches)
{
    if (inches > 22 || inches <= 0)
        return;
    mPageLength = inches * kDotsDownPerInch;
    mTopOfPageAnchorPoint = mCurrentPosition.y;
    mSkipOverLength = 0;
}

void QNBEpsonFX80PrinterView::processSkipOverSetting(int lines)
{
    const int skip = int(lines * mCurrentLineHeight);
    if (lines < 128 && skip < mPageLength)
        mSkipOverLength = skip;
}

void QNBEpsonFX80PrinterView::horizontalTab()
{
    if (mHTabs.empty())
        return;
    const auto stop = std::find_if(mHTabs.begin(), mHTabs.end(),
                                   [this](int tab) { return mLeftMargin + tab > mCurrentPosition.x; });
    if (stop != mHTabs.end())
        mCurrentPosition.x = mLeftMargin + *stop;
    if (stop == mHTabs.end() || mCurrentPosition.x >= rightLimit()) {
        mCurrentPosition.x = mLeftMargin;
        nextLine();
    }
    flushLineBuffer();
}

void QNBEpsonFX80PrinterView::verticalTab()
{
    const std::vector<int>& stops = mVTabs[size_t(mCurrentVTabChannel)];
    if (stops.empty())
        return;
    const int position = int(PaperGeometry::LineInForm(mCurrentPosition.y, mTopOfPageAnchorPoint, mPageLength));
    const auto stop = std::find_if(stops.begin(), stops.end(), [position](int tab) { return tab > position; });
    if (stop != stops.end() && *stop < mPageLength)
        incrementVPos(*stop - position);
}
