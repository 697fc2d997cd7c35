#include "app/config/QNBConfigurableItem.h"

#include <algorithm>

#include "app/config/QNBConfigDataSource.h"

QNBConfigurableItem::QNBConfigurableItem(std::optional<std::string> itemName,
                                         std::optional<std::string> connectionName,
                                         std::optional<std::string> userInterface, bool dummy, int slot,
                                         int connection)
    : mDummy(dummy), mItemName(std::move(itemName)), mConnectionName(std::move(connectionName)),
      mUserInterface(std::move(userInterface)), mSlotNo(slot), mConnection(connection)
{
}

std::unique_ptr<QNBConfigurableItem> QNBConfigurableItem::configurableItemNamed(
    std::optional<std::string> itemName, std::optional<std::string> connectionName,
    std::optional<std::string> userInterface, bool dummy, int slot, int connection)
{
    return std::make_unique<QNBConfigurableItem>(std::move(itemName), std::move(connectionName),
                                                 std::move(userInterface), dummy, slot, connection);
}

void QNBConfigurableItem::addSubItem(std::unique_ptr<QNBConfigurableItem> item)
{
    item->mParent = this;
    mSubItems.push_back(std::move(item));
}

void QNBConfigurableItem::replaceSubItem(std::unique_ptr<QNBConfigurableItem> item, int index)
{
    if (index < 0 || index >= subItemCount())
        return;
    item->mParent = this;
    mSubItems[size_t(index)] = std::move(item);
}

QNBConfigurableItem* QNBConfigurableItem::subItemAtIndex(int index) const
{
    if (index < 0 || index >= subItemCount())
        return nullptr;
    return mSubItems[size_t(index)].get();
}

void QNBConfigurableItem::addEmptyConnectionNamed(std::optional<std::string> connectionName,
                                                  std::optional<std::string> userInterface, int slot,
                                                  int connection)
{
    addSubItem(configurableItemNamed(QNBConfigDataSource::getEmptyName(), std::move(connectionName),
                                     std::move(userInterface), true, slot, connection));
}

void QNBConfigurableItem::setupWith(std::unique_ptr<QNBConfigurableItem> other)
{
    if (!other)
        return;
    mDummy = other->mDummy;
    mItemName = std::move(other->mItemName);
    mConnectionName = std::move(other->mConnectionName);
    mUserInterface = std::move(other->mUserInterface);
    mSlotNo = other->mSlotNo;
    setSubItems(other->takeSubItems());
}

std::vector<std::unique_ptr<QNBConfigurableItem>> QNBConfigurableItem::takeSubItems()
{
    std::vector<std::unique_ptr<QNBConfigurableItem>> items = std::move(mSubItems);
    mSubItems.clear();
    for (auto& item : items)
        item->mParent = nullptr;
    return items;
}

void QNBConfigurableItem::setSubItems(std::vector<std::unique_ptr<QNBConfigurableItem>> items)
{
    mSubItems = std::move(items);
    for (auto& item : mSubItems)
        item->mParent = this;
}

int QNBConfigurableItem::indexInParent() const
{
    if (!mParent)
        return 0;
    const auto& siblings = mParent->mSubItems;
    const auto found = std::find_if(siblings.begin(), siblings.end(),
                                    [this](const auto& sibling) { return sibling.get() == this; });
    return int(found - siblings.begin());
}
