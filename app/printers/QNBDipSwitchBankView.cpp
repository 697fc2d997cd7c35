#include "app/printers/QNBDipSwitchBankView.h"

#include <QPainter>

QNBDipSwitchBankView::QNBDipSwitchBankView(const QString& caption, int switches, QWidget* parent)
    : QWidget(parent), mCaption(caption), mOn(size_t(switches), false)
{
    setFixedSize(kSwitchWidth * switches + 2 * kMargin, 56);
}

void QNBDipSwitchBankView::Show(const std::vector<bool>& on)
{
    std::vector<bool> shown(mOn.size(), false);
    for (size_t n = 0; n < shown.size() && n < on.size(); ++n)
        shown[n] = on[n];
    if (shown != mOn) {
        mOn = shown;
        update();
    }
}

void QNBDipSwitchBankView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(178, 34, 34)); // the switch block's red housing
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, width(), 12), Qt::AlignCenter, mCaption);
    for (size_t n = 0; n < mOn.size(); ++n) {
        const QRect slot(kMargin + int(n) * kSwitchWidth + 4, 14, kSwitchWidth - 8, 26);
        painter.fillRect(slot, QColor(40, 40, 40));
        const QRect lever(slot.x() + 1, mOn[n] ? slot.y() + 1 : slot.center().y() + 1, slot.width() - 2,
                          slot.height() / 2 - 2);
        painter.fillRect(lever, QColor(235, 235, 235));
        painter.drawText(QRect(slot.x() - 4, 42, kSwitchWidth, 12), Qt::AlignCenter, QString::number(n + 1));
    }
}
