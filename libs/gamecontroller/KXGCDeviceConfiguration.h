#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "libs/gamecontroller/KXGCAction.h"
#include "libs/gamecontroller/KXGCElementConfiguration.h"
#include "libs/gamecontroller/KXGCPropertyList.h"

class KXGCConfigurationManager;

// The settings of one device: per-element settings and which action each element drives,
// both by element cookie. The mappings are the store's business alone.
class KXGCDeviceConfiguration {
public:
    KXGCDeviceConfiguration() = default;

    const std::map<int64_t, KXGCElementConfiguration>& elements() const { return mElements; }
    // An independent copy with the same owner.
    std::shared_ptr<KXGCDeviceConfiguration> copy() const { return std::make_shared<KXGCDeviceConfiguration>(*this); }

private:
    friend class KXGCConfigurationManager;

    // Builds from a stored device entry; the owner converts earlier action names.
    KXGCDeviceConfiguration(std::weak_ptr<KXGCConfigurationManager> owner, const KXGCPropertyList::Dictionary& prefs,
                            bool legacyStyle);
    void setupElementConfigurations(const KXGCPropertyList::Dictionary& prefs, bool legacyStyle);
    void addMappingLegacyStyle(const std::string& appAction, const KXGCPropertyList::Dictionary& prefs);
    void addMappingsModernStyle(const KXGCPropertyList::Dictionary& prefs);
    KXGCPropertyList::Dictionary elementsPList() const;
    KXGCPropertyList::Dictionary mappingsPList() const;

    std::weak_ptr<KXGCConfigurationManager> mConfigManager;
    std::map<int64_t, KXGCElementConfiguration> mElements;
    std::map<int64_t, KXGCAction> mMappings;
};
