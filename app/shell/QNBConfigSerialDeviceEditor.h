#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QNBConfigSerialDeviceController;

// The configuration sheet's editor of what a Super Serial Card is wired to: the serial
// device editor of app/printers/ in the sheet's pane, over the options of the slot's
// device entry in the sheet's working copy. A device chosen renames the outline item at
// once; the entry takes the editor's options when it commits. The sheet's layer cannot
// see app/printers/, so the application registers it under the class name the outline
// item carries ("QNBConfigSerialDeviceController").
class QNBConfigSerialDeviceEditor : public QNBConfigEditor {
public:
    QNBConfigSerialDeviceEditor(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                int slot, int connection);

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    QNBConfigSerialDeviceController* serialDeviceController() const { return mController; }

private:
    int mSlot;
    int mConnection;
    QNBConfigSerialDeviceController* mController; // in the content view, which owns it
};
