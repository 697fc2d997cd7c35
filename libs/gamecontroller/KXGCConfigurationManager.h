#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/gamecontroller/KXGCAction.h"
#include "libs/gamecontroller/KXGCDeviceConfiguration.h"
#include "libs/gamecontroller/KXGCUserDefaults.h"

class KXHIDDevice;
class KXHIDElement;

// The store of per-device settings: which action each element drives and which elements
// work in reverse, kept by device instance and by device type under one user-defaults key,
// with the one-time conversion of the earlier store and its action names. Used on one thread.
class KXGCConfigurationManager : public std::enable_shared_from_this<KXGCConfigurationManager> {
public:
    using Action = KXGCAction;
    using ActionList = std::vector<Action>;
    using ConfigMap = std::map<std::string, std::shared_ptr<KXGCDeviceConfiguration>>;

    // The key names of the stored mappings in the user defaults. Users' saved settings
    // (and the earlier layout converted once at start) are written with exactly these
    // names: they are data, never to be renamed. The element-settings entry holds each
    // control's per-element settings (whether its direction is reversed).
    static constexpr const char* prefsKey = "JoyvaneConfig";
    static constexpr const char* legacyPrefsKey = "CorvinaBindings";
    static constexpr const char* elementSettingsKey = "KXGCElementSpecifications";
    static constexpr const char* mappingsKey = "KXGCMappings";
    static constexpr const char* legacyElementSettingsKey = "CvDeviceElementSpecifications";
    static constexpr const char* legacyMappedElementsKey = "CvRealElements";
    static constexpr const char* reversedDirectionKey = "KXGCReversedDirection";
    static constexpr const char* legacyReversedYKey = "CvReversed";

    // Makes the store and loads it from the user defaults, converting the earlier store once.
    static std::shared_ptr<KXGCConfigurationManager> init(std::shared_ptr<KXGCUserDefaults> userDefaults,
                                                          ActionList xActions, ActionList yActions,
                                                          ActionList buttonActions,
                                                          std::optional<ActionList> legacyXActions,
                                                          std::optional<ActionList> legacyYActions,
                                                          std::optional<ActionList> legacyButtonActions);

    // Asked for every input value.
    bool mustReverseDirection(const KXHIDElement& element) const;
    // May register a default configuration for the element's device.
    std::optional<Action> action(const KXHIDElement& element);
    std::optional<std::string> actionString(const KXHIDElement& element);

    size_t actionCount() const { return mXActions.size() + mYActions.size() + mButtonActions.size(); }
    ActionList allActions() const;
    bool isElementCompatible(const KXHIDElement& element, const Action& action) const;
    std::shared_ptr<KXGCDeviceConfiguration> existingConfiguration(const KXHIDDevice& device) const;
    std::shared_ptr<KXGCDeviceConfiguration> existingOrDefaultConfiguration(const KXHIDDevice& device);
    std::shared_ptr<KXGCDeviceConfiguration> makeAndRegisterDefaultConfiguration(const KXHIDDevice& device);
    void setMapping(const KXHIDElement& element, const Action& action);
    void clearMapping(const KXHIDElement& element);
    void setReverseDirection(bool reverse, const KXHIDElement& element);

    // An independent copy: every device configuration copied, the user defaults not read.
    std::shared_ptr<KXGCConfigurationManager> copy() const;
    void saveUserDefaults();

    const ConfigMap& deviceInstanceConfigs() const { return mDeviceInstanceConfigs; }
    const ConfigMap& deviceTypeConfigs() const { return mDeviceTypeConfigs; }
    const ActionList& xActions() const { return mXActions; }
    const ActionList& yActions() const { return mYActions; }
    const ActionList& buttonActions() const { return mButtonActions; }

    // Use init; public only for make_shared.
    KXGCConfigurationManager(std::shared_ptr<KXGCUserDefaults> userDefaults, ActionList xActions,
                             ActionList yActions, ActionList buttonActions, std::optional<ActionList> legacyXActions,
                             std::optional<ActionList> legacyYActions, std::optional<ActionList> legacyButtonActions);

private:
    friend class KXGCDeviceConfiguration;

    void load();
    void setup(const KXGCPropertyList::Dictionary& prefsDict, bool legacyStyle);
    Action convertLegacyToModern(const Action& action) const;
    std::shared_ptr<KXGCDeviceConfiguration> defaultConfiguration(const KXHIDDevice& device) const;
    KXGCPropertyList::Dictionary configPList() const;
    std::shared_ptr<KXGCDeviceConfiguration> configurationForElement(const KXHIDElement& element) const;

    std::shared_ptr<KXGCUserDefaults> mUserDefaults;
    ConfigMap mDeviceInstanceConfigs;
    ConfigMap mDeviceTypeConfigs;
    ActionList mXActions;
    ActionList mYActions;
    ActionList mButtonActions;
    std::optional<ActionList> mLegacyXActions;
    std::optional<ActionList> mLegacyYActions;
    std::optional<ActionList> mLegacyButtonActions;
};

// Reads a stored cookie: an optional sign and decimal digits only, within 64 bits.
std::optional<int64_t> KXGCParseCookie(const std::string& text);
