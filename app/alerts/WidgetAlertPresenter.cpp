#include "app/alerts/WidgetAlertPresenter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTextDocument>

#include <vector>

#include "app/alerts/SuppressableAlertWindow.h"
#include "platform/ShownText.h"

namespace {

QMessageBox::Icon IconOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// The window and the windows it stands over, the machine window last (a printer's output
// window, then its machine's).
std::vector<QWidget*> WindowAndThoseUnder(QWidget* window)
{
    std::vector<QWidget*> chain;
    for (QWidget* each = window ? window->window() : nullptr; each;
         each = each->parentWidget() ? each->parentWidget()->window() : nullptr)
        chain.push_back(each);
    return chain;
}

} // namespace

bool WidgetAlertPresenter::RunAlert(const AlertRequest& request)
{
    return RunAlertChoosing(request) == AlertButton::First;
}

AlertButton WidgetAlertPresenter::RunAlertChoosing(const AlertRequest& request)
{
    // The alert is the window's child, so that it opens over it and the window manager
    // keeps it there; a child goes with its window, hence the guard.
    QWidget* over = request.window ? request.window->window() : nullptr;
    BringWindowForward(over);
    QPointer<QMessageBox> guard = new QMessageBox(over);
    QMessageBox& box = *guard;
    // The title of the window the alert's window stands over, if any (a printer's output
    // window over its machine's), names the machine; else the program's own name:
    // Diskferry's alerts are its own, not Quenby's.
    const std::vector<QWidget*> under = WindowAndThoseUnder(over);
    box.setWindowTitle(under.empty() ? QGuiApplication::applicationDisplayName() : under.back()->windowTitle());
    box.setIcon(IconOf(request.style));
    box.setTextFormat(Qt::PlainText);
    const QString title = request.title ? QString::fromStdString(*request.title) : QString();
    const QString text = request.text ? QString::fromStdString(*request.text) : QString();
    // The texts may quote names from outside of any length; the alert shows them
    // shortened, and its details the whole texts.
    const QString shownTitle = ShownText(title);
    const QString shownText = ShownText(text);
    // A title is the bold message with the text beneath it; a text alone is the message.
    if (request.title) {
        box.setText(shownTitle);
        // The informative text has no format setting of its own and would take a text
        // with tags (a file name, say) as markup. Its spaces stay spaces, or a long text
        // could not wrap.
        if (request.text)
            box.setInformativeText(Qt::convertFromPlainText(shownText, Qt::WhiteSpaceNormal));
    } else if (request.text) {
        box.setText(shownText);
    }
    if (shownTitle != title || shownText != text) {
        box.setDetailedText(request.title && request.text ? title + "\n\n" + text : title + text);
        // Breaking a line of a megabyte at word boundaries takes a minute; anywhere, a
        // moment.
        if (auto* details = box.findChild<QTextEdit*>())
            details->setWordWrapMode(QTextOption::WrapAnywhere);
    }
    QPushButton* first = box.addButton(QString::fromStdString(request.firstButton), QMessageBox::AcceptRole);
    if (request.firstButtonToolTip)
        first->setToolTip(QString::fromStdString(*request.firstButtonToolTip));
    box.setDefaultButton(first);
    QPushButton* second = nullptr;
    if (request.secondButton) {
        second = box.addButton(QString::fromStdString(*request.secondButton), QMessageBox::RejectRole);
        if (request.secondButtonToolTip)
            second->setToolTip(QString::fromStdString(*request.secondButtonToolTip));
        box.setEscapeButton(second);
    }
    // The desktop's button order sets a choice that loses something apart from the others.
    QPushButton* third = request.thirdButton
                             ? box.addButton(QString::fromStdString(*request.thirdButton), QMessageBox::DestructiveRole)
                             : nullptr;
    box.exec();
    if (!guard)
        return AlertButton::Second;
    const QAbstractButton* clicked = box.clickedButton();
    const AlertButton chosen = clicked == first                ? AlertButton::First
                               : third && clicked == third ? AlertButton::Third
                                                           : AlertButton::Second;
    delete guard.data();
    return chosen;
}

void BringWindowForward(QWidget* window)
{
    // The windows it stands over first (the machine window under a printer's output), so
    // that it ends up in front of them.
    const std::vector<QWidget*> chain = WindowAndThoseUnder(window);
    for (auto each = chain.rbegin(); each != chain.rend(); ++each) {
        if ((*each)->isMinimized())
            (*each)->setWindowState((*each)->windowState() & ~Qt::WindowMinimized);
        (*each)->raise();
    }
    if (window)
        window->window()->activateWindow();
}

bool WidgetAlertPresenter::RunSuppressableAlert(const std::string& message)
{
    SuppressableAlertWindow window(message);
    window.exec();
    return window.neverAgain();
}
