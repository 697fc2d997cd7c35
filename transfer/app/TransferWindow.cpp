#include "transfer/app/TransferWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/services/OneTypeSavePanel.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "transfer/app/DiskferryController.h"

TransferWindow::TransferWindow(IMainThreadExecutor& mainThread, TransferSettings settings, WorkingFolder folder)
    : QWidget(nullptr, Qt::Window), mLog(new QPlainTextEdit), mProgress(new QProgressBar), mFolder(folder.path),
      mController(std::make_unique<TransferController>(*this, mainThread, mTexts, std::move(settings),
                                                       std::move(folder)))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(LocalizedText("DiskferryTransferTitle")));
    mLog->setReadOnly(true);
    mLog->setMinimumSize(460, 240);
    mProgress->setRange(0, 100);
    mProgress->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mLog);
    layout->addWidget(mProgress);
    // The window only grows in height.
    adjustSize();
    setMinimumWidth(width());
    setMaximumWidth(width());
}

TransferWindow::~TransferWindow() = default; // the engine's thread is joined first

void TransferWindow::windowDidLoad()
{
    mController->windowDidLoad();
}

void TransferWindow::appendLogLine(const std::string& line)
{
    // Appending keeps a long log cheap: the log is never rebuilt as a whole.
    mLog->appendPlainText(QString::fromStdString(line));
    mLog->verticalScrollBar()->setValue(mLog->verticalScrollBar()->maximum());
}

void TransferWindow::setProgress(double percent)
{
    mProgress->setValue(int(percent));
}

void TransferWindow::showCriticalAlert(const std::string& text)
{
    RunAlert(std::nullopt, text, std::nullopt, std::nullopt, AlertStyle::Critical);
}

void TransferWindow::closeWindow()
{
    close();
}

std::optional<std::string> TransferWindow::chooseFileToReceive(Kind kind)
{
    const char* filter = kind == SectorImage ? TEXT_KEY("DiskferrySectorImageFilter")
                         : kind == NibbleImage ? TEXT_KEY("DiskferryNibbleImageFilter")
                                               : TEXT_KEY("DiskferryHalfTrackImageFilter");
    // A nibble or half-track image is a file of one type; a sector image may take any of
    // its three extensions.
    const QString extension = kind == NibbleImage ? "nib" : kind == HalfTrackImage ? "qnt" : QString();
    OneTypeSavePanel panel(this, extension);
    panel.setDirectory(QString::fromStdString(mFolder));
    panel.setNameFilter(QString::fromStdString(LocalizedText(filter)));
    const QString path = panel.exec() == QDialog::Accepted ? panel.chosenPath() : QString();
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> TransferWindow::chooseFileToSend()
{
    const QString filter = QString::fromStdString(LocalizedText("DiskferrySectorImageFilter"));
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(mFolder), filter);
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

void TransferWindow::finishDiskFile(const std::string& path, uint32_t hfsType)
{
    PlatformFiles::SetHFSCodes(path, hfsType, FourCharCode("Qnby"));
}

void TransferWindow::closeEvent(QCloseEvent* event)
{
    mController->windowWillClose();
    if (DiskferryController* main = DiskferryController::getMainController())
        main->finishCurrentAction();
    event->accept();
}
