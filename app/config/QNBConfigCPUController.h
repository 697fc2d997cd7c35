#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QButtonGroup;
namespace Ui {
class ConfigCPU;
}

// The processor editor: 6502 or 65C02, and its speed, regular (1 MHz) or a multiple of
// it. Both choices follow the choice rule; the warning says whether the speaker and
// cassette still sound at the chosen speed.
class QNBConfigCPUController : public QNBConfigEditor {
public:
    QNBConfigCPUController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                           int connection);
    ~QNBConfigCPUController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    void onProcessorChoice(int tag);
    void onSpeedChoice();
    // The speed the controls show in MHz.
    int speedValue() const;
    void consolidateUI();

    std::unique_ptr<Ui::ConfigCPU> mUi;
    QButtonGroup* mProcessorChoice;
    QButtonGroup* mProcessorSpeedChoice;
    int mLastSelectedCPUTypeTag = 0;
    int mLastSelectedCPUSpeed = 1;
};
