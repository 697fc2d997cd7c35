#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigRAM;
}

// The main-board memory of an Apple II or II Plus, 4 to 48 KB as the board's banks of 4K
// and 16K chips allow. The IIe always has 64 KB: its pop-up shows "64K" and stays off.
class QNBConfigRAMController : public QNBConfigEditor {
public:
    QNBConfigRAMController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                           int connection);
    ~QNBConfigRAMController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    // The sizes the pop-up offers, in KB, by index.
    static constexpr int kRAMSizes[] = {4, 8, 12, 16, 20, 24, 32, 36, 48};

private:
    void onNewRAMSize(int index);

    std::unique_ptr<Ui::ConfigRAM> mUi;
    int mLastPopupIndex = 0;
};
