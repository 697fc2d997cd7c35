#pragma once

#include <QTableView>

class QNBSearchDiskController;

// The disk search's results table. Its only difference from a plain table is the drag: the
// picture of the first dragged image instead of the rows' text.
class QNBSearchResultTableView : public QTableView {
    Q_OBJECT
public:
    explicit QNBSearchResultTableView(QNBSearchDiskController& dataSource, QWidget* parent = nullptr);

    // Where the pointer holds a drag image of this size: the picture hangs below and to the
    // right of the pointer by a quarter of its width.
    static QPoint dragHotSpot(QSize imageSize);

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QNBSearchDiskController& mDataSource;
};
