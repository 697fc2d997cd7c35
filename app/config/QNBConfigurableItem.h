#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One place of the configuration sheet's outline: a slot, a card connection, a built-in
// output or a component, with what sits there. A plain record with public fields; the item
// owns its children. Outline views keep pointers to items, so an item whose contents
// change keeps its identity (setupWith) instead of being replaced.
class QNBConfigurableItem {
public:
    QNBConfigurableItem(std::optional<std::string> itemName, std::optional<std::string> connectionName,
                        std::optional<std::string> userInterface, bool dummy, int slot = -1, int connection = 0);
    QNBConfigurableItem(const QNBConfigurableItem&) = delete;
    QNBConfigurableItem& operator=(const QNBConfigurableItem&) = delete;

    static std::unique_ptr<QNBConfigurableItem> configurableItemNamed(std::optional<std::string> itemName,
                                                                      std::optional<std::string> connectionName,
                                                                      std::optional<std::string> userInterface,
                                                                      bool dummy, int slot = -1, int connection = 0);

    void addSubItem(std::unique_ptr<QNBConfigurableItem> item);
    // An index at or beyond the count is ignored.
    void replaceSubItem(std::unique_ptr<QNBConfigurableItem> item, int index);
    // None when there are no children or the index is out of range.
    QNBConfigurableItem* subItemAtIndex(int index) const;
    int subItemCount() const { return int(mSubItems.size()); }
    // Appends an empty place ("CfgEmpty") with that place name and editor.
    void addEmptyConnectionNamed(std::optional<std::string> connectionName,
                                 std::optional<std::string> userInterface = std::nullopt, int slot = -1,
                                 int connection = 0);
    // Takes over the other item's contents and children; mConnection stays. None changes
    // nothing.
    void setupWith(std::unique_ptr<QNBConfigurableItem> other);

    // For outline adapters that announce the removal and insertion of children around
    // setupWith: the children leave this item, or come back.
    std::vector<std::unique_ptr<QNBConfigurableItem>> takeSubItems();
    void setSubItems(std::vector<std::unique_ptr<QNBConfigurableItem>> items);
    // The item holding this one; none for a tree's root.
    QNBConfigurableItem* parentItem() const { return mParent; }
    // This item's index among its parent's children; 0 for a root.
    int indexInParent() const;

    bool mDummy = false;
    std::optional<std::string> mItemName;       // what sits here, localized
    std::optional<std::string> mConnectionName; // the place itself, localized
    std::optional<std::string> mUserInterface;  // editor class name; none for headers
    int mSlotNo = -1;                           // 0-7; -1 when the item belongs to no slot
    int mConnection = 0;                        // connection on the card

private:
    std::vector<std::unique_ptr<QNBConfigurableItem>> mSubItems;
    QNBConfigurableItem* mParent = nullptr;
};
