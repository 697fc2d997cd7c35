#pragma once

// A small dot-matrix emulation for the paper's tests, shaped like the Epson FX-80's
// geometry (240 by 216 dots per inch, 36-dot lines, text drawn 36 dots right of the print
// position): printable bytes go into a line buffer at 10 characters per inch, CR and LF
// print it, LF and FF feed the paper, byte 1 prints an 8 by 8 dot block as graphics and
// byte 2 the same block in a ribbon colour.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/printers/IPrinterDocument.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBMatrixPrinterView.h"
#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"

namespace quenby::test {

class TestEmulation : public QNBMatrixPrinterView {
public:
    static constexpr double kLine = 36;
    static constexpr double kLeft = 36;
    static constexpr double kCharWidth = 24;
    static constexpr AIIRGBValue kMagenta{255, 63, 208, 255};

    explicit TestEmulation(QNBMatrixPrinter* printer = nullptr) : QNBMatrixPrinterView(printer) {}

    static std::unique_ptr<QNBMatrixPrinterView> Make(int, QNBMatrixPrinter* printer, const QNBDeviceOptions&)
    {
        return std::make_unique<TestEmulation>(printer);
    }

    void Print(const std::string& text)
    {
        for (char c : text)
            processByteReceived(uint8_t(c));
    }
    std::vector<uint8_t> Received()
    {
        std::lock_guard lock(Lock());
        return mReceived;
    }
    int ApplyCount()
    {
        std::lock_guard lock(Lock());
        return mApplied;
    }
    void ReportUnsupported(const std::string& key) { reportUnsupported(key); }
    static QNBTextStyle Style() { return {}; }

protected:
    DotDensity Density() const override { return {240, 216}; }
    double LineMargin() const override { return kLine; }
    bool SupportsAutoLF() const override { return true; }
    bool SupportsHexMode() const override { return true; }

    void interpretByteLocked(uint8_t byte) override
    {
        mReceived.push_back(byte);
        switch (byte) {
        case 1:
        case 2:
            Graphics(byte == 1 ? AIIRGBValue() : kMagenta);
            break;
        case '\r':
            Flush();
            mX = 0;
            if (mAutoLF)
                doLinefeedLocked();
            break;
        case '\n':
            Flush();
            mX = 0;
            doLinefeedLocked();
            break;
        case '\f':
            Flush();
            doFormFeedLocked();
            break;
        default:
            if (byte >= 0x20) {
                mLineBuffer.Append(char32_t(byte), Style());
                mX += kCharWidth;
            }
        }
    }
    double lowestPrintLineLocked() override { return mLowest; }
    std::optional<double> printHeadLineLocked() override { return mY; }
    void appendPendingItemsLocked(std::vector<std::unique_ptr<const QNBPrintedItem>>& items) override
    {
        if (!mLineBuffer.empty())
            items.push_back(Run());
    }
    bool containsOutputLocked() override { return !mLineBuffer.empty() || QNBMatrixPrinterView::containsOutputLocked(); }
    bool getAutoLFLocked() override { return mAutoLF; }
    void setAutoLFLocked(bool autoLF) override { mAutoLF = autoLF; }
    bool getHexModeLocked() override { return mHexMode; }
    void setHexModeLocked(bool hexMode) override
    {
        if (hexMode == mHexMode)
            return;
        mHexMode = hexMode;
        resetPrinterLocked();
    }
    void doLinefeedLocked() override { MoveTo(mY + kLine); }
    void doFormFeedLocked() override
    {
        const double form = PageLength() * 216.0;
        MoveTo((std::floor(mY / form) + 1) * form);
    }
    void applyConfigLocked(const QNBDeviceOptions&) override { ++mApplied; }
    void adjustConfigLocked(QNBDeviceOptions& options) override { options["AutoLF"] = mAutoLF; }
    void tearOffPaperLocked() override
    {
        mX = mY = mLowest = 0;
        mLineBuffer.Clear();
        mLineStart = {};
        QNBMatrixPrinterView::tearOffPaperLocked();
    }

private:
    // Text at 10 characters per inch: Courier's 0.6 em of a 36-dot font stretched to 24 dots.
    std::unique_ptr<const QNBPrintedItem> Run() const
    {
        return QNBPrintedCharSequence::printedCharSequence(mLineBuffer, {mLineStart.x + kLeft, mLineStart.y + kLine},
                                                           kCharWidth / (0.6 * 36), 1);
    }
    void Flush()
    {
        if (!mLineBuffer.empty())
            addToPrintedItems(Run());
        mLineBuffer.Clear();
        mLineStart = {mX, mY};
    }
    void Graphics(AIIRGBValue color)
    {
        Flush();
        auto bitmap = QNBMutableBitmap::mutableBitmapWithSize(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                bitmap->setPixel(true, x, y);
        addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap),
                                                                        {mX + kLeft, mY, kCharWidth, 24}, color));
        mX += kCharWidth;
        mLineStart = {mX, mY};
    }
    void MoveTo(double y)
    {
        mY = y;
        mLowest = std::max(mLowest, mY);
        mLineStart = {mX, mY};
    }

    std::vector<uint8_t> mReceived;
    QNBAttributedText mLineBuffer;
    PaperPoint mLineStart;
    double mX = 0;
    double mY = 0;
    double mLowest = 0;
    bool mAutoLF = false;
    bool mHexMode = false;
    int mApplied = 0;
};

// Rectangles equal but for rounding.
inline ::testing::AssertionResult Near(const PaperRect& actual, const PaperRect& expected)
{
    const double tolerance = 1e-6;
    if (std::abs(actual.x - expected.x) < tolerance && std::abs(actual.y - expected.y) < tolerance &&
        std::abs(actual.width - expected.width) < tolerance && std::abs(actual.height - expected.height) < tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.width << ", "
                                         << actual.height << ")";
}

// The machine document as the printers see it: a window and the printer's connection.
class TestPrinterDocument : public IPrinterDocument {
public:
    QWidget* mainWindow() override { return window; }
    std::optional<PrinterConnection> FindSlotDeviceByImplementer(const IAIIPrinter* implementer) override
    {
        if (!printer || implementer != printer)
            return std::nullopt;
        return PrinterConnection{deviceType, options};
    }
    void SetSlotDeviceOptions(const IAIIPrinter* implementer, const QNBDeviceOptions& changed) override
    {
        if (implementer == printer)
            options = changed;
    }

    QWidget* window = nullptr;
    const IAIIPrinter* printer = nullptr;
    int deviceType = kDeviceTypeEpsonFX80;
    QNBDeviceOptions options;
};

} // namespace quenby::test
