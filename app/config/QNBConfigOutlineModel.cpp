#include "app/config/QNBConfigOutlineModel.h"

QNBConfigOutlineModel::QNBConfigOutlineModel(QNBConfigDataSource& dataSource, QObject* parent)
    : QAbstractItemModel(parent), mDataSource(dataSource)
{
}

QNBConfigurableItem* QNBConfigOutlineModel::itemAt(const QModelIndex& index)
{
    return index.isValid() ? static_cast<QNBConfigurableItem*>(index.internalPointer()) : nullptr;
}

QModelIndex QNBConfigOutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    QNBConfigurableItem* child = mDataSource.child(row, itemAt(parent));
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex QNBConfigOutlineModel::parent(const QModelIndex& child) const
{
    const QNBConfigurableItem* item = itemAt(child);
    if (!item || !item->parentItem())
        return QModelIndex();
    return indexOfItem(item->parentItem());
}

int QNBConfigOutlineModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return mDataSource.numberOfChildrenOfItem(itemAt(parent));
}

int QNBConfigOutlineModel::columnCount(const QModelIndex&) const { return 1; }

QVariant QNBConfigOutlineModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return QString::fromStdString(QNBConfigDataSource::objectValueForTableColumn("ItemNames", itemAt(index)));
}

QModelIndex QNBConfigOutlineModel::indexOfItem(const QNBConfigurableItem* item) const
{
    if (!item)
        return QModelIndex();
    // The root is the top's only child; any other item is found by its place among its
    // parent's children.
    return createIndex(item->indexInParent(), 0, const_cast<QNBConfigurableItem*>(item));
}

void QNBConfigOutlineModel::setConfiguration(QNBConfiguration* configuration)
{
    beginResetModel();
    mDataSource.setConfiguration(configuration);
    endResetModel();
}

void QNBConfigOutlineModel::setupItemWith(QNBConfigurableItem* item, std::unique_ptr<QNBConfigurableItem> other)
{
    if (!item || !other)
        return;
    const QModelIndex index = indexOfItem(item);
    if (item->subItemCount() > 0) {
        beginRemoveRows(index, 0, item->subItemCount() - 1);
        item->takeSubItems();
        endRemoveRows();
    }
    std::vector<std::unique_ptr<QNBConfigurableItem>> children = other->takeSubItems();
    item->setupWith(std::move(other));
    if (!children.empty()) {
        beginInsertRows(index, 0, int(children.size()) - 1);
        item->setSubItems(std::move(children));
        endInsertRows();
    }
    emit dataChanged(index, index);
}
