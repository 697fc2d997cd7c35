#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigRamWorks;
}

// The memory of the RamWorks-type card in the IIe's auxiliary slot, in banks of 64 KB;
// the machine has that much plus its own 64 KB.
class QNBConfigRamWorksController : public QNBConfigEditor {
public:
    QNBConfigRamWorksController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                int slot, int connection);
    ~QNBConfigRamWorksController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    // A slider value in KB brought to the nearest whole bank of 64 KB, half-way going up.
    static int MemAmountFromMemoryChoiceValue(int value) { return (value + 32) / 64 * 64; }

private:
    void onMemoryChoice();
    void showAmount(int kilobytes);

    std::unique_ptr<Ui::ConfigRamWorks> mUi;
    int mLastChoice = 0;
};
