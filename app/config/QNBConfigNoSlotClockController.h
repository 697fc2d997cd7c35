#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigNoSlotClock;
}

// The no-slot clock, a IIe part (it sits under the ROM chip); off and fixed on the older
// models. Its presence needs a rebuilt machine.
class QNBConfigNoSlotClockController : public QNBConfigEditor {
public:
    QNBConfigNoSlotClockController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                   int slot, int connection);
    ~QNBConfigNoSlotClockController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    void onModifyChoice();

    std::unique_ptr<Ui::ConfigNoSlotClock> mUi;
    bool mOriginalChoice = false;
};
