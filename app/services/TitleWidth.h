#pragma once

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

// The least width at which a window's title shows whole in the title bar that the desktop
// draws: the title in bold at the application's font size, as most window decorations
// draw it (their own font is not known here), and room for the window's icon and its
// three buttons. Header only, so that Diskferry's windows share it.
inline int TitleBarWidth(const QWidget& window)
{
    // The icon and three buttons of about a title bar's height, and the bar's margins.
    constexpr int kDecorations = 4 * 24 + 40;
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + kDecorations;
}

// Gives a window, before it first shows, at least the width of its title; its layout may
// ask for more.
inline void WidenForTitle(QWidget& window)
{
    const QSize hint = window.sizeHint();
    window.resize(std::max(hint.width(), TitleBarWidth(window)), hint.height());
}
