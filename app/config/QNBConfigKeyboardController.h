#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigKeyboard;
}

// The keyboard editor: capitals only, the shift-key modification (the shift key read
// through push button 2, as on a modified II or II Plus) and what the backspace key types.
class QNBConfigKeyboardController : public QNBConfigEditor {
public:
    QNBConfigKeyboardController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                int slot, int connection);
    ~QNBConfigKeyboardController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    std::unique_ptr<Ui::ConfigKeyboard> mUi;
};
