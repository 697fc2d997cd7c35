// The performance drawer of a machine window: a dock widget beside the screen whose
// controller samples the machine every half second while it is open.
#include "app/document/QNBDocument.h"

#include <QDockWidget>
#include <QMainWindow>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBPerformanceController.h"
#include "app/shell/QNBAppDelegate.h"
#include "platform/LocalizedStrings.h"

namespace {

constexpr int kPerformanceInterval = 500; // milliseconds

// The devices drawer stands in a column on the left and right edges.
bool DevicesInColumn()
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    const unsigned edge = delegate ? delegate->getPreferredDevDrawerEdge() : 0;
    return edge == 0 || edge == 2;
}

} // namespace

QDockWidget* QNBDocument::makePerformanceDrawer()
{
    if (mPerformanceDrawer)
        return mPerformanceDrawer;
    QMainWindow* window = mainWindow();
    if (!window)
        return nullptr;
    auto* drawer = new QDockWidget(QString::fromStdString(LocalizedText("PerformanceDrawerTitle")), window);
    drawer->setObjectName("PerformanceDrawer");
    // Opened and closed by the command only, so that the timer follows it.
    drawer->setFeatures(QDockWidget::NoDockWidgetFeatures);
    drawer->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // The window may outlast the document by an event-loop pass.
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    auto* controller = new QNBPerformanceController(
        [weak]() -> AIIComputer* {
            std::shared_ptr<QNBDocument> document = weak.lock();
            return document ? document->computer() : nullptr;
        },
        [weak] {
            std::shared_ptr<QNBDocument> document = weak.lock();
            QNBConfiguration* configuration = document ? document->configuration() : nullptr;
            return configuration ? unsigned(configuration->GetVideoScanFreq()) : 60u;
        },
        drawer);
    drawer->setWidget(controller->makeView(drawer));
    window->addDockWidget(Qt::RightDockWidgetArea, drawer);
    drawer->hide();
    mPerformanceDrawer = drawer;
    mPerformanceController = controller;
    return drawer;
}

QNBPerformanceController* QNBDocument::performanceController() const { return mPerformanceController; }

QDockWidget* QNBDocument::performanceDrawer() const { return mPerformanceDrawer; }

bool QNBDocument::isPerformanceDrawerOpen() const { return mPerformanceDrawer && !mPerformanceDrawer->isHidden(); }

void QNBDocument::OnShowPerformance()
{
    if (isPerformanceDrawerOpen()) {
        mPerformanceDrawer->hide();
        performanceDrawerDidClose();
        return;
    }
    QDockWidget* drawer = makePerformanceDrawer();
    QMainWindow* window = mainWindow();
    if (!drawer || !window)
        return;
    const Qt::DockWidgetArea edge = DevicesInColumn() ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea;
    if (window->dockWidgetArea(drawer) != edge)
        window->addDockWidget(edge, drawer);
    performanceDrawerWillOpen();
    drawer->show();
}

void QNBDocument::performanceDrawerWillOpen()
{
    if (!mPerformanceController)
        return;
    mPerformanceController->StartSeries();
    // A timer left from before stops with its replacement.
    mPerformanceTimer = std::make_unique<QTimer>();
    mPerformanceTimer->setInterval(kPerformanceInterval);
    QObject::connect(mPerformanceTimer.get(), &QTimer::timeout, mPerformanceController.data(),
                     &QNBPerformanceController::OnPerformanceTimer);
    mPerformanceTimer->start();
}

void QNBDocument::performanceDrawerDidClose() { mPerformanceTimer.reset(); }

void QNBDocument::performanceDrawerOnFreeze()
{
    if (mPerformanceController)
        mPerformanceController->OnFreeze();
}
