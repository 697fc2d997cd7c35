#include "app/printers/QNBPaperWidget.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include "app/printers/QNBMatrixPrinterView.h"
#include "app/printers/QNBPaperPainter.h"

QNBPaperWidget::QNBPaperWidget(std::shared_ptr<QNBMatrixPrinterView> view, QWidget* parent)
    : QWidget(parent), mView(std::move(view))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QNBPaperWidget::prepareForRendering()
{
    const PaperSize frame = mView->renderingFrameSize();
    setFixedSize(int(std::ceil(frame.width)), int(std::ceil(frame.height)));
}

void QNBPaperWidget::paintEvent(QPaintEvent* event)
{
    std::shared_ptr<const QNBPaperSnapshot> snapshot = mView->Snapshot();
    QPainter painter(this);
    QNBPaperPainter::Draw(painter, *snapshot, event->rect(), QNBPaperPainter::Target::Screen);
}
