#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/config/QNBConfigurableItem.h"

class QNBConfiguration;

// The outline of a machine configuration: the machine at the root, then its slots and
// what is plugged into them, its built-in connections and its fixed components, each item
// naming the editor class that edits it. No widgets: the sheet's outline view reaches it
// through an item-model adapter (QNBConfigOutlineModel). Every name is a text of the
// string table.
class QNBConfigDataSource {
public:
    // Keeps the configuration (not owned) and builds the tree from it.
    void setConfiguration(QNBConfiguration* configuration);
    void buildConfigTree();
    QNBConfiguration* configuration() const { return mConfiguration; }
    QNBConfigurableItem* rootItem() const { return mRootItem.get(); }

    // Parts of the tree; the editors rebuild the pieces they change with these.
    static std::unique_ptr<QNBConfigurableItem> buildTreeForConfiguration(const QNBConfiguration& configuration);
    static std::unique_ptr<QNBConfigurableItem> buildSlotsTreeForConfiguration(const QNBConfiguration& configuration);
    static std::unique_ptr<QNBConfigurableItem> buildBuiltInTreeForConfiguration(const QNBConfiguration& configuration);
    static std::unique_ptr<QNBConfigurableItem> buildComponentTreeForConfiguration(const QNBConfiguration& configuration);
    static std::unique_ptr<QNBConfigurableItem> buildGameConnectorTreeForConfiguration(const QNBConfiguration& configuration);
    // The video switch with the monitor behind it, at that place.
    static std::unique_ptr<QNBConfigurableItem> make80ColumnCardSubtree(std::optional<std::string> placeName);
    static std::unique_ptr<QNBConfigurableItem> makeZ80CardSubtree(const QNBConfiguration& configuration);
    static std::unique_ptr<QNBConfigurableItem> makeRamWorksCardSubtree(const QNBConfiguration& configuration);
    // The serial device of a Super Serial Card, named by its port ("CfgNoSerialDevice" for
    // none or an empty name).
    static std::unique_ptr<QNBConfigurableItem> makeSSCCardSubtree(const std::optional<std::string>& deviceName,
                                                                   int slot);
    // The cassette interface's place with the recorder of that device type, or empty for 0.
    static std::unique_ptr<QNBConfigurableItem> makeCassetteItem(int deviceType);

    // "CfgAuxSlot" for slot 0 of a IIe, else "CfgSlot" with the slot number.
    static std::string getNameForSlot(int slot, int computerType);
    static std::string getNameForCardType(int cardType);
    static std::string getNameForDeviceType(int deviceType);
    // "CfgDevConn" with connection + 1, only for a card with more than one connection.
    static std::optional<std::string> getNameForCard(int cardType, int connection);
    static std::string getEmptyName();

    // What the outline view asks. The invisible top is none; its only child is the root.
    int numberOfChildrenOfItem(const QNBConfigurableItem* item) const;
    QNBConfigurableItem* child(int index, const QNBConfigurableItem* item) const;
    bool isItemExpandable(const QNBConfigurableItem* item) const;
    // For the column "ItemNames": "place: name", the name alone, or the place alone.
    static std::string objectValueForTableColumn(const std::string& column, const QNBConfigurableItem* item);

private:
    QNBConfiguration* mConfiguration = nullptr;
    std::unique_ptr<QNBConfigurableItem> mRootItem;
};
