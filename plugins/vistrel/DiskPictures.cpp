#include "plugins/vistrel/DiskPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

const QColor kMedia(92, 62, 34);
const QColor kMediaDark(58, 38, 20);

}  // namespace

QPicture GetDiskettePicture()
{
    QPicture picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // The black jacket, lit from the upper left.
    QLinearGradient jacket(0, 0, 600, 600);
    jacket.setColorAt(0, QColor(46, 46, 50));
    jacket.setColorAt(1, QColor(18, 18, 20));
    painter.setPen(Qt::NoPen);
    painter.setBrush(jacket);
    painter.drawRoundedRect(QRectF(0, 0, 600, 600), 6, 6);

    // The hub opening: the jacket's hole, the disk's reinforcing ring and the spindle hole
    // that shows what lies behind the diskette.
    QRadialGradient media(300, 300, 96);
    media.setColorAt(0.6, kMedia);
    media.setColorAt(1, kMediaDark);
    painter.setBrush(media);
    painter.drawEllipse(QPointF(300, 300), 96, 96);
    painter.setBrush(QColor(150, 132, 104));
    painter.drawEllipse(QPointF(300, 300), 66, 66);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(QPointF(300, 300), 50, 50);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The index hole and the head slot, where the media shows.
    painter.setBrush(kMediaDark);
    painter.drawEllipse(QPointF(392, 262), 9, 9);
    QLinearGradient slot(0, 400, 0, 578);
    slot.setColorAt(0, kMediaDark);
    slot.setColorAt(1, kMedia);
    painter.setBrush(slot);
    painter.drawRoundedRect(QRectF(276, 404, 48, 174), 24, 24);

    // The strain-relief notches on the lower edge.
    painter.setBrush(QColor(10, 10, 12));
    painter.drawRect(QRectF(236, 588, 10, 12));
    painter.drawRect(QRectF(354, 588, 10, 12));
    painter.end();
    return picture;
}

QPicture GetHardDiskPicture()
{
    QPicture picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // A desktop hard-disk case seen slightly from above: top, front and a shadow.
    QRadialGradient shadow(300, 470, 260);
    shadow.setColorAt(0, QColor(0, 0, 0, 90));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setBrush(shadow);
    painter.drawEllipse(QPointF(300, 470), 290, 70);

    QPainterPath top;
    top.moveTo(90, 200);
    top.lineTo(510, 200);
    top.lineTo(560, 260);
    top.lineTo(40, 260);
    top.closeSubpath();
    QLinearGradient topShade(0, 200, 0, 260);
    topShade.setColorAt(0, QColor(232, 226, 206));
    topShade.setColorAt(1, QColor(214, 207, 186));
    painter.setBrush(topShade);
    painter.drawPath(top);

    QLinearGradient front(0, 260, 0, 460);
    front.setColorAt(0, QColor(206, 199, 176));
    front.setColorAt(1, QColor(170, 163, 142));
    painter.setBrush(front);
    painter.drawRoundedRect(QRectF(40, 260, 520, 200), 10, 10);

    // Ventilation grooves, the activity light and the power button.
    painter.setBrush(QColor(120, 114, 98));
    for (int i = 0; i < 6; ++i)
        painter.drawRoundedRect(QRectF(80, 300 + i * 22, 300, 7), 3, 3);
    QRadialGradient light(470, 410, 14);
    light.setColorAt(0, QColor(170, 255, 150));
    light.setColorAt(1, QColor(30, 140, 40));
    painter.setBrush(light);
    painter.drawEllipse(QPointF(470, 410), 12, 12);
    painter.setBrush(QColor(90, 86, 74));
    painter.drawEllipse(QPointF(470, 320), 22, 22);
    painter.setBrush(QColor(196, 190, 168));
    painter.drawEllipse(QPointF(470, 320), 17, 17);
    painter.end();
    return picture;
}
