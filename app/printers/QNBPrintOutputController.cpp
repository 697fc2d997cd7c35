#include "app/printers/QNBPrintOutputController.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "app/printers/IPrinterDocument.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPaperPDFWriter.h"
#include "app/printers/QNBPaperWidget.h"
#include "app/printers/QNBSprocketHolesView.h"
#include "app/services/FileDialogFolders.h"
#include "app/services/OneTypeSavePanel.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"

namespace {

constexpr int kMinimumHeight = 200;
constexpr int kMaximumHeight = 32000;
// The window opens nearly as tall as the machine window it sits on.
constexpr int kBelowMachineWindow = 30;

} // namespace

std::optional<std::string> QNBPrintOutputController::RunSavePanel(QWidget* parent, const std::string& title)
{
    const QString kept = FileDialogFolders::Folder("pdf");
    const QString folder = kept.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : kept;
    OneTypeSavePanel panel(parent, QStringLiteral("pdf"));
    panel.setWindowTitle(QString::fromStdString(title));
    panel.setDirectory(folder);
    panel.setNameFilter(QString::fromStdString(LocalizedText("PrintOutputPDFFilter")));
    const QString path = panel.exec() == QDialog::Accepted ? panel.chosenPath() : QString();
    if (path.isEmpty())
        return std::nullopt;
    FileDialogFolders::Remember("pdf", path);
    return path.toStdString();
}

std::string QNBPrintOutputController::SaveFailedText(const std::string& path, const std::string& why)
{
    return Format(LocalizedFormat("PrintOutputSaveFailed"), path, why);
}

QNBPrintOutputController* QNBPrintOutputController::printOutputControllerWithPrinterView(
    std::shared_ptr<QNBMatrixPrinterView> view, QNBMatrixPrinter* printer, QWidget* machineWindow)
{
    return new QNBPrintOutputController(std::move(view), printer, machineWindow);
}

QNBPrintOutputController::QNBPrintOutputController(std::shared_ptr<QNBMatrixPrinterView> view,
                                                   QNBMatrixPrinter* printer, QWidget* machineWindow)
    : QDialog(machineWindow), mPrinterView(std::move(view)), mPrinter(printer),
      mChooseSavePath([](QWidget* parent) { return RunSavePanel(parent, LocalizedText("PrintOutputSavePanelTitle")); })
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(
        Format(LocalizedFormat("PrintOutputTitle"), mPrinter ? mPrinter->GetName() : std::string())));
    BuildWindow();
    connect(this, &QDialog::finished, this, &QNBPrintOutputController::sheetDidEnd);
}

QNBPrintOutputController::~QNBPrintOutputController()
{
    if (mPrinter)
        mPrinter->OutputWindowClosed();
}

void QNBPrintOutputController::BuildWindow()
{
    mMainScrollView = new QScrollArea(this);
    mMainScrollView->setFrameShape(QFrame::NoFrame);
    mMainScrollView->setWidgetResizable(false);
    mMainScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mMainScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = mMainScrollView->viewport()->palette();
    palette.setColor(QPalette::Window, QNBSprocketHolesView::kBehindPaper);
    mMainScrollView->viewport()->setPalette(palette);
    mMainScrollView->viewport()->setAutoFillBackground(true);

    mTotalView = new QWidget;
    mSprocketViewLeft = new QNBSprocketHolesView(true, mPrinterView.get(), mTotalView);
    mSprocketViewRight = new QNBSprocketHolesView(false, mPrinterView.get(), mTotalView);
    mPaperView = new QNBPaperWidget(mPrinterView, mTotalView);
    adjustViews();
    mMainScrollView->setWidget(mTotalView);

    mActionMenu = new QToolButton(this);
    mActionMenu->setText(QString::fromStdString(LocalizedText("PrintOutputActions")));
    mActionMenu->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(mActionMenu);
    mAutoLFItem = menu->addAction(QString::fromStdString(LocalizedText("PrintOutputAutoLF")), this, &QNBPrintOutputController::onAutoLF);
    mAutoLFItem->setCheckable(true);
    mHexModeItem = menu->addAction(QString::fromStdString(LocalizedText("PrintOutputHexMode")), this, &QNBPrintOutputController::onHexMode);
    mHexModeItem->setCheckable(true);
    mUse8thBitItem = menu->addAction(QString::fromStdString(LocalizedText("PrintOutputUse8thBit")), this, &QNBPrintOutputController::onUse8thBit);
    mUse8thBitItem->setCheckable(true);
    menu->addSeparator();
    menu->addAction(QString::fromStdString(LocalizedText("PrintOutputResetPrinter")), this, &QNBPrintOutputController::onResetPrinter);
    menu->addAction(QString::fromStdString(LocalizedText("PrintOutputSkipLine")), this, &QNBPrintOutputController::onSkipLine);
    menu->addAction(QString::fromStdString(LocalizedText("PrintOutputSkipPage")), this, &QNBPrintOutputController::onSkipPage);
    menu->setToolTipsVisible(true);
    mActionMenu->setMenu(menu);

    mDeleteButton = new QPushButton(QString::fromStdString(LocalizedText("PrintOutputDelete")), this);
    mSaveAsButton = new QPushButton(QString::fromStdString(LocalizedText("PrintOutputSaveAs")), this);
    mContinueButton = new QPushButton(QString::fromStdString(LocalizedText("PrintOutputContinue")), this);
    mContinueButton->setDefault(true);
    connect(mDeleteButton, &QPushButton::clicked, this, &QNBPrintOutputController::onDelete);
    connect(mSaveAsButton, &QPushButton::clicked, this, &QNBPrintOutputController::onSaveAs);
    connect(mContinueButton, &QPushButton::clicked, this, &QNBPrintOutputController::onContinue);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mActionMenu);
    buttons->addStretch();
    buttons->addWidget(mDeleteButton);
    buttons->addWidget(mSaveAsButton);
    buttons->addWidget(mContinueButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, layout->contentsMargins().bottom());
    layout->addWidget(mMainScrollView, 1);
    auto* buttonRow = new QWidget;
    buttonRow->setLayout(buttons);
    layout->addWidget(buttonRow);

    // The menu's items show the emulation's state; it never enables them by itself.
    mAutoLFItem->setEnabled(mPrinterView->supportsAutoLF());
    mAutoLFItem->setChecked(mPrinterView->getAutoLF());
    mHexModeItem->setEnabled(mPrinterView->supportsHexMode());
    mHexModeItem->setChecked(mPrinterView->getHexMode());
    mUse8thBitItem->setChecked(mPrinter && !mPrinter->GetStrip8thBit());
    adjustUIToPrinterType();
    FitWidth();
}

void QNBPrintOutputController::DoIt(QWidget* machineWindow)
{
    mMainWindowSize = machineWindow ? machineWindow->frameGeometry().size() : QSize();
    const int height = std::max(sizeHint().height(), mMainWindowSize.height() - kBelowMachineWindow);
    resize(width(), std::clamp(height, kMinimumHeight, kMaximumHeight));
    setWindowModality(machineWindow ? Qt::WindowModal : Qt::ApplicationModal);
    open();
}

void QNBPrintOutputController::printerGone()
{
    mPrinter = nullptr;
    reject();
}

void QNBPrintOutputController::paperChanged() { adjustViews(); }

void QNBPrintOutputController::sheetDidEnd()
{
    if (mPrinter)
        mPrinter->SetOnline(true);
}

std::optional<PrinterConnection> QNBPrintOutputController::Connection() const
{
    if (!mPrinter)
        return std::nullopt;
    std::shared_ptr<IPrinterDocument> document = mPrinter->GetDocument();
    if (!document)
        return std::nullopt;
    return document->FindSlotDeviceByImplementer(mPrinter);
}

void QNBPrintOutputController::WriteBackSettings()
{
    std::optional<PrinterConnection> connection = Connection();
    if (!connection)
        return;
    mPrinter->AdjustConfig(connection->options);
    if (std::shared_ptr<IPrinterDocument> document = mPrinter->GetDocument())
        document->SetSlotDeviceOptions(mPrinter, connection->options);
}

void QNBPrintOutputController::adjustUIToPrinterType()
{
    const std::optional<PrinterConnection> connection = Connection();
    if (!connection)
        return;
    if (connection->deviceType == kDeviceTypeEpsonFX80) {
        mAutoLFItem->setToolTip(QString::fromStdString(LocalizedText("ToolTipAutoLF_Epson")));
        mUse8thBitItem->setToolTip(QString::fromStdString(LocalizedText("ToolTip8thBit_Epson")));
    } else {
        mAutoLFItem->setToolTip(QString::fromStdString(LocalizedText("ToolTipAutoLF_IWII")));
        mUse8thBitItem->setEnabled(false);
        mMainScrollView->setToolTip(QString());
    }
}

void QNBPrintOutputController::adjustViews()
{
    mPaperView->prepareForRendering();
    const int height = mPaperView->height();
    mSprocketViewLeft->setFrameHeight(height);
    mSprocketViewRight->setFrameHeight(height);
    mSprocketViewLeft->move(0, 0);
    mPaperView->move(mSprocketViewLeft->width(), 0);
    mSprocketViewRight->move(mPaperView->x() + mPaperView->width(), 0);
    mTotalView->setFixedSize(mSprocketViewRight->x() + mSprocketViewRight->width(), height);
    ScrollToLastLine();
    mTotalView->update();
    mPaperView->update();
}

void QNBPrintOutputController::ScrollToLastLine()
{
    // The bottom of the last printed line at the bottom of what shows.
    const double density = mPrinterView->dotDensity().vertical;
    const int ink = int(mPrinterView->maxInk() / density * PaperGeometry::kPointsPerInch + 0.5);
    QScrollBar* bar = mMainScrollView->verticalScrollBar();
    bar->setValue(std::clamp(ink - mMainScrollView->viewport()->height(), bar->minimum(), bar->maximum()));
}

int QNBPrintOutputController::ScrollbarWidthForStyle() const
{
    // Overlay (transient) scroll bars take no room beside the paper.
    QScrollBar* bar = mMainScrollView->verticalScrollBar();
    if (bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar))
        return 0;
    return bar->sizeHint().width();
}

void QNBPrintOutputController::FitWidth()
{
    mEffectiveScrollbarWidth = ScrollbarWidthForStyle();
    mMainScrollView->setFixedWidth(mTotalView->width() + mEffectiveScrollbarWidth);
    // Only the height may change.
    const int width = mMainScrollView->width() + layout()->contentsMargins().left() +
                      layout()->contentsMargins().right();
    setMinimumSize(width, kMinimumHeight);
    setMaximumSize(width, kMaximumHeight);
}

void QNBPrintOutputController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ScrollToLastLine();
}

void QNBPrintOutputController::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::StyleChange || !mMainScrollView)
        return;
    // The scroll bars became overlay ones or stopped being: the window keeps the paper
    // and its strips whole, growing or shrinking evenly on both sides.
    const int before = mEffectiveScrollbarWidth;
    const QRect frame = geometry();
    FitWidth();
    const int change = mEffectiveScrollbarWidth - before;
    if (change != 0)
        setGeometry(frame.x() - change / 2, frame.y(), frame.width() + change, frame.height());
}

bool QNBPrintOutputController::ConfirmDeletingContents()
{
    if (!mPrinterView->containsOutput())
        return true;
    return RunWarningAlert(this, std::nullopt, LocalizedFormat("PrinterDeleteContentsWarning"),
                           LocalizedText("YesButtonText"), LocalizedText("NoButtonText"));
}

void QNBPrintOutputController::onContinue() { accept(); }

void QNBPrintOutputController::onDelete()
{
    mPrinterView->tearOffPaper();
    accept();
}

void QNBPrintOutputController::onSaveAs()
{
    // Blank paper would only ever replace a file with an empty page.
    if (!mPrinterView->Snapshot()->HoldsPrint()) {
        RunInformationalAlert(this, std::nullopt, LocalizedFormat("PrintOutputNothingToSave"), std::nullopt,
                              std::nullopt);
        return;
    }
    const std::optional<std::string> path = mChooseSavePath(this);
    if (!path)
        return;
    std::string error;
    if (!QNBPaperPDFWriter::Write(*mPrinterView->Snapshot(), *path, error)) {
        // The paper stays: the user can try another place.
        RunCriticalAlert(this, std::nullopt, "%@", std::nullopt, std::nullopt, SaveFailedText(*path, error));
        return;
    }
    mPrinterView->tearOffPaper();
    accept();
}

void QNBPrintOutputController::onAutoLF()
{
    mPrinterView->setAutoLF(!mPrinterView->getAutoLF());
    WriteBackSettings();
    mAutoLFItem->setChecked(mPrinterView->getAutoLF());
}

void QNBPrintOutputController::onHexMode()
{
    if (!ConfirmDeletingContents()) {
        mHexModeItem->setChecked(mPrinterView->getHexMode());
        return;
    }
    mPrinterView->setHexMode(!mPrinterView->getHexMode());
    mHexModeItem->setChecked(mPrinterView->getHexMode());
    accept();
}

void QNBPrintOutputController::onResetPrinter()
{
    if (!ConfirmDeletingContents())
        return;
    mPrinterView->resetPrinter();
    accept();
}

void QNBPrintOutputController::onSkipLine()
{
    const bool crossed = mPrinterView->doLinefeedCrossedPage();
    // Also when bytes printed while the window is up made the paper longer than it shows.
    if (crossed || mPaperView->height() < int(mPrinterView->renderingFrameSize().height + 0.5)) {
        adjustViews();
    } else {
        ScrollToLastLine();
        // The print-head marker moved.
        mPaperView->update();
    }
}

void QNBPrintOutputController::onSkipPage()
{
    mPrinterView->doFormFeed();
    adjustViews();
}

void QNBPrintOutputController::onUse8thBit()
{
    if (!mPrinter)
        return;
    mPrinter->SetStrip8thBit(!mPrinter->GetStrip8thBit());
    WriteBackSettings();
    mUse8thBitItem->setChecked(!mPrinter->GetStrip8thBit());
}
