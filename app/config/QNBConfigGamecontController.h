#pragma once

#include <cstdint>
#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QCheckBox;
class QComboBox;
namespace Ui {
class ConfigGamecont;
}

// The game connector: which mouse axes drive the paddles and how fast, which mouse
// buttons and keys press the three push buttons, and the arrow keys as a joystick. While
// a game controller is connected it drives the paddles itself: the mouse choices are off
// and the keyboard tab comes to the front; the editor follows controllers coming and
// going.
class QNBConfigGamecontController : public QNBConfigEditor {
public:
    QNBConfigGamecontController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                int slot, int connection);
    ~QNBConfigGamecontController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    // The analog pop-ups list the mouse axes first and "none" last.
    static int32_t AnalogValueForIndex(int index);
    static int IndexForAnalogValue(int32_t value);

private:
    void enableDisable();
    QComboBox* mAnalog(int paddle) const;
    QCheckBox* mPBKey(int input, int button) const;

    std::unique_ptr<Ui::ConfigGamecont> mUi;
    int mNumGameDevices = 0;
    int mShownMouseSpeed = 0;
    uint64_t mConnectedObserver = 0;
    uint64_t mDisconnectedObserver = 0;
};
