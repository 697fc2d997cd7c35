#pragma once

#include <QStyledItemDelegate>

// One controller of the game-controller window's device list: its picture and name in a
// box filled with the selection colour when it is the chosen one, the control colour
// when not.
class QNBGCConfigDeviceItemController : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kItemWidth = 156;
    static constexpr int kItemHeight = 96;
    static constexpr int kPictureSize = 56;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
