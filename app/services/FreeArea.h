#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <algorithm>

// Keeping a window's frame (the title bar and border the window manager puts around it)
// within the screen's free area. Header only, as TitleWidth.h.

// How far the window's frame reaches around its content; none before the window manager
// has framed it.
inline QMargins FrameMargins(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                    frame.bottom() - inside.bottom());
}

// Where the frame's corner goes so that the frame, moved the least way, lies within the
// area; a frame larger than the area keeps its title bar and its left edge on the screen.
inline QPoint FrameCornerWithin(const QRect& frame, const QRect& area)
{
    return QPoint(std::clamp(frame.left(), area.left(), area.left() + std::max(area.width() - frame.width(), 0)),
                  std::clamp(frame.top(), area.top(), area.top() + std::max(area.height() - frame.height(), 0)));
}
