// The application's game-pad control: the Joyvane binding of app/config/ as the machine
// windows and the configuration sheet see it.
#include <QWidget>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBGCConfigWindowController.h"
#include "app/config/QNBGameControlManager.h"
#include "app/shell/IGameControlManager.h"

namespace {

class QNBGameControl final : public IGameControlManager, public QNBConfigGameControl {
public:
    int numConnectedGameDevices() const override { return int(mManager.numConnectedGameDevices()); }
    void saveUserDefaults() override { mManager.saveUserDefaults(); }
    void configureGameControllers(QWidget*) override
    {
        // The window edits a copy of the store; only a confirmed copy replaces it.
        if (auto store = QNBGCConfigWindowController::runConfigurationDialogWithGcManager(mManager))
            mManager.setConfigManager(std::move(store));
    }

private:
    QNBGameControlManager mManager;
};

} // namespace

std::unique_ptr<IGameControlManager> CreateGameControlManager() { return std::make_unique<QNBGameControl>(); }
