#include "app/config/QNBConfigDataSource.h"

#include "app/configuration/QNBConfiguration.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"

void QNBConfigDataSource::setConfiguration(QNBConfiguration* configuration)
{
    mConfiguration = configuration;
    buildConfigTree();
}

void QNBConfigDataSource::buildConfigTree()
{
    mRootItem = mConfiguration ? buildTreeForConfiguration(*mConfiguration) : nullptr;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::buildTreeForConfiguration(
    const QNBConfiguration& configuration)
{
    auto root = QNBConfigurableItem::configurableItemNamed(
        LocalizedText(Format("CfgMachine%d", configuration.GetComputerType())), std::nullopt, "QNBConfigComputer",
        false);
    root->addSubItem(buildSlotsTreeForConfiguration(configuration));
    root->addSubItem(buildBuiltInTreeForConfiguration(configuration));
    root->addSubItem(buildComponentTreeForConfiguration(configuration));
    return root;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::buildSlotsTreeForConfiguration(
    const QNBConfiguration& configuration)
{
    auto slotItems = QNBConfigurableItem::configurableItemNamed(LocalizedText("CfgSlotConnections"), std::nullopt,
                                                            std::nullopt, false);
    const int computerType = configuration.GetComputerType();
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        std::string placeName = getNameForSlot(slot, computerType);
        const int cardType = slot == 0 && computerType == AIIPrefs::kModelIIe ? configuration.GetAuxSlotContents()
                                                               : configuration.GetSlotContents(slot);
        if (cardType == AIICardEmpty) {
            slotItems->addEmptyConnectionNamed(placeName, "QNBConfigSlotController", slot);
            continue;
        }
        auto card = QNBConfigurableItem::configurableItemNamed(getNameForCardType(cardType), placeName,
                                                               "QNBConfigSlotController", false, slot);
        switch (cardType) {
        case AIICard80Column:
            card->addSubItem(make80ColumnCardSubtree(getNameForCard(cardType, 0)));
            break;
        case AIICardRamWorks:
            card->addSubItem(makeRamWorksCardSubtree(configuration));
            break;
        case AIICardZ80:
            card->addSubItem(makeZ80CardSubtree(configuration));
            break;
        case AIICardSuperSerial: {
            std::optional<std::string> port;
            if (auto value = configuration.SlotDevice(slot, 0).GetOption("CfgSerialPortName"))
                if (const std::string* text = value->string())
                    port = *text;
            card->addSubItem(makeSSCCardSubtree(port, slot));
            break;
        }
        default:
            for (int connection = 0; connection < AIIPrefs::NumberOfConnectionsForCardType(cardType); ++connection) {
                const int deviceType = configuration.SlotDevice(slot, connection).GetDeviceType();
                std::optional<std::string> connectionName = getNameForCard(cardType, connection);
                if (deviceType == QNBDeviceNone)
                    card->addEmptyConnectionNamed(connectionName, "QNBConfigDeviceController", slot, connection);
                else
                    card->addSubItem(QNBConfigurableItem::configurableItemNamed(
                        getNameForDeviceType(deviceType), connectionName, "QNBConfigDeviceController", false, slot,
                        connection));
            }
            break;
        }
        slotItems->addSubItem(std::move(card));
    }
    return slotItems;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::buildBuiltInTreeForConfiguration(
    const QNBConfiguration& configuration)
{
    auto builtIn = QNBConfigurableItem::configurableItemNamed(LocalizedText("CfgBuiltInConnections"), std::nullopt,
                                                              std::nullopt, false);
    // The IIe's 80-column firmware switches its own video; the older models need the
    // video switch between the built-in video and an 80-column card.
    if (configuration.GetComputerType() == AIIPrefs::kModelIIe)
        builtIn->addSubItem(QNBConfigurableItem::configurableItemNamed(
            LocalizedText("CfgMonitor"), LocalizedText("CfgVideoOut"), "QNBConfigMonitorController", false));
    else
        builtIn->addSubItem(make80ColumnCardSubtree(LocalizedText("CfgVideoOut")));
    builtIn->addSubItem(makeCassetteItem(configuration.FixedDevice(0).GetDeviceType()));
    builtIn->addSubItem(buildGameConnectorTreeForConfiguration(configuration));
    return builtIn;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::buildComponentTreeForConfiguration(
    const QNBConfiguration&)
{
    struct Component {
        const char* name;
        const char* editor;
    };
    static constexpr Component kComponents[] = {
        {TEXT_KEY("CfgProcessor"), "QNBConfigCPUController"},
        {TEXT_KEY("CfgRAMMemory"), "QNBConfigRAMController"},
        {TEXT_KEY("CfgROMMemory"), "QNBConfigROMController"},
        {TEXT_KEY("CfgSpeaker"), "QNBConfigSpeakerController"},
        {TEXT_KEY("CfgKeyboard"), "QNBConfigKeyboardController"},
        {TEXT_KEY("CfgCharGen"), "QNBConfigCharGenController"},
        {TEXT_KEY("CfgNoSlotClock"), "QNBConfigNoSlotClockController"},
    };
    auto components = QNBConfigurableItem::configurableItemNamed(LocalizedText("CfgComponents"), std::nullopt,
                                                                 std::nullopt, false);
    for (const Component& component : kComponents)
        components->addSubItem(QNBConfigurableItem::configurableItemNamed(LocalizedText(component.name),
                                                                          std::nullopt, component.editor, false));
    return components;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::buildGameConnectorTreeForConfiguration(
    const QNBConfiguration&)
{
    return QNBConfigurableItem::configurableItemNamed(LocalizedText("CfgGameConnector"), std::nullopt,
                                                      "QNBConfigGamecontController", false);
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::make80ColumnCardSubtree(std::optional<std::string> placeName)
{
    auto videoSwitch = QNBConfigurableItem::configurableItemNamed(LocalizedText("CfgVideoSwitch"), std::move(placeName),
                                                                  "QNBConfigSoftSwitchController", false);
    videoSwitch->addSubItem(QNBConfigurableItem::configurableItemNamed(LocalizedText("CfgMonitor"), std::nullopt,
                                                                       "QNBConfigMonitorController", false));
    return videoSwitch;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::makeZ80CardSubtree(const QNBConfiguration& configuration)
{
    return QNBConfigurableItem::configurableItemNamed(
        Format(LocalizedFormat("CfgZ80Processor"), configuration.GetZ80MHz()), std::nullopt, "QNBConfigZ80Controller",
        false);
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::makeRamWorksCardSubtree(const QNBConfiguration& configuration)
{
    const int onCard = configuration.GetRamWorksBanks() * 64;
    return QNBConfigurableItem::configurableItemNamed(Format(LocalizedFormat("CfgRamWorksCapacity"), onCard, onCard + 64),
                                                      std::nullopt, "QNBConfigRamWorksController", false);
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::makeSSCCardSubtree(
    const std::optional<std::string>& deviceName, int slot)
{
    std::string name = deviceName && !deviceName->empty() ? *deviceName : LocalizedText("CfgNoSerialDevice");
    return QNBConfigurableItem::configurableItemNamed(std::move(name), std::nullopt,
                                                      "QNBConfigSerialDeviceController", false, slot, 0);
}

std::unique_ptr<QNBConfigurableItem> QNBConfigDataSource::makeCassetteItem(int deviceType)
{
    const bool empty = deviceType == QNBDeviceNone;
    return QNBConfigurableItem::configurableItemNamed(empty ? getEmptyName() : getNameForDeviceType(deviceType),
                                                      LocalizedText("CfgCassetteInterface"),
                                                      "QNBConfigCassetteController", empty);
}

std::string QNBConfigDataSource::getNameForSlot(int slot, int computerType)
{
    if (slot == 0 && computerType == AIIPrefs::kModelIIe)
        return LocalizedText("CfgAuxSlot");
    return Format(LocalizedFormat("CfgSlot"), slot);
}

std::string QNBConfigDataSource::getNameForCardType(int cardType)
{
    return LocalizedText(Format("CfgCardType%02d", cardType));
}

std::string QNBConfigDataSource::getNameForDeviceType(int deviceType)
{
    return LocalizedText(Format("CfgDevType%02d", deviceType));
}

std::optional<std::string> QNBConfigDataSource::getNameForCard(int cardType, int connection)
{
    const int connections = AIIPrefs::NumberOfConnectionsForCardType(cardType);
    if (cardType == AIICardEmpty || connections <= 1 || connection >= connections)
        return std::nullopt;
    return Format(LocalizedFormat("CfgDevConn"), connection + 1);
}

std::string QNBConfigDataSource::getEmptyName() { return LocalizedText("CfgEmpty"); }

int QNBConfigDataSource::numberOfChildrenOfItem(const QNBConfigurableItem* item) const
{
    if (!item)
        return mRootItem ? 1 : 0;
    return item->subItemCount();
}

QNBConfigurableItem* QNBConfigDataSource::child(int index, const QNBConfigurableItem* item) const
{
    if (!item)
        return index == 0 ? mRootItem.get() : nullptr;
    return item->subItemAtIndex(index);
}

bool QNBConfigDataSource::isItemExpandable(const QNBConfigurableItem* item) const
{
    return numberOfChildrenOfItem(item) > 0;
}

std::string QNBConfigDataSource::objectValueForTableColumn(const std::string& column, const QNBConfigurableItem* item)
{
    if (column != "ItemNames" || !item)
        return std::string();
    if (item->mItemName && item->mConnectionName)
        return Format("%@: %@", *item->mConnectionName, *item->mItemName);
    if (item->mItemName)
        return *item->mItemName;
    return item->mConnectionName.value_or(std::string());
}
