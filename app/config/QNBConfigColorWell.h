#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>

class QColorDialog;

// A button that shows a colour and opens a colour dialog to change it. The dialog stays
// open beside the sheet while the user tries colours, and follows the well's owner:
// it closes when the well goes away.
class QNBConfigColorWell : public QPushButton {
    Q_OBJECT

public:
    explicit QNBConfigColorWell(QWidget* parent = nullptr);
    ~QNBConfigColorWell() override;

    QColor color() const { return mColor; }
    // Shows the colour without telling anyone.
    void setColor(const QColor& color);

signals:
    // The user chose another colour.
    void colorChanged(const QColor& color);

private:
    void openDialog();
    void chooseColor(const QColor& color);

    QColor mColor;
    QPointer<QColorDialog> mDialog;
};
