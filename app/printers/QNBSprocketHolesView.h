#pragma once

#include <QColor>
#include <QWidget>

class QNBMatrixPrinterView;

// A strip of feed holes beside the paper, every half inch, with the paper's perforations
// continued across it.
class QNBSprocketHolesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 41;
    // The grey the paper lies on, in the holes and beside the paper.
    static inline const QColor kBehindPaper{243, 243, 243};

    // The view tells the form length; not owned.
    QNBSprocketHolesView(bool leftSide, QNBMatrixPrinterView* view, QWidget* parent = nullptr);

    void setFrameHeight(int height);
    bool IsLeftSide() const { return mLeftSide; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QNBMatrixPrinterView* mView;
    bool mLeftSide;
};
