#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QButtonGroup;
namespace Ui {
class ConfigROM;
}

// The ROM editor: automatic identification among the ROM images found, or one image the
// user chooses (through QNBConfigEnvironment's file chooser).
class QNBConfigROMController : public QNBConfigEditor {
public:
    QNBConfigROMController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                           int connection);
    ~QNBConfigROMController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    void onUseSpecific(int tag);
    void onSelectFile();
    void enableFileControls(bool specific);

    std::unique_ptr<Ui::ConfigROM> mUi;
    QButtonGroup* mUseSpecific;
    int mLastSelectedTag = 0;
};
