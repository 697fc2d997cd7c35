#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "app/printers/QNBAttributedText.h"
#include "app/printers/QNBEpsonFX80CharDef.h"
#include "app/printers/QNBMatrixPrinterView.h"

// The Epson FX-80: its ESC command language, DIP switches, national character sets,
// margins, tabs and forms, user-defined characters and bit-image graphics, printed onto
// the paper. Horizontal positions are in 1/240 inch along the 8-inch print line, which
// lies 36 units in from the paper's left edge; vertical positions in 1/216 inch from the
// paper's top. Text is the printers' Courier stretched to the pitch; graphics and
// user-defined characters are dot bitmaps, 8 pins to 1/9 inch (24 units).
//
// The command set and the switch functions follow the command summary and the DIP-switch
// tables of Epson's FX Series user's manual.
//
// Options: "Switches1" (bit i: switch 1-(i+1)), "Switches2" (bits 0-3: switches 2-1 to
// 2-4), "HexMode"; a missing switch bank reads as all switches off. "PageLength" (inches)
// is the paper's page length, and the form's.
class QNBEpsonFX80PrinterView final : public QNBMatrixPrinterView {
public:
    // The maker of kEmulations.
    static std::unique_ptr<QNBMatrixPrinterView> Make(int printerType, QNBMatrixPrinter* printer,
                                                      const QNBDeviceOptions& options);

    QNBEpsonFX80PrinterView(QNBMatrixPrinter* printer, const QNBDeviceOptions& options);

    // The character a printable byte prints as (bit 7 ignored) in a national set 0-8.
    static char32_t printableCharFromByte(uint8_t byte, int nationalSet);

    // Where the print head stands: x along the print line, y from the paper's top.
    PaperPoint currentPosition();

protected:
    DotDensity Density() const override { return {240, kDotsDownPerInch}; }
    double LineMargin() const override { return kLineMargin; }
    bool SupportsAutoLF() const override { return true; }
    bool SupportsHexMode() const override { return true; }

    void interpretByteLocked(uint8_t byte) override;
    double lowestPrintLineLocked() override { return mMaxYValue; }
    std::optional<double> printHeadLineLocked() override { return mCurrentPosition.y; }
    void appendPendingItemsLocked(std::vector<std::unique_ptr<const QNBPrintedItem>>& items) override;
    bool containsOutputLocked() override;
    bool getAutoLFLocked() override { return mBank2Switches[3]; }
    void setAutoLFLocked(bool autoLF) override { mBank2Switches[3] = autoLF; }
    bool getHexModeLocked() override { return mHexMode; }
    void setHexModeLocked(bool hexMode) override;
    void resetPrinterLocked() override;
    void doLinefeedLocked() override { incrementVPos(mCurrentLineHeight); }
    void doFormFeedLocked() override { gotoNextPage(); }
    void applyConfigLocked(const QNBDeviceOptions& options) override;
    void pageLengthChangedLocked(int inches) override;
    void adjustConfigLocked(QNBDeviceOptions& options) override;
    void tearOffPaperLocked() override;

private:
    static constexpr double kLineMargin = 36;
    static constexpr int kDotsDownPerInch = 216;
    // The print line starts this far from the paper's left edge.
    static constexpr double kLeftPaperEdge = 36;
    // The carriage ends 8 inches from the left end of the print line: graphics stop there.
    static constexpr double kCarriageEnd = 1920;

    enum CommandState { kNormal, kAfterEscape, kParameters, kCountedBlock, kTabList };

    // Intake and interpreter states.
    void process1Byte(uint8_t byte);
    void processCharacterByte(uint8_t byte);
    void processControlCode(uint8_t code);
    void processCommandByte(uint8_t byte);
    void processParameterByte(uint8_t byte);
    void executeParameterCommand();
    void processExtendedParameterByte(uint8_t byte);
    void executeCountedBlock();
    void processTabListParameterByte(uint8_t byte);
    void setTabStops(const std::vector<uint8_t>& stops);
    void expectCountedBlock(size_t bytes);

    // Settings.
    void initPrinterSettings();
    void setDIPSwitchesFromConfigDict(const QNBDeviceOptions& options);
    int nationalSetFromSwitches() const;
    void setEmphasized(bool on);
    void setItalic(bool on);
    void setDoubleStrike(bool on);
    void setCompressed(bool on);
    void setElite(bool on);
    void setExpanded(bool on);
    void setExpandedFor1Line(bool on);
    // 0 off, 1 subscript, 2 superscript.
    void setScriptMode(int mode);
    void setLeftMargin(int columns);
    void setRightMargin(int columns);
    double rightLimit() const { return mCompressedPitch ? mCompressedPitchRightMargin : mRightMargin; }

    // Paper motion.
    void nextLine() { incrementVPos(mCurrentLineHeight); }
    void incrementVPos(double dots);
    void decrementVPos(double dots);
    void gotoNextPage();
    void setPageLengthLines(int lines);
    void setPageLengthInches(int inches);
    void processSkipOverSetting(int lines);
    void horizontalTab();
    void verticalTab();

    // Printing.
    void processPrintableCharacter(uint8_t byte);
    void processPrintableROMCharacter(uint8_t byte);
    void processPrintableRAMCharacter(uint8_t byte);
    void defineRAMCharacters(std::span<const uint8_t> definitions, int first, int last);
    void processBitImage(int mode, std::span<const uint8_t> columns);
    void process8BitGraphics(std::span<const uint8_t> columns, double density, bool allowConsecutiveDots,
                             bool emphasized, bool doubleStrike);
    void process9PinGraphics(int mode, std::span<const uint8_t> data);
    void createCurrentFont();
    void refreshCurrentCharWidth();
    std::unique_ptr<const QNBPrintedItem> lineBufferRun() const;
    void flushLineBufferAndCancelText(bool cancel, bool preserve1LineExpanded);
    void flushLineBuffer() { flushLineBufferAndCancelText(false, false); }

    bool mHexMode = false;
    CommandState mCommandState = kNormal;
    size_t mNumExpectedParamBytes = 0;
    // The letter after ESC, then its parameters and data.
    std::vector<uint8_t> mCommand;
    // The stops of a tab list being received.
    std::vector<uint8_t> mTabList;
    bool mPrintLowControlCodes = false;
    bool mPrintHighControlCodes = false;
    PaperPoint mCurrentPosition;
    double mMaxYValue = 0;
    QNBAttributedText mLineBuffer;
    PaperPoint mCurrentLineBufPosition;
    int mCurrentCharWidth = 24;
    double mCurrentLineHeight = 36;
    QNBTextStyle mCurrentFont;
    double mCurrentFontScalingX = 1;
    double mCurrentFontScalingY = 1;
    bool mActiveState = true;
    bool mEmphasized = false;
    bool mDoubleStrike = false;
    bool mItalic = false;
    bool mUnderline = false;
    int mCountryNo = 0;
    bool mEightBitAsIs = true;
    bool mEightBitOn = false;
    bool mElitePitch = false;
    bool mCompressedPitch = false;
    bool mExpandedPitch = false;
    bool mExpandedPitchFor1Line = false;
    bool mSuperscript = false;
    bool mSubscript = false;
    int mLeftMargin = 0;
    int mRightMargin = 1920;
    int mCompressedPitchRightMargin = 1848;
    // Relative to the left margin.
    std::vector<int> mHTabs;
    double mTopOfPageAnchorPoint = 0;
    int mPageLength = 2376;
    // The paper's page length, in 1/216 inch: power-on, ESC @ and a reset give the form
    // this length again after a program's ESC C.
    int mConfiguredPageLength = 2376;
    // 0: no skip over the perforation.
    int mSkipOverLength = 0;
    // Relative to the top of form.
    std::array<std::vector<int>, 8> mVTabs;
    int mCurrentVTabChannel = 0;
    // The mode each of ESC K, L, Y and Z prints in.
    std::map<uint8_t, int> mAltGraphicCodes;
    std::array<bool, 8> mBank1Switches{};
    std::array<bool, 4> mBank2Switches{};
    std::array<QNBEpsonFX80CharDef, 256> mRAMChars;
    bool mRAMCharsActive = false;
};
