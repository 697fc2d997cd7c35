#pragma once

#include <QAbstractItemModel>

#include <memory>

#include "app/config/QNBConfigDataSource.h"

// The configuration sheet's outline as a Qt item model: one column ("ItemNames") over the
// data source's tree, whose items are the indexes' internal pointers. Items keep their
// identity when their contents change, so a selection survives a replacement.
class QNBConfigOutlineModel : public QAbstractItemModel {
public:
    explicit QNBConfigOutlineModel(QNBConfigDataSource& dataSource, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QNBConfigurableItem* itemAt(const QModelIndex& index);
    QModelIndex indexOfItem(const QNBConfigurableItem* item) const;

    // The data source builds the whole tree from the configuration.
    void setConfiguration(QNBConfiguration* configuration);
    // The item takes over the other's contents (QNBConfigurableItem::setupWith), with its
    // old children removed and the new ones inserted as the view must be told.
    void setupItemWith(QNBConfigurableItem* item, std::unique_ptr<QNBConfigurableItem> other);

private:
    QNBConfigDataSource& mDataSource;
};
