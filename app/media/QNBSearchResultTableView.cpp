#include "app/media/QNBSearchResultTableView.h"

#include <QDrag>
#include <QMimeData>

#include <vector>

#include "app/media/QNBSearchDiskController.h"

QNBSearchResultTableView::QNBSearchResultTableView(QNBSearchDiskController& dataSource, QWidget* parent)
    : QTableView(parent), mDataSource(dataSource)
{
}

QPoint QNBSearchResultTableView::dragHotSpot(QSize imageSize)
{
    // The image's offset from a centred position is (w/2 - w/4, h/2 - w/4).
    const int width = imageSize.width();
    const int height = imageSize.height();
    const QPoint offset(width / 2 - width / 4, height / 2 - width / 4);
    return QPoint(width / 2, height / 2) - offset;
}

void QNBSearchResultTableView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    QMimeData* data = mDataSource.writeRows({row});
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap picture = mDataSource.dragImageForRow(row);
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        drag->setHotSpot(dragHotSpot(picture.size()));
    }
    drag->exec(supportedActions & (Qt::CopyAction | Qt::LinkAction), Qt::CopyAction);
}
