#include "app/config/QNBGCConfigDeviceItemController.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

void QNBGCConfigDeviceItemController::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF box = QRectF(option.rect).adjusted(3.5, 3.5, -3.5, -3.5);
    QPainterPath outline;
    outline.addRoundedRect(box, 6, 6);
    painter->fillPath(outline, selected ? palette.highlight() : palette.button());
    painter->setPen(QPen(palette.mid().color(), 1));
    painter->drawPath(outline);

    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    const QRect pictureRect(option.rect.center().x() - kPictureSize / 2, option.rect.top() + 8, kPictureSize,
                            kPictureSize);
    if (!picture.isNull())
        painter->drawPixmap(pictureRect, picture);

    const QRect textRect(option.rect.left() + 6, pictureRect.bottom() + 4, option.rect.width() - 12,
                         option.rect.bottom() - pictureRect.bottom() - 8);
    painter->setPen(selected ? palette.highlightedText().color() : palette.buttonText().color());
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                       textRect.width());
    painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, name);
    painter->restore();
}

QSize QNBGCConfigDeviceItemController::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {kItemWidth, kItemHeight};
}
