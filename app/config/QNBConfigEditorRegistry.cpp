#include "app/config/QNBConfigEditorRegistry.h"

#include <map>

#include "app/config/QNBConfigCPUController.h"
#include "app/config/QNBConfigCassetteController.h"
#include "app/config/QNBConfigCharGenController.h"
#include "app/config/QNBConfigComputer.h"
#include "app/config/QNBConfigDeviceController.h"
#include "app/config/QNBConfigGamecontController.h"
#include "app/config/QNBConfigKeyboardController.h"
#include "app/config/QNBConfigMonitorController.h"
#include "app/config/QNBConfigNoSlotClockController.h"
#include "app/config/QNBConfigRAMController.h"
#include "app/config/QNBConfigROMController.h"
#include "app/config/QNBConfigRamWorksController.h"
#include "app/config/QNBConfigSlotController.h"
#include "app/config/QNBConfigSoftSwitchController.h"
#include "app/config/QNBConfigSpeakerController.h"
#include "app/config/QNBConfigZ80Controller.h"

namespace {

struct Registry {
    std::map<std::string, QNBConfigEditorFactory> editors;
    std::map<std::string, QNBPrinterSettingsDialog> printerDialogs;
    std::map<std::string, QNBCardSettingsDialog> cardDialogs;

    Registry()
        : editors{
              {"QNBConfigComputer", QNBConfigEditorRegistry::FactoryOf<QNBConfigComputer>()},
              {"QNBConfigCPUController", QNBConfigEditorRegistry::FactoryOf<QNBConfigCPUController>()},
              {"QNBConfigRAMController", QNBConfigEditorRegistry::FactoryOf<QNBConfigRAMController>()},
              {"QNBConfigROMController", QNBConfigEditorRegistry::FactoryOf<QNBConfigROMController>()},
              {"QNBConfigCharGenController", QNBConfigEditorRegistry::FactoryOf<QNBConfigCharGenController>()},
              {"QNBConfigKeyboardController", QNBConfigEditorRegistry::FactoryOf<QNBConfigKeyboardController>()},
              {"QNBConfigSpeakerController", QNBConfigEditorRegistry::FactoryOf<QNBConfigSpeakerController>()},
              {"QNBConfigNoSlotClockController", QNBConfigEditorRegistry::FactoryOf<QNBConfigNoSlotClockController>()},
              {"QNBConfigSlotController", QNBConfigEditorRegistry::FactoryOf<QNBConfigSlotController>()},
              {"QNBConfigDeviceController", QNBConfigEditorRegistry::FactoryOf<QNBConfigDeviceController>()},
              {"QNBConfigZ80Controller", QNBConfigEditorRegistry::FactoryOf<QNBConfigZ80Controller>()},
              {"QNBConfigRamWorksController", QNBConfigEditorRegistry::FactoryOf<QNBConfigRamWorksController>()},
              {"QNBConfigMonitorController", QNBConfigEditorRegistry::FactoryOf<QNBConfigMonitorController>()},
              {"QNBConfigSoftSwitchController", QNBConfigEditorRegistry::FactoryOf<QNBConfigSoftSwitchController>()},
              {"QNBConfigCassetteController", QNBConfigEditorRegistry::FactoryOf<QNBConfigCassetteController>()},
              {"QNBConfigGamecontController", QNBConfigEditorRegistry::FactoryOf<QNBConfigGamecontController>()},
          }
    {
    }
};

// Main thread only, as the sheet.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

void QNBConfigEditorRegistry::Register(const std::string& className, QNBConfigEditorFactory factory)
{
    TheRegistry().editors[className] = std::move(factory);
}

void QNBConfigEditorRegistry::Unregister(const std::string& className) { TheRegistry().editors.erase(className); }

bool QNBConfigEditorRegistry::Contains(const std::string& className)
{
    return TheRegistry().editors.count(className) > 0;
}

std::unique_ptr<QNBConfigUIProtocol> QNBConfigEditorRegistry::Create(const std::string& className,
                                                                     QNBConfiguration& configuration,
                                                                     QNBConfigurationPanelController& mainController,
                                                                     int slot, int connection)
{
    const auto found = TheRegistry().editors.find(className);
    if (found == TheRegistry().editors.end() || !found->second)
        return nullptr;
    return found->second(configuration, mainController, slot, connection);
}

void QNBConfigEditorRegistry::RegisterPrinterSettingsDialog(const std::string& className,
                                                            QNBPrinterSettingsDialog dialog)
{
    TheRegistry().printerDialogs[className] = std::move(dialog);
}

void QNBConfigEditorRegistry::RegisterCardSettingsDialog(const std::string& className, QNBCardSettingsDialog dialog)
{
    TheRegistry().cardDialogs[className] = std::move(dialog);
}

void QNBConfigEditorRegistry::UnregisterSettingsDialog(const std::string& className)
{
    TheRegistry().printerDialogs.erase(className);
    TheRegistry().cardDialogs.erase(className);
}

QNBPrinterSettingsDialog QNBConfigEditorRegistry::PrinterSettingsDialog(const std::string& className)
{
    const auto found = TheRegistry().printerDialogs.find(className);
    return found == TheRegistry().printerDialogs.end() ? QNBPrinterSettingsDialog() : found->second;
}

QNBCardSettingsDialog QNBConfigEditorRegistry::CardSettingsDialog(const std::string& className)
{
    const auto found = TheRegistry().cardDialogs.find(className);
    return found == TheRegistry().cardDialogs.end() ? QNBCardSettingsDialog() : found->second;
}
