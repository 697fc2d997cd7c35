// Diskferry: moves disks between a real Apple II and this computer over a serial cable.
#include <QApplication>

#include "app/alerts/WidgetAlertPresenter.h"
#include "platform/MainThreadExecutor.h"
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

    UserDefaults defaults(DiskferryDefaultsPath());
    DiskferryAppDelegate delegate(defaults);
    DiskferryController controller(delegate, mainThread);
    controller.show();
    const int status = QApplication::exec();
    // Windows closed on the way out are deleted now, so that their threads are joined
    // before anything they use goes away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AlertPresenters::Install(nullptr);
    return status;
}
