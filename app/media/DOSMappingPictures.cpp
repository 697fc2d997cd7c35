#include "app/media/DOSMappingPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

constexpr int kPoints = 16;
constexpr qreal kScale = 2;

// A lit disc, light from the upper left and a darker rim, so it reads as a lamp.
void DrawDisc(QPainter& painter, QColor light, QColor dark)
{
    QRectF disc(2, 2, 12, 12);
    QRadialGradient gradient(QPointF(6, 5.5), 8);
    gradient.setColorAt(0, light.lighter(140));
    gradient.setColorAt(0.6, light);
    gradient.setColorAt(1, dark);
    painter.setBrush(gradient);
    painter.setPen(QPen(dark.darker(130), 0.8));
    painter.drawEllipse(disc);
}

QImage Draw(std::string_view name)
{
    QImage image(int(kPoints * kScale), int(kPoints * kScale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (name == "GreenCircle") {
        DrawDisc(painter, QColor(60, 190, 70), QColor(20, 110, 30));
    } else if (name == "NonVerified") {
        // Amber with a hollow centre: a DOS file, waiting for the user's word.
        DrawDisc(painter, QColor(245, 185, 40), QColor(180, 110, 0));
        painter.setBrush(QColor(255, 250, 235));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(8, 8), 2.2, 2.2);
    } else if (name == "RedCross") {
        QPainterPath cross;
        cross.moveTo(4, 4);
        cross.lineTo(12, 12);
        cross.moveTo(12, 4);
        cross.lineTo(4, 12);
        painter.strokePath(cross, QPen(QColor(130, 10, 10), 3.6, Qt::SolidLine, Qt::RoundCap));
        painter.strokePath(cross, QPen(QColor(220, 40, 35), 2.4, Qt::SolidLine, Qt::RoundCap));
    } else {
        return {};
    }
    return image;
}

} // namespace

QImage DOSMappingPicture(std::string_view name)
{
    // QImage, not QPixmap: it may outlive the application object, as these statics do.
    static const QImage green = Draw("GreenCircle");
    static const QImage amber = Draw("NonVerified");
    static const QImage red = Draw("RedCross");
    if (name == "GreenCircle")
        return green;
    if (name == "NonVerified")
        return amber;
    if (name == "RedCross")
        return red;
    return {};
}
