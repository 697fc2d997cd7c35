#include "app/alerts/SuppressableAlertWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "platform/LocalizedStrings.h"

namespace {
constexpr int kAlertIconSize = 64;
constexpr int kMessageWidth = 320;
} // namespace

SuppressableAlertWindow::SuppressableAlertWindow(const std::string& message, QWidget* parent)
    : QDialog(parent), mIcon(new QLabel(this)), mMessage(new QLabel(this)), mNeverAgainButton(new QCheckBox(this))
{
    setObjectName("SuppressableAlert");
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setModal(true);

    mIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(kAlertIconSize, kAlertIconSize));
    mIcon->setAlignment(Qt::AlignTop);
    mMessage->setText(QString::fromStdString(message));
    mMessage->setTextFormat(Qt::PlainText);
    mMessage->setWordWrap(true);
    mMessage->setMinimumWidth(kMessageWidth);
    mMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mNeverAgainButton->setText(QString::fromStdString(LocalizedText("SuppressAlertCheckbox")));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QString::fromStdString(LocalizedText("OKButtonText")),
                                         QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SuppressableAlertWindow::onOK);

    auto* layout = new QGridLayout(this);
    layout->addWidget(mIcon, 0, 0, 2, 1);
    layout->addWidget(mMessage, 0, 1);
    layout->addWidget(mNeverAgainButton, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool SuppressableAlertWindow::neverAgain() const { return mNeverAgainButton->isChecked(); }

void SuppressableAlertWindow::onOK() { accept(); }

void SuppressableAlertWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (parentWidget())
        return;
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
