#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

class QAction;
class QNBMatrixPrinter;
class QNBMatrixPrinterView;
class QNBPaperWidget;
class QNBSprocketHolesView;
class QPushButton;
class QScrollArea;
class QToolButton;
struct PrinterConnection;

// The output window of a dot-matrix printer: the paper between its sprocket strips,
// opened at the last printed line, window-modal over the machine window. The printer is
// off line while it is up and goes on line again when it closes. Continue keeps the
// paper, Delete tears it off, Save As writes it as PDF and then tears it off; the action
// menu switches automatic line feed, hex mode and the 8th bit, resets the printer and feeds
// a line or a page. It deletes itself when closed.
class QNBPrintOutputController : public QDialog {
    Q_OBJECT
public:
    static QNBPrintOutputController* printOutputControllerWithPrinterView(std::shared_ptr<QNBMatrixPrinterView> view,
                                                                         QNBMatrixPrinter* printer,
                                                                         QWidget* machineWindow);
    ~QNBPrintOutputController() override;

    // Opens the window over the machine window (none: on its own).
    void DoIt(QWidget* machineWindow);
    // The printer is being deleted: the window closes and leaves the printer alone.
    void printerGone();
    // Paper was fed or torn off from outside the window (a script): it shows the paper as
    // it is now.
    void paperChanged();

    // The save panel of a printout (PDF files, in the folder last used for them): the path
    // chosen, none when the user cancels.
    static std::optional<std::string> RunSavePanel(QWidget* parent, const std::string& title);
    // What the user is told of paper that could not be saved as that PDF file, and why.
    static std::string SaveFailedText(const std::string& path, const std::string& why);
    // Asks where to save the PDF; none when the user cancels. A save panel unless set.
    using SavePathChooser = std::function<std::optional<std::string>(QWidget* parent)>;
    void SetSavePathChooser(SavePathChooser chooser) { mChooseSavePath = std::move(chooser); }

    // The window's parts, for the code that drives it (and tests).
    QScrollArea* ScrollView() const { return mMainScrollView; }
    QWidget* TotalView() const { return mTotalView; }
    QNBPaperWidget* PaperView() const { return mPaperView; }
    QNBSprocketHolesView* LeftStrip() const { return mSprocketViewLeft; }
    QNBSprocketHolesView* RightStrip() const { return mSprocketViewRight; }
    QAction* AutoLFItem() const { return mAutoLFItem; }
    QAction* HexModeItem() const { return mHexModeItem; }
    QAction* Use8thBitItem() const { return mUse8thBitItem; }
    // The width the vertical scroll bar takes beside the paper (0 for overlay scroll bars).
    int EffectiveScrollbarWidth() const { return mEffectiveScrollbarWidth; }

public slots:
    void onContinue();
    void onDelete();
    void onSaveAs();
    void onAutoLF();
    void onHexMode();
    void onResetPrinter();
    void onSkipLine();
    void onSkipPage();
    void onUse8thBit();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QNBPrintOutputController(std::shared_ptr<QNBMatrixPrinterView> view, QNBMatrixPrinter* printer,
                             QWidget* machineWindow);
    void BuildWindow();
    void adjustUIToPrinterType();
    void adjustViews();
    void ScrollToLastLine();
    int ScrollbarWidthForStyle() const;
    void FitWidth();
    std::optional<PrinterConnection> Connection() const;
    // The printer's settings into its entry of the configuration.
    void WriteBackSettings();
    // True when there is nothing to lose or the user agreed to lose it.
    bool ConfirmDeletingContents();
    void sheetDidEnd();

    std::shared_ptr<QNBMatrixPrinterView> mPrinterView;
    QNBMatrixPrinter* mPrinter;
    QSize mMainWindowSize;
    int mEffectiveScrollbarWidth = 0;
    SavePathChooser mChooseSavePath;

    QScrollArea* mMainScrollView = nullptr;
    QWidget* mTotalView = nullptr;
    QNBPaperWidget* mPaperView = nullptr;
    QNBSprocketHolesView* mSprocketViewLeft = nullptr;
    QNBSprocketHolesView* mSprocketViewRight = nullptr;
    QToolButton* mActionMenu = nullptr;
    QAction* mAutoLFItem = nullptr;
    QAction* mHexModeItem = nullptr;
    QAction* mUse8thBitItem = nullptr;
    QPushButton* mContinueButton = nullptr;
    QPushButton* mDeleteButton = nullptr;
    QPushButton* mSaveAsButton = nullptr;
};
