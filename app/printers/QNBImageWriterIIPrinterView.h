#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/printers/QNBAttributedText.h"
#include "app/printers/QNBMatrixPrinterView.h"

// The Apple ImageWriter II: its command language (ImageWriter II Technical Reference
// Manual, Apple 1985) on fanfold paper measured in 1/160 inch across and 1/144 inch down,
// from the top left of the printable area, which begins 24 dots right of the paper's
// edge. Text goes into a line buffer that becomes a character run when the print position
// moves; dot graphics, MouseText and custom characters become graphics runs, all in the
// ribbon's seven colours.
//
// Options: "IWII_Switches1" (bit n: DIP switch 1-(n+1)), "IWII_Switches2" (bits 0-3:
// switches 2-1 to 2-4, kept but without effect), "IWII_HexMode" and "PageLength" (the
// form length in inches, which the paper's pages share).
class QNBImageWriterIIPrinterView : public QNBMatrixPrinterView {
public:
    static std::unique_ptr<QNBMatrixPrinterView> Make(int printerType, QNBMatrixPrinter* printer,
                                                      const QNBDeviceOptions& options);
    // The form length in inches: "PageLength" when it is above 0; otherwise switch 1-4's,
    // 12 inches when on, 11 when off, as the printer itself knows only those two.
    static int FormLengthInches(const QNBDeviceOptions& options);

    QNBImageWriterIIPrinterView(QNBMatrixPrinter* printer, const QNBDeviceOptions& options);

    int PageLengthFor(const QNBDeviceOptions& options) const override { return FormLengthInches(options); }
    // Where the next character prints, in dots from the top left of the printable area.
    PaperPoint printPosition();

protected:
    DotDensity Density() const override { return {160, 144}; }
    double LineMargin() const override { return 24; }
    bool SupportsAutoLF() const override { return true; }
    bool SupportsHexMode() const override { return true; }

    void interpretByteLocked(uint8_t byte) override;
    double lowestPrintLineLocked() override { return mMaxYValue; }
    std::optional<double> printHeadLineLocked() override { return mCurrentPosition.y; }
    void appendPendingItemsLocked(std::vector<std::unique_ptr<const QNBPrintedItem>>& items) override;
    // Text still in the line buffer counts: switching hex mode would tear it off.
    bool containsOutputLocked() override;
    bool getAutoLFLocked() override { return mBank1Switches[7]; }
    void setAutoLFLocked(bool autoLF) override;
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
    // A character defined by ESC I: up to 16 columns of 8 dots, bit 0 the top dot.
    struct CustomCharacter {
        bool top8Wires = true; // false: one dot lower, a descender
        int width = 0;
        std::array<uint8_t, 16> columns{};
    };

    // Each byte, from the card or repeated by ESC R.
    void receiveByte(uint8_t byte);
    void process1Byte(uint8_t byte);
    void processCharacterByte(uint8_t byte);
    void processControlByte(uint8_t byte);
    void processCommandByte(uint8_t byte);
    void processParameterByte(uint8_t byte);
    void processParameterCommand();
    void processCustomCharacterByte(uint8_t byte);
    void processHTabDefineByte(uint8_t byte);
    void processGraphicsByte(uint8_t byte);
    void processHex(uint8_t byte);

    void processPrintableCharacter(uint8_t code);
    void processPrintableROMCharacter(uint8_t code);
    void processMouseCharacter(uint8_t code);
    void processPrintableRAMCharacter(uint8_t code);
    // Column bytes as dots at the pitch's density, dropped beyond the right margin.
    void processGraphicsData(const uint8_t* columns, size_t count, bool top8Wires);

    void initPrinterSettings();
    void switchesFromOptions(const QNBDeviceOptions& options);
    int pitchFromSwitches() const;
    void setPitch(int pitch);
    void setSoftSwitches(bool on, uint8_t bankA, uint8_t bankB);
    void startGraphics(int byteCount);
    void endDefinitionMode();
    void createCurrentFont();
    double currentCharacterWidth() const;
    double dotsPerInch() const;
    // Back to the left margin on a line too full for `width` more dots.
    void wrapIfBeyondRightMargin(double width);
    void gotoNextLine();
    void incrementVPos(double dy);
    void gotoNextPage();
    void flushLineBuffer() { flushLineBufferAndCancelText(false); }
    void flushLineBufferAndCancelText(bool cancel);
    std::unique_ptr<const QNBPrintedItem> lineBufferRun() const;

    PaperPoint mCurrentPosition;
    PaperPoint mCurrentLineBufPosition;
    double mMaxYValue = 0;
    double mTopOfPageAnchorPoint = 0;
    int mCommandState = 0;
    std::string mCommand;
    int mNumExpectedParamBytes = 0;
    bool mPreviousCharWasCR = false;
    std::vector<double> mHTabsTemp;
    QNBTextStyle mCurrentFont;
    double mCurrentFontScalingX = 1;
    double mCurrentFontScalingY = 1;
    bool mIgnore8thBitBeforeGraphicsCommand = true;
    QNBAttributedText mLineBuffer;
    int mCurrentPitch = 2;
    int mProportionalCharSpacing = 0;
    bool mSlashedZeros = false;
    bool mMouseTextLowASCII = false;
    int mLanguageChars = 0;
    bool mUnderline = false;
    bool mBoldface = false;
    bool mDoubleWidth = false;
    bool mHalfHeight = false;
    bool mSubScript = false;
    bool mSuperScript = false;
    double mLeftMargin = 0;
    double mPageLength = 1584;
    // The form the settings give, in 1/144 inch: power-on goes back to it after ESC H.
    double mConfiguredPageLength = 1584;
    double mCurrentLineHeight = 24;
    bool mLineFeedForward = true;
    bool mCRInsertion = true;
    bool mAutoLFAfterCR = false;
    bool mAutoLFOnLineFull = false;
    bool mSoftwareSelectEnabled = false;
    bool mOnlyCRCausesPrinting = false;
    bool mAutoSkipPerforation = false;
    bool mIgnore8thBit = true;
    std::vector<double> mHTabs;
    int mCurrentRibbonColor = 0;
    int mCustomCharacterUsage = 0;
    int mMaxCustomCharacterWidth = 8;
    std::array<std::optional<CustomCharacter>, 256> mCustomCharSet;
    double mRightMargin = 1280.01;
    bool mHexMode = false;
    std::array<bool, 8> mBank1Switches{};
    std::array<bool, 4> mBank2Switches{};
};
