#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QButtonGroup;
namespace Ui {
class ConfigVideoSoftSwitch;
}

// The video switch of an Apple II or II Plus with an 80-column card: which video the
// monitor shows first, and whether the card's firmware switches between them.
class QNBConfigSoftSwitchController : public QNBConfigEditor {
public:
    QNBConfigSoftSwitchController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                  int slot, int connection);
    ~QNBConfigSoftSwitchController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    std::unique_ptr<Ui::ConfigVideoSoftSwitch> mUi;
    QButtonGroup* mPrimary;
};
