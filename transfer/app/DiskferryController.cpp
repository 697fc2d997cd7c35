#include "transfer/app/DiskferryController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "libs/serial/KXSerialPort.h"
#include "platform/Alerts.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"
#include "platform/UserDefaults.h"
#include "transfer/app/DiskferryAppDelegate.h"
#include "transfer/app/InstallWindow.h"
#include "transfer/app/PreferencesController.h"
#include "transfer/app/TransferWindow.h"

namespace {

DiskferryController* gMainController = nullptr;

} // namespace

DiskferryController::DiskferryController(DiskferryAppDelegate& delegate, IMainThreadExecutor& mainThread)
    : mDelegate(delegate), mMainThread(mainThread),
      mTransfer(new QPushButton(LocalizedQText(TEXT_KEY("DiskferryTransferButton")))),
      mHelp(new QPushButton(LocalizedQText(TEXT_KEY("DiskferryHelpButton")))),
      mInstall(new QPushButton(LocalizedQText(TEXT_KEY("DiskferryInstallButton"))))
{
    gMainController = this;
    setWindowTitle(QStringLiteral("Diskferry"));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    const QString workingFolder = QString::fromStdString(mDelegate.mDisplayWorkingDir());
    auto* folder = new QLabel(LocalizedQText(TEXT_KEY("DiskferryWorkingFolderLabel")) + QLatin1Char(' ') +
                              ShownName(workingFolder));
    folder->setToolTip(workingFolder);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folder);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mInstall);
    buttons->addWidget(mTransfer);
    buttons->addStretch();
    buttons->addWidget(mHelp);
    layout->addLayout(buttons);
    setCentralWidget(central);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Diskferry"));
    mPreferencesAction = menu->addAction(LocalizedQText(TEXT_KEY("DiskferryPreferencesMenu")), this, [this] { onPreferences(); });
    mPreferencesAction->setMenuRole(QAction::PreferencesRole);
    menu->addAction(LocalizedQText(TEXT_KEY("DiskferryOpenWorkFolderMenu")), this, [this] { mDelegate.onOpenWorkFolder(); });
    menu->addSeparator();
    menu->addAction(LocalizedQText(TEXT_KEY("DiskferryQuitMenu")), QKeySequence::Quit, qApp, &QApplication::closeAllWindows);

    connect(mTransfer, &QPushButton::clicked, this, [this] { onTransfer(); });
    connect(mInstall, &QPushButton::clicked, this, [this] { onInstallAppleII(); });
    connect(mHelp, &QPushButton::clicked, this, [this] { onReadHelp(); });
    setState(Idle);
}

DiskferryController::~DiskferryController()
{
    if (mCurrentActionController)
        delete mCurrentActionController.data();
    if (gMainController == this)
        gMainController = nullptr;
}

DiskferryController* DiskferryController::getMainController()
{
    return gMainController;
}

void DiskferryController::setState(int state)
{
    mState = state;
    if (state != Idle && state != Installing && state != Transferring)
        return;
    mTransfer->setEnabled(state == Idle);
    mInstall->setEnabled(state == Idle);
    mPreferencesAction->setEnabled(state == Idle);
}

void DiskferryController::onTransfer()
{
    handleActionButtonForState(Transferring, new TransferWindow(mMainThread, mDelegate.transferSettings(),
                                                                mDelegate.workingFolder()));
}

void DiskferryController::onInstallAppleII()
{
    handleActionButtonForState(Installing, new InstallWindow(mMainThread, mDelegate.transferSettings().portName,
                                                             InstallWindow::programFolders()));
}

void DiskferryController::handleActionButtonForState(int state, QWidget* windowController)
{
    std::unique_ptr<QWidget> window(windowController);
    if (mCurrentActionController)
        return;
    if (mPreferences)
        mPreferences->close();
    const std::string portName = mDelegate.defaults().stringForKey(kMacSerialPortKey);
    if (portName.empty() || !KXSerialPort::portForDeviceWithName(portName)) {
        RunAlert(LocalizedText("InvalidSerialPortErr"), std::nullopt, LocalizedText("TakeMeToPreferences"),
                 std::nullopt, AlertStyle::Critical);
        onPreferences();
        return;
    }
    mCurrentActionController = window.release();
    setState(state);
    mCurrentActionController->show();
    if (auto* transfer = dynamic_cast<TransferWindow*>(mCurrentActionController.data()))
        transfer->windowDidLoad();
    else if (auto* install = dynamic_cast<InstallWindow*>(mCurrentActionController.data()))
        install->windowDidLoad();
}

void DiskferryController::finishCurrentAction()
{
    mCurrentActionController = nullptr;
    setState(Idle);
}

PreferencesController& DiskferryController::preferences()
{
    if (!mPreferences)
        mPreferences = std::make_unique<PreferencesController>(mDelegate.defaults());
    return *mPreferences;
}

void DiskferryController::onPreferences()
{
    if (mState != Idle)
        return;
    preferences().show();
    preferences().raise();
    preferences().activateWindow();
}

void DiskferryController::onReadHelp()
{
    RunAlert(LocalizedText("DiskferryHelpTitle"), LocalizedText("DiskferryHelpText"), std::nullopt, std::nullopt,
             AlertStyle::Informational);
}
