#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printers/PaperGeometry.h"
#include "app/printers/QNBPaperSnapshot.h"
#include "app/printers/QNBPrintedItemList.h"
#include "app/printers/QNBPrinterOptions.h"

class QNBMatrixPrinter;

// The paper of a dot-matrix printer and the base of its emulations. The emulation
// interprets the bytes on the card's output thread and adds printed items; the main thread
// draws, tears off and writes PDF from snapshots. Every public operation takes the view's
// lock (recursive: an emulation may call them from its own code), and every protected
// hook named ...Locked runs with it held, so the interpreter's state, the line buffer and
// the items are only ever touched under it.
//
// An emulation states its dot densities and line margin, interprets bytes
// (interpretByteLocked), reports the lowest line it printed on (lowestPrintLineLocked), and
// overrides the optional hooks it supports; the base works out the paper's size from those.
class QNBMatrixPrinterView {
public:
    using Factory = std::unique_ptr<QNBMatrixPrinterView> (*)(int printerType, QNBMatrixPrinter* printer,
                                                              const QNBDeviceOptions& options);

    // The emulation of printer type 1 (Epson FX-80) or 2 (ImageWriter II); none for any
    // other type, or for a type whose emulation is not built.
    static std::unique_ptr<QNBMatrixPrinterView> printerViewFor(int printerType, QNBMatrixPrinter* printer,
                                                                const QNBDeviceOptions& options);

    virtual ~QNBMatrixPrinterView() = default;
    QNBMatrixPrinterView(const QNBMatrixPrinterView&) = delete;
    QNBMatrixPrinterView& operator=(const QNBMatrixPrinterView&) = delete;

    // Not owned; null for a view made without a printer (tests).
    QNBMatrixPrinter* matrixPrinterObject() const { return mMatrixPrinterObject; }

    // The card's output thread.
    void processByteReceived(uint8_t byte);
    // What the emulation sends back to the computer for the last byte, taken once. Taken
    // after the byte, outside the view's lock: handing it to a card takes the machine lock,
    // which comes before the view's lock.
    std::vector<uint8_t> TakeReply();

    // The emulation's dots per inch across and down.
    DotDensity dotDensity() const { return Density(); }
    // The paper's page length in inches that a printer connection's options give: "PageLength",
    // or where that is missing or not above 0, 11 inches, or the form length the
    // emulation's own settings give.
    virtual int PageLengthFor(const QNBDeviceOptions& options) const;
    // The printer's form length in inches (11 without a printer).
    int PageLength() const;
    // The printer's page length changed to `inches` (scripting): an emulation with a form of
    // its own makes it as long.
    void PageLengthChanged(int inches);
    // One form in points.
    PaperSize paperSize() const;
    // The paper down to whole forms below the lowest line: in points, and in dots.
    PaperSize renderingFrameSize();
    PaperSize renderingBoundsSize();
    // The bottom of the lowest printed line in dots from the top: where the output window
    // opens.
    double maxInk();
    std::shared_ptr<const QNBPaperSnapshot> Snapshot();

    bool containsOutput();
    bool supportsAutoLF() const { return SupportsAutoLF(); }
    bool getAutoLF();
    void setAutoLF(bool autoLF);
    bool supportsHexMode() const { return SupportsHexMode(); }
    bool getHexMode();
    void setHexMode(bool hexMode);
    void resetPrinter();
    // Feeds one line; true when the paper had to grow by a form.
    bool doLinefeedCrossedPage();
    void doFormFeed();
    // The emulation's settings (DIP switches) from the slot's options, and back into them.
    void applyConfig(const QNBDeviceOptions& options);
    void adjustConfig(QNBDeviceOptions& options);
    // Removes everything printed; the emulation's settings stay.
    void tearOffPaper();

protected:
    explicit QNBMatrixPrinterView(QNBMatrixPrinter* printer);

    // Dots per inch across and down, and the height of a text line below the print line.
    virtual DotDensity Density() const = 0;
    virtual double LineMargin() const = 0;
    virtual bool SupportsAutoLF() const { return false; }
    virtual bool SupportsHexMode() const { return false; }

    virtual void interpretByteLocked(uint8_t byte) = 0;
    // The lowest print line reached, in dots from the top.
    virtual double lowestPrintLineLocked() = 0;
    // The line the print head stands on, for its marker; none shows no marker.
    virtual std::optional<double> printHeadLineLocked() { return std::nullopt; }
    // Items drawn over the paper that are not on it yet (the line being printed).
    virtual void appendPendingItemsLocked(std::vector<std::unique_ptr<const QNBPrintedItem>>&) {}
    virtual bool containsOutputLocked() { return !mPrintedItems.empty(); }
    virtual bool getAutoLFLocked() { return false; }
    virtual void setAutoLFLocked(bool) {}
    virtual bool getHexModeLocked() { return false; }
    virtual void setHexModeLocked(bool) {}
    // Tear-off and power-on state.
    virtual void resetPrinterLocked() { tearOffPaperLocked(); }
    virtual void doLinefeedLocked() {}
    virtual void doFormFeedLocked() {}
    virtual void applyConfigLocked(const QNBDeviceOptions&) {}
    virtual void pageLengthChangedLocked(int /*inches*/) {}
    virtual void adjustConfigLocked(QNBDeviceOptions&) {}
    // Emulations reset their print position, then call this, which drops the items.
    virtual void tearOffPaperLocked() { mPrintedItems.Clear(); }

    // The lock held.
    void addToPrintedItems(std::unique_ptr<const QNBPrintedItem> item);
    // A feature the emulation does not print: a suppressible alert on the main thread,
    // at most once while the application runs. Never waits, so it is safe under the lock.
    void reportUnsupported(const std::string& messageKey);
    // The lock held: bytes for the computer, in answer to the byte being interpreted.
    void sendReplyLocked(std::string_view bytes);

    std::recursive_mutex& Lock() const { return mLock; }

private:
    PaperSize BoundsSizeLocked();

    QNBMatrixPrinter* const mMatrixPrinterObject;
    mutable std::recursive_mutex mLock;
    QNBPrintedItemList mPrintedItems;
    std::vector<uint8_t> mReply;
};
