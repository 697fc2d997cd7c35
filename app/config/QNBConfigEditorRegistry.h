#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/config/QNBConfigUIProtocol.h"

class AIIDictionary;
class QNBSlotDeviceConfig;

// Makes an editor for an outline item: the configuration being edited, the sheet, the
// item's slot and connection. None when the editor cannot be made.
using QNBConfigEditorFactory = std::function<std::unique_ptr<QNBConfigUIProtocol>(
    QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot, int connection)>;

// A printer's settings dialog, run modally over the sheet with the device entry being
// edited; true on OK, with the settings in result's options.
using QNBPrinterSettingsDialog =
    std::function<bool(QWidget* parent, const QNBSlotDeviceConfig& device, QNBSlotDeviceConfig& result)>;

// A card's settings dialog, run modally over the sheet with a copy of the card's options;
// true on OK, with the new options in result.
using QNBCardSettingsDialog =
    std::function<bool(QWidget* parent, const AIIDictionary& options, AIIDictionary& result)>;

// The editors of the configuration sheet by the class names the outline items carry, and
// the settings dialogs the editors' configure buttons run, by their class names
// ("QNBEpsonFX80ConfigController", "QNBIWIIConfigController", "QNBConfigSSCController").
// The sheet's own editors are there from the start; others register on the main thread
// before a sheet opens. A configure button whose dialog is not registered stays disabled.
class QNBConfigEditorRegistry {
public:
    // The factory of an editor class that is made from exactly those four.
    template <typename Editor>
    static QNBConfigEditorFactory FactoryOf()
    {
        return [](QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                  int connection) -> std::unique_ptr<QNBConfigUIProtocol> {
            return std::make_unique<Editor>(configuration, mainController, slot, connection);
        };
    }

    // Replaces an earlier factory of that name.
    static void Register(const std::string& className, QNBConfigEditorFactory factory);
    static void Unregister(const std::string& className);
    static bool Contains(const std::string& className);
    // None for an unknown name and for a factory that gives none.
    static std::unique_ptr<QNBConfigUIProtocol> Create(const std::string& className, QNBConfiguration& configuration,
                                                       QNBConfigurationPanelController& mainController, int slot,
                                                       int connection);

    static void RegisterPrinterSettingsDialog(const std::string& className, QNBPrinterSettingsDialog dialog);
    static void RegisterCardSettingsDialog(const std::string& className, QNBCardSettingsDialog dialog);
    static void UnregisterSettingsDialog(const std::string& className);
    // Empty functions when none is registered.
    static QNBPrinterSettingsDialog PrinterSettingsDialog(const std::string& className);
    static QNBCardSettingsDialog CardSettingsDialog(const std::string& className);
};
