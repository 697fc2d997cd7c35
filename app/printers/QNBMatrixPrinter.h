#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/printers/QNBMatrixPrinterView.h"
#include "app/printers/QNBPrinter.h"
#include "platform/HostServices.h"

class QNBPrintOutputController;

// The printer types of the emulations, and the device types of their connections.
enum : int { kPrinterTypeEpsonFX80 = 1, kPrinterTypeImageWriterII = 2 };
enum : int { kDeviceTypeTextPrinter = 1, kDeviceTypeEpsonFX80 = 5, kDeviceTypeImageWriterII = 6 };

// A dot-matrix printer: it hands every byte to its emulation, which prints onto the paper
// that the output window shows, and it plays the print-head sound while bytes arrive. It
// never refuses a byte; off line it keeps its paper.
//
// Options: "PageLength" (inches; missing, 0 or less mean 11, or the form length the
// emulation's settings give: the ImageWriter II's switch 1-4) and "8thBit" (true: bit 7
// reaches the emulation; missing means false).
class QNBMatrixPrinter : public QNBPrinter, public ISoundRepeaterOwner {
public:
    // Throws KXException("QNBMatrixPrinter", 1) when the type has no emulation.
    QNBMatrixPrinter(std::weak_ptr<IPrinterDocument> document, int printerType, const std::string& modelName,
                     const QNBDeviceOptions& options, int slot,
                     QNBMatrixPrinterView::Factory makeView = QNBMatrixPrinterView::printerViewFor);
    // Closes an output window still showing this printer's paper.
    ~QNBMatrixPrinter() override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    // The emulation's answer to the byte just printed.
    std::vector<uint8_t> TakeReply() override { return mView->TakeReply(); }

    // Active: the head sound plays when the user wants it ("MatrixPrinterSound" and the
    // application's sound effects) and the printer is not printing to the clipboard.
    void SetActive(bool active) override;
    // The audio thread.
    bool ShouldRepeatSound(ISoundRepeater* repeater) override;
    void ApplyConfig(const QNBDeviceOptions& options) override;
    void AdjustConfig(QNBDeviceOptions& options) override;
    // The output window, modal over the document's machine window.
    void ShowOutput() override;

    int GetPrinterType() const { return mPrinterType; }
    int GetSlot() const { return mSlot; }
    // Any thread.
    int GetPageLength() const;
    // The emulation's form (the ImageWriter II's, the Epson FX-80's) takes the new length at once.
    void SetPageLength(int inches);
    bool GetStrip8thBit() const;
    void SetStrip8thBit(bool strip);
    bool GetAutoLF();
    void SetAutoLF(bool autoLF);
    // The main thread (scripting); an output window that is up shows the paper as it is then.
    void TearOffPaper();
    // Something is printed on the paper, not only fed: what a tear-off or the end of the
    // machine would lose.
    bool HasPrint();
    // The paper as PDF, then torn off. False, the paper and any file at path left as they
    // were, with the reason in `error`: nothing is printed, or the file cannot be written.
    bool SavePaperAs(const std::string& path, std::string& error);
    void FormFeed();
    void LineFeed();
    // The paper and its emulation, shared with the output window.
    const std::shared_ptr<QNBMatrixPrinterView>& View() const { return mView; }
    // The output window is going away.
    void OutputWindowClosed() { mOutputWindow = nullptr; }

protected:
    void GoOffline() override {}
    void GoOnline() override {}
    bool PrintByte(uint8_t character) override;

private:
    bool SoundWanted();
    void PaperChanged();

    const int mPrinterType;
    // Guards the page length and the 8th-bit setting.
    mutable std::mutex mLock;
    int mPageLength = PaperGeometry::kDefaultPageLength;
    bool mStrip8thBit = true;
    const int mSlot;
    std::unique_ptr<ISoundRepeater> mSound;
    std::shared_ptr<QNBMatrixPrinterView> mView;
    // While one is up; it tells when it goes.
    QNBPrintOutputController* mOutputWindow = nullptr;
};
