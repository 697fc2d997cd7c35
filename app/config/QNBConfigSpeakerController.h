#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigSpeaker;
}

// The speaker's volume; it cannot sound above 1 MHz, where the slider is off and a note
// says why.
class QNBConfigSpeakerController : public QNBConfigEditor {
public:
    QNBConfigSpeakerController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                               int slot, int connection);
    ~QNBConfigSpeakerController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    std::unique_ptr<Ui::ConfigSpeaker> mUi;
    // Where the slider started: a volume the slider cannot show exactly is kept as it is
    // unless the user moves it.
    int mShownVolume = 0;
};
