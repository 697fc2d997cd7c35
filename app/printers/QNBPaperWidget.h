#pragma once

#include <memory>

#include <QWidget>

class QNBMatrixPrinterView;

// The paper on screen: one point a pixel, the paper's top at the widget's top. It paints
// from a snapshot of the view, so the output thread may go on printing meanwhile.
class QNBPaperWidget : public QWidget {
    Q_OBJECT
public:
    explicit QNBPaperWidget(std::shared_ptr<QNBMatrixPrinterView> view, QWidget* parent = nullptr);

    // Takes the size of the paper as it is now: whole forms down past the lowest line.
    void prepareForRendering();
    QNBMatrixPrinterView& View() const { return *mView; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<QNBMatrixPrinterView> mView;
};
