#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigCassette;
}

// The cassette interface: whether a recorder is connected (a rebuilt machine) and how
// loud a played tape must be, shown as an input volume over the input's threshold. The
// cassette works only at 1 MHz; at other speeds the recorder cannot be connected.
class QNBConfigCassetteController : public QNBConfigEditor {
public:
    QNBConfigCassetteController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                int slot, int connection);
    ~QNBConfigCassetteController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    // The threshold (0-127) as a volume in percent, and back; each kept in its range.
    static double VolumeFromThreshold(int threshold);
    static int ThresholdFromVolume(double volume);

private:
    void onConnected();
    void onDefaultButton();
    void onVolumeChanged();
    void enableDisable();
    void showVolume();
    double sliderVolume() const;
    int sliderPosition(double volume) const;

    std::unique_ptr<Ui::ConfigCassette> mUi;
    bool mOriginalConnectedValue = false;
};
