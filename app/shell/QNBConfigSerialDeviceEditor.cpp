/*
 * Puts the serial device editor for one slot connection into the configuration sheet's pane and
 * carries its options both ways. The constructor hands the editor a copy of the entry's options;
 * from then on a chosen device changes only the outline item, and the options go back into the
 * configuration when commitConfiguration runs.
 */
#include "app/shell/QNBConfigSerialDeviceEditor.h"

#include <QVBoxLayout>

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/printers/QNBConfigSerialDeviceController.h"

namespace {

QNBDeviceOptions EntryOptions(const QNBConfiguration& configuration, int slot, int connection)
{
    const std::shared_ptr<const QNBDeviceOptions>& options = configuration.SlotDevice(slot, connection).GetOptions();
    // An entry without options yet gives default ones, so the editor has a value to start from.
    return options ? *options : QNBDeviceOptions();
}

} // namespace

QNBConfigSerialDeviceEditor::QNBConfigSerialDeviceEditor(QNBConfiguration& configuration,
                                                         QNBConfigurationPanelController& mainController, int slot,
                                                         int connection)
    : QNBConfigEditor(configuration, mainController), mSlot(slot), mConnection(connection),
      mController(new QNBConfigSerialDeviceController(EntryOptions(configuration, slot, connection),
                                                      mainController.documentName(), slot, mView))
{
    auto* layout = new QVBoxLayout(mView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mController);
    mController->deviceChosen = [this](const std::string& title) {
        mMainController.replaceCurrentOutlineItem(QNBConfigDataSource::makeSSCCardSubtree(title, mSlot));
    };
}

std::unique_ptr<QNBConfigurableItem> QNBConfigSerialDeviceEditor::commitConfiguration()
{
    // The entry gets a new const object instead of a change in place, so whoever shares the former
    // options keeps them unchanged.
    mConfiguration.SlotDevice(mSlot, mConnection)
        .SetOptions(std::make_shared<const QNBDeviceOptions>(mController->commitConfiguration()));
    return nullptr;
}
