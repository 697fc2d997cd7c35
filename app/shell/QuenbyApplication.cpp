#include "app/shell/QuenbyApplication.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/ApplicationServices.h"
#include "app/services/ApplicationState.h"
#include "app/alerts/WidgetAlertPresenter.h"
#include "app/document/QNBDocument.h"
#include "app/media/QNBSearchDiskController.h"
#include "app/scripting/QNBScriptingService.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBApplicationActivation.h"
#include "app/shell/QNBDocumentController.h"
#include "app/shell/QNBSleepWatcher.h"
#include "app/shell/QNBWorkspace.h"
#include "app/sound/QNBAudioMixer.h"
#include "platform/Alerts.h"
#include "platform/AppIdentity.h"
#include "platform/DisplayLossGuard.h"
#include "platform/FlushScheduler.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/QuitOnTermination.h"
#include "platform/TerminateGuard.h"
#include "platform/TerminationWatch.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"

namespace {

// The application object's state: Quit is disabled while an application-modal panel of
// ours runs.
class QNBApplication final : public IApplicationState {
public:
    bool inModalPanel() const override { return mInModalPanel; }
    void setInModalPanel(bool inModalPanel) override { mInModalPanel = inModalPanel; }

private:
    bool mInModalPanel = false;
};

// Every modal window (an alert, a question, a panel) answered as by its Cancel button, so
// that the loop each one runs returns and none is left on the screen.
void CloseModalWindows()
{
    // An answer may take other windows with it.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows) {
        if (!window || !window->isVisible() || !window->isModal())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(window.data()))
            dialog->reject();
        else
            window->close();
    }
}

} // namespace

int RunQuenbyApplication(int argc, char** argv)
{
    // The emulated mouse places and recentres the host pointer, which only X11 (XWayland
    // under Wayland) lets an application do: the xcb platform, unless the user chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quenby");
    QApplication::setDesktopFileName(kApplicationIdentifier);
    // One Quenby per session: a second start hands its files to the running one and ends.
    if (const std::optional<int> status = QNBApplicationActivation::TakeTheNameOrHandOver(
            QDBusConnection::sessionBus(), QApplication::arguments().mid(1)))
        return *status;
    QNBApplication applicationState;
    ApplicationState::Install(&applicationState);

    // Without these the disk media keep the silent stand-ins and their timers never fire.
    QtMainThreadExecutor executor;
    MainThreadExecutors::Install(&executor);
    QtFlushScheduler scheduler;
    FlushSchedulers::Install(&scheduler);
    QuenbyApplicationServices services(UserDefaults::Standard());
    ApplicationServices::Install(&services);
    WidgetAlertPresenter alerts;
    AlertPresenters::Install(&alerts);

    // A logout, a shutdown or Ctrl-C ends the application in order: the machines close
    // below and their drives write their changes back, instead of the signal's default
    // action ending the process with every change since the last flush. The request
    // reaches the main thread as an event; when the main thread does not take it up (it
    // is stuck or busy), the watch writes the disks back itself and ends the process.
    // Taken up, the request begins the orderly end at once: the modal windows close, and
    // however long the loops they ran take to unwind (many alerts over busy machines),
    // the watch leaves the machines to that end for 15 s; an end that hangs still (a
    // machine's thread that never stops) is ended as a stuck main thread is.
    std::atomic<int> signalStatus{0};
    TerminationWatch termination(QuitOnTermination(signalStatus,
                                                   [&termination] {
                                                       if (!termination.BeginEnding())
                                                           TerminationWatch::WaitForTheEnd();
                                                       CloseModalWindows();
                                                   }),
                                 std::chrono::seconds(5), std::chrono::seconds(20), std::chrono::seconds(15));
    // A display that goes away (the X server ended without a signal to us) ends the
    // application likewise, its disks written back, instead of Qt's exit taking the
    // machines' objects away from under their threads.
    DisplayLossGuard displayLoss;
    // So does anything that reaches std::terminate: the disks are written back first.
    TerminateGuard terminate;

    int status = 0;
    {
        QNBAppDelegate delegate(UserDefaults::Standard());
        delegate.applicationWillFinishLaunching();
        QNBSleepWatcher sleepWatcher;
        delegate.applicationDidFinishLaunching();
        // Scripts drive the machines over the session bus; without one the application runs
        // unscripted.
        QNBScriptingService scripting;
        scripting.start(QDBusConnection::sessionBus());
        // A machine document's file: its configuration, and its saved state when it has one.
        QNBDocumentController::shared().setDocumentFileReader(
            [](const std::string& path, std::string& error) -> std::shared_ptr<QNBDocument> {
                std::shared_ptr<QNBDocument> document = QNBDocument::Create();
                if (document && document->readFromPath(path))
                    return document;
                error = Format(LocalizedFormat("DocumentCannotBeOpened"),
                               std::filesystem::path(path).filename().string());
                return nullptr;
            });
        // The commands that change host folders ask the open machines which they mount.
        IMountedFolders::Install(&QNBDocumentController::mountedFolders());
        // The disk search window inserts a chosen image as a file handed to the application;
        // one that goes in nowhere is told over the search window.
        QNBSearchDiskController::setFileOpener([](const std::string& path) {
            QNBDocumentController::shared().openDocumentFromMenu(path, QNBSearchDiskController::searchDiskController());
        });
        // Windows of an earlier run are never restored: the files the desktop hands over
        // open, else the first window is a new machine.
        bool opened = false;
        for (const QString& argument : QApplication::arguments().mid(1)) {
            // A signal taken up in an alert's loop while the application starts ends it.
            if (signalStatus != 0)
                break;
            bool usedExistingDocument = false;
            std::string error;
            if (QNBDocumentController::shared().openDocumentWithContentsOfURL(
                    QNBApplicationActivation::FileOfArgument(argument), true, usedExistingDocument, error))
                opened = true;
            else if (!error.empty())
                RunCriticalAlert(std::nullopt, "%@", std::nullopt, std::nullopt, error);
        }
        if (!opened && signalStatus == 0)
            QNBDocumentController::shared().openUntitledDocumentAndDisplay();
        // A signal taken up while the application was still starting (in an alert's loop)
        // has ended that loop only.
        if (signalStatus == 0)
            status = application.exec();
        if (signalStatus != 0)
            status = signalStatus;
        if (!termination.BeginEnding())
            TerminationWatch::WaitForTheEnd();
        QNBDocumentController::shared().closeAllDocuments();
        // The closed documents go with the queued work of their windows.
        QApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QNBSearchDiskController::setFileOpener(nullptr);
        IMountedFolders::Install(nullptr);
        delegate.applicationWillTerminate();
    }
    // Still under the end's watch: a sound device that stopped taking sound holds its close.
    QNBAudioMixer::StopShared();

    AlertPresenters::Install(nullptr);
    ApplicationState::Install(nullptr);
    ApplicationServices::Install(nullptr);
    FlushSchedulers::Install(nullptr);
    MainThreadExecutors::Install(nullptr);
    return status;
}
