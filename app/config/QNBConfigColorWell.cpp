#include "app/config/QNBConfigColorWell.h"

#include <QColorDialog>

QNBConfigColorWell::QNBConfigColorWell(QWidget* parent) : QPushButton(parent)
{
    setMinimumSize(44, 24);
    setColor(Qt::white);
    connect(this, &QPushButton::clicked, this, [this] { openDialog(); });
}

QNBConfigColorWell::~QNBConfigColorWell() { delete mDialog.data(); }

void QNBConfigColorWell::setColor(const QColor& color)
{
    mColor = color;
    setStyleSheet(QString("background-color: %1;").arg(color.name()));
    if (mDialog)
        mDialog->setCurrentColor(color);
}

void QNBConfigColorWell::chooseColor(const QColor& color)
{
    if (color == mColor)
        return;
    setColor(color);
    emit colorChanged(color);
}

void QNBConfigColorWell::openDialog()
{
    if (!mDialog) {
        // No parent: the dialog is a window of its own beside the window-modal sheet.
        mDialog = new QColorDialog(mColor);
        mDialog->setOption(QColorDialog::NoButtons);
        connect(mDialog, &QColorDialog::currentColorChanged, this, [this](const QColor& color) { chooseColor(color); });
    }
    mDialog->show();
    mDialog->raise();
}
