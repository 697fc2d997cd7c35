// Draws the pictures of the game-controller window's device list into the given folder:
// "GamepadPicture.png" and "JoystickPicture.png", 128 x 128 with a transparent ground,
// shown at half that size (sharp on screens of double density).
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

constexpr int kSize = 128;
const QColor kOutline(24, 24, 28);
const QColor kShadow(20, 20, 24);

QLinearGradient PlasticBody(qreal top, qreal bottom)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, QColor(96, 100, 110));
    gradient.setColorAt(1, QColor(40, 42, 48));
    return gradient;
}

QImage Blank()
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A pad held in both hands: two grips, a direction cross, four buttons, two thumb sticks.
QImage Gamepad()
{
    QImage image = Blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.moveTo(30, 38);
    body.cubicTo(44, 32, 84, 32, 98, 38);
    body.cubicTo(116, 44, 124, 78, 120, 94);
    body.cubicTo(116, 108, 102, 106, 94, 94);
    body.cubicTo(88, 86, 82, 82, 64, 82);
    body.cubicTo(46, 82, 40, 86, 34, 94);
    body.cubicTo(26, 106, 12, 108, 8, 94);
    body.cubicTo(4, 78, 12, 44, 30, 38);
    painter.setPen(QPen(kOutline, 2));
    painter.setBrush(PlasticBody(32, 108));
    painter.drawPath(body);

    painter.setPen(Qt::NoPen);
    painter.setBrush(kShadow);
    painter.drawRoundedRect(QRectF(22, 53, 24, 8), 2, 2);
    painter.drawRoundedRect(QRectF(30, 45, 8, 24), 2, 2);

    const QColor colours[4] = {QColor(60, 170, 80), QColor(210, 60, 60), QColor(60, 110, 210), QColor(230, 190, 40)};
    const QPointF centres[4] = {{96, 66}, {106, 56}, {86, 56}, {96, 46}};
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(colours[i].darker(130));
        painter.drawEllipse(centres[i], 5.5, 5.5);
        painter.setBrush(colours[i]);
        painter.drawEllipse(centres[i] - QPointF(0.6, 0.8), 4.3, 4.3);
    }
    for (QPointF centre : {QPointF(50, 76), QPointF(78, 76)}) {
        painter.setBrush(kShadow);
        painter.drawEllipse(centre, 8, 8);
        QRadialGradient cap(centre - QPointF(2, 2), 7);
        cap.setColorAt(0, QColor(120, 124, 134));
        cap.setColorAt(1, QColor(50, 52, 58));
        painter.setBrush(cap);
        painter.drawEllipse(centre, 6, 6);
    }
    return image;
}

// A desk joystick: a base with a fire button and a shaft with a ball knob.
QImage Joystick()
{
    QImage image = Blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath base;
    base.moveTo(18, 92);
    base.lineTo(28, 80);
    base.lineTo(100, 80);
    base.lineTo(110, 92);
    base.lineTo(110, 112);
    base.lineTo(18, 112);
    base.closeSubpath();
    painter.setPen(QPen(kOutline, 2));
    painter.setBrush(PlasticBody(80, 118));
    painter.drawPath(base);
    painter.setBrush(kShadow);
    painter.drawEllipse(QPointF(64, 84), 16, 6);

    QLinearGradient shaft(58, 0, 70, 0);
    shaft.setColorAt(0, QColor(150, 154, 160));
    shaft.setColorAt(1, QColor(70, 72, 78));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shaft);
    painter.drawRoundedRect(QRectF(59, 36, 10, 48), 3, 3);

    QRadialGradient knob(QPointF(58, 24), 18);
    knob.setColorAt(0, QColor(240, 90, 80));
    knob.setColorAt(1, QColor(150, 30, 30));
    painter.setBrush(knob);
    painter.setPen(QPen(QColor(90, 20, 20), 1.5));
    painter.drawEllipse(QPointF(64, 28), 14, 14);
    painter.setBrush(QColor(210, 60, 60));
    painter.drawEllipse(QPointF(94, 88), 6, 3);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenby-gamedevices <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const auto& [name, image] : {std::pair{"GamepadPicture.png", Gamepad()}, {"JoystickPicture.png", Joystick()}}) {
        if (!image.save(folder + "/" + name)) {
            std::fprintf(stderr, "quenby-gamedevices: cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
