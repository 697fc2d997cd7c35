#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigZ80;
}

// The Z80 card's clock: 2 MHz (the SoftCard's) or 4 MHz (the faster cards'). The outline
// item shows the chosen clock at once.
class QNBConfigZ80Controller : public QNBConfigEditor {
public:
    QNBConfigZ80Controller(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                           int connection);
    ~QNBConfigZ80Controller() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    void onSpeedChoice(int index);
    static int MHzOfIndex(int index) { return index == 0 ? 2 : 4; }

    std::unique_ptr<Ui::ConfigZ80> mUi;
    int mLastChoice = 0;
};
