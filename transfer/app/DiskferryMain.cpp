// Diskferry: moves disks between a real Apple II and this computer over a serial cable.
#include <QApplication>

#include <atomic>
#include <chrono>

#include "app/alerts/WidgetAlertPresenter.h"
#include "platform/MainThreadExecutor.h"
#include "platform/QuitOnTermination.h"
#include "platform/TerminationWatch.h"
#include "platform/UserDefaults.h"
#include "transfer/app/DiskferryAppDelegate.h"
#include "transfer/app/DiskferryController.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Diskferry"));
    WidgetAlertPresenter alerts;
    AlertPresenters::Install(&alerts);
    QtMainThreadExecutor mainThread;

    // A logout, a shutdown or Ctrl-C ends Diskferry in order: a transfer under way is
    // cancelled, and the disk image it was receiving goes with it.
    std::atomic<int> signalStatus{0};
    TerminationWatch termination(QuitOnTermination(signalStatus), std::chrono::seconds(5));

    int status = 0;
    {
        UserDefaults defaults(DiskferryDefaultsPath());
        DiskferryAppDelegate delegate(defaults);
        DiskferryController controller(delegate, mainThread);
        controller.show();
        if (signalStatus == 0)
            status = QApplication::exec();
        if (signalStatus != 0)
            status = signalStatus;
        if (!termination.BeginEnding())
            TerminationWatch::WaitForTheEnd();
        // Windows closed on the way out are deleted now, so that their threads are joined
        // before anything they use goes away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    AlertPresenters::Install(nullptr);
    return status;
}
