/*
 * Turns one device's stored dictionary into maps keyed by element cookie, and back again. The
 * current layout has one entry from cookies to action names; the earlier one has an entry per
 * action name, holding a list of cookies. Names read from either layout go through the owner's
 * conversion, and writing produces the current layout only.
 */
#include "libs/gamecontroller/KXGCDeviceConfiguration.h"

#include "libs/gamecontroller/KXGCConfigurationManager.h"

KXGCDeviceConfiguration::KXGCDeviceConfiguration(std::weak_ptr<KXGCConfigurationManager> owner,
                                                 const KXGCPropertyList::Dictionary& prefs, bool legacyStyle)
    : mConfigManager(std::move(owner))
{
    const char* elementsKey = legacyStyle ? KXGCConfigurationManager::legacyElementSettingsKey
                                          : KXGCConfigurationManager::elementSettingsKey;
    for (const auto& [key, value] : prefs) {
        const KXGCPropertyList::Dictionary* entry = value.dictionary();
        if (!entry)
            continue;
        if (key == elementsKey)
            setupElementConfigurations(*entry, legacyStyle);
        else if (legacyStyle)
            addMappingLegacyStyle(key, *entry);
        else if (key == KXGCConfigurationManager::mappingsKey)
            addMappingsModernStyle(*entry);
    }
}

void KXGCDeviceConfiguration::setupElementConfigurations(const KXGCPropertyList::Dictionary& prefs, bool legacyStyle)
{
    for (const auto& [key, value] : prefs) {
        auto cookie = KXGCParseCookie(key);
        const KXGCPropertyList::Dictionary* entry = value.dictionary();
        // A bad cookie or entry is skipped alone; the rest of the settings still load.
        if (cookie && entry)
            mElements[*cookie] = KXGCElementConfiguration::fromPrefs(*entry, legacyStyle);
    }
}

void KXGCDeviceConfiguration::addMappingLegacyStyle(const std::string& appAction,
                                                    const KXGCPropertyList::Dictionary& prefs)
{
    auto found = prefs.find(KXGCConfigurationManager::legacyMappedElementsKey);
    if (found == prefs.end())
        return;
    const KXGCPropertyList::Array* cookies = found->second.array();
    if (!cookies)
        return;
    // One item that is not text drops the whole list before any mapping is made. Text that is no
    // valid cookie, by contrast, skips only itself below.
    for (const auto& item : *cookies)
        if (!item.string())
            return;
    for (const auto& item : *cookies) {
        auto cookie = KXGCParseCookie(*item.string());
        auto owner = mConfigManager.lock();
        if (!owner)
            return;
        // When two actions list the same cookie, the one read last keeps it.
        if (cookie)
            mMappings[*cookie] = owner->convertLegacyToModern(KXGCAction(appAction));
    }
}

void KXGCDeviceConfiguration::addMappingsModernStyle(const KXGCPropertyList::Dictionary& prefs)
{
    for (const auto& [key, value] : prefs) {
        auto cookie = KXGCParseCookie(key);
        const std::string* name = value.string();
        auto owner = mConfigManager.lock();
        // The owner does the name conversion, so without it no mappings are read.
        if (!owner)
            return;
        if (cookie && name)
            mMappings[*cookie] = owner->convertLegacyToModern(KXGCAction(*name));
    }
}

KXGCPropertyList::Dictionary KXGCDeviceConfiguration::elementsPList() const
{
    KXGCPropertyList::Dictionary result;
    // Decimal keys and the texts "1" and "0" are what KXGCParseCookie and
    // KXGCElementConfiguration::fromPrefs read back.
    for (const auto& [cookie, element] : mElements)
        result[std::to_string(cookie)] = KXGCPropertyList::Dictionary{
            {KXGCConfigurationManager::reversedDirectionKey, element.reversedDirection() ? "1" : "0"}};
    return result;
}

KXGCPropertyList::Dictionary KXGCDeviceConfiguration::mappingsPList() const
{
    KXGCPropertyList::Dictionary result;
    for (const auto& [cookie, action] : mMappings)
        result[std::to_string(cookie)] = action.rawValue;
    return result;
}
