#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"
#include "app/configuration/QNBDeviceConfig.h"

namespace Ui {
class ConfigDevice;
}

// The device editor: what is attached to one connection of a card (a drive, a hard disk,
// a printer), with the printers' settings behind the configure button. Choosing a device
// rebuilds the connection's outline item at once; the configuration takes it on commit.
class QNBConfigDeviceController : public QNBConfigEditor {
public:
    QNBConfigDeviceController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                              int slot, int connection);
    ~QNBConfigDeviceController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    static constexpr int kEntryCount = 8;
    // The device type of an entry (0 for none and the separators) and the entry of a
    // device type (-1 for types without one).
    static int DeviceTypeForIndex(int index);
    static int IndexForDeviceType(int deviceType);
    static bool IsSeparator(int index);

private:
    void onDeviceChoice(int index);
    void onConfigureButton();
    void adjustImage();
    void enableDisable();
    // The settings dialog of the printer of an entry; its class name, or none.
    static const char* SettingsDialogForIndex(int index);

    std::unique_ptr<Ui::ConfigDevice> mUi;
    int mSlot;
    int mConnection;
    int mLastChoice = 0;
    // The printer options being edited (matrix printers only).
    std::shared_ptr<const QNBDeviceOptions> mCurrentDeviceConfDict;
};
