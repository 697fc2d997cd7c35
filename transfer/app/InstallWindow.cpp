#include "transfer/app/InstallWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/services/TitleWidth.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "transfer/app/DiskferryController.h"

const InstallWindow::Variant InstallWindow::kVariants[3] = {
    {1, TEXT_KEY("DiskferrySuperSerialCardItem")},
    {2, TEXT_KEY("DiskferryCommunicationsCardItem")},
    {3, TEXT_KEY("DiskferryIIcSerialPortItem")},
};

InstallWindow::InstallWindow(IMainThreadExecutor& mainThread, std::string portName,
                             std::vector<std::string> programFolders)
    : QWidget(nullptr, Qt::Window), mVersions(new QComboBox), mProgressBar(new QProgressBar), mButton(new QPushButton),
      mController(std::make_unique<InstallAppleIIController>(*this, mainThread, mTexts, std::move(portName),
                                                             std::move(programFolders)))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(LocalizedText("DiskferryInstallTitle")));
    for (const Variant& variant : kVariants)
        mVersions->addItem(QString::fromStdString(LocalizedText(variant.textKey)), variant.tag);
    mProgressBar->setRange(0, 100);
    mProgressBar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mVersions);
    layout->addWidget(mProgressBar);
    layout->addWidget(mButton, 0, Qt::AlignRight);
    connect(mButton, &QPushButton::clicked, this, [this] { onInstall(); });
    mButton->setText(QString::fromStdString(mTexts.text(TEXT_KEY("InstallButtonText"))));
    WidenForTitle(*this);
}

InstallWindow::~InstallWindow() = default; // the install thread is joined first

std::vector<std::string> InstallWindow::programFolders()
{
    return {AppFolders::DataFolder() + "/TransferProgram", AppFolders::ResourceFolder()};
}

void InstallWindow::windowDidLoad()
{
    mController->windowDidLoad();
}

void InstallWindow::onInstall()
{
    mController->onInstall(mVersions->currentData().toInt());
}

void InstallWindow::setButtonTitle(const std::string& title)
{
    mButton->setText(QString::fromStdString(title));
}

void InstallWindow::setPopUpEnabled(bool enabled)
{
    mVersions->setEnabled(enabled);
}

void InstallWindow::setProgress(double percent)
{
    mProgressBar->setRange(0, 100);
    mProgressBar->setValue(int(percent));
}

void InstallWindow::setProgressStopped()
{
    // No progress to show any more: an empty bar without its percentage.
    mProgressBar->reset();
}

void InstallWindow::showCriticalAlert(const std::string& text)
{
    RunAlert(std::nullopt, text, std::nullopt, std::nullopt, AlertStyle::Critical);
}

void InstallWindow::closeEvent(QCloseEvent* event)
{
    mController->windowWillClose();
    if (DiskferryController* main = DiskferryController::getMainController())
        main->finishCurrentAction();
    event->accept();
}
