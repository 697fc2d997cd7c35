#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QButtonGroup;
namespace Ui {
class ConfigComputer;
}

// The machine editor (the outline's root): the machine type, and which ROM image the
// machine would use. Choosing another type replaces the whole configuration by that
// type's defaults at once and rebuilds the outline; each change counts one restart.
class QNBConfigComputer : public QNBConfigEditor {
public:
    QNBConfigComputer(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                      int connection);
    ~QNBConfigComputer() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

private:
    void onComputerType(int tag);
    void updateROMPathText();
    // The path, shortened when long; the whole path as the tool tip.
    void showROMPath(const QString& path);

    std::unique_ptr<Ui::ConfigComputer> mUi;
    QButtonGroup* mComputerType;
    int mLastSelectedComputerTypeTag = 0;
};
