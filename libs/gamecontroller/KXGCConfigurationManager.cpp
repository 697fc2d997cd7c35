/*
 * Keeps device configurations in two maps, by instance identifier and by type identifier, and
 * answers which action an element drives and whether it is reversed. Loading fills the maps from
 * the user defaults, under the current key or, failing that, the earlier one. Lookups try the
 * instance first and then the type; asking for an action builds and registers a default when both
 * miss. Edits change the configurations in memory and reach the user defaults when
 * saveUserDefaults is called.
 */
#include "libs/gamecontroller/KXGCConfigurationManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>

#include "libs/gamecontroller/KXHIDDevice.h"
#include "libs/gamecontroller/KXHIDElement.h"

std::optional<int64_t> KXGCParseCookie(const std::string& text)
{
    size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Empty text and a lone sign have no digits; strtoll would turn both into 0, which could pass
    // for a real cookie.
    if (digits == text.size())
        return std::nullopt;
    // strtoll skips leading spaces and stops at the first foreign character, so without this check
    // " 12" and "12x" would both read as 12.
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Out of range, strtoll returns the nearest limit: 9223372036854775808 would become the cookie
    // 9223372036854775807.
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

KXGCConfigurationManager::KXGCConfigurationManager(std::shared_ptr<KXGCUserDefaults> userDefaults,
                                                   ActionList xActions, ActionList yActions,
                                                   ActionList buttonActions, std::optional<ActionList> legacyXActions,
                                                   std::optional<ActionList> legacyYActions,
                                                   std::optional<ActionList> legacyButtonActions)
    : mUserDefaults(std::move(userDefaults)),
      mXActions(std::move(xActions)),
      mYActions(std::move(yActions)),
      mButtonActions(std::move(buttonActions)),
      mLegacyXActions(std::move(legacyXActions)),
      mLegacyYActions(std::move(legacyYActions)),
      mLegacyButtonActions(std::move(legacyButtonActions))
{
}

std::shared_ptr<KXGCConfigurationManager> KXGCConfigurationManager::init(
    std::shared_ptr<KXGCUserDefaults> userDefaults, ActionList xActions, ActionList yActions, ActionList buttonActions,
    std::optional<ActionList> legacyXActions, std::optional<ActionList> legacyYActions,
    std::optional<ActionList> legacyButtonActions)
{
    auto manager = std::make_shared<KXGCConfigurationManager>(
        std::move(userDefaults), std::move(xActions), std::move(yActions), std::move(buttonActions),
        std::move(legacyXActions), std::move(legacyYActions), std::move(legacyButtonActions));
    // Loading has to wait until the shared pointer exists. In the constructor weak_from_this() is
    // still empty, so the configurations would get no owner and drop their mappings.
    manager->load();
    return manager;
}

void KXGCConfigurationManager::load()
{
    if (!mUserDefaults)
        return;
    auto current = mUserDefaults->objectForKey(prefsKey);
    // A dictionary under the current key ends the search, even an empty one, so the earlier store
    // cannot overwrite newer settings.
    if (current && current->dictionary()) {
        setup(*current->dictionary(), false);
        return;
    }
    auto legacy = mUserDefaults->objectForKey(legacyPrefsKey);
    if (legacy && legacy->dictionary()) {
        setup(*legacy->dictionary(), true);
        // The converted settings are stored under the current key before the earlier key goes, and
        // the next load then stops at the current key.
        saveUserDefaults();
        mUserDefaults->removeObjectForKey(legacyPrefsKey);
    }
}

void KXGCConfigurationManager::setup(const KXGCPropertyList::Dictionary& prefsDict, bool legacyStyle)
{
    for (const auto& [identifier, value] : prefsDict) {
        const KXGCPropertyList::Dictionary* entry = value.dictionary();
        if (!entry)
            continue;
        // The loading constructor is private and open to this class as a friend; make_shared could
        // not call it, hence the plain new.
        std::shared_ptr<KXGCDeviceConfiguration> configuration(
            new KXGCDeviceConfiguration(weak_from_this(), *entry, legacyStyle));
        // Instance identifiers carry the instance suffix after a ".", type identifiers never do.
        if (identifier.find('.') != std::string::npos)
            mDeviceInstanceConfigs[identifier] = configuration;
        else
            mDeviceTypeConfigs[identifier] = configuration;
    }
}

// Translates by position: the third name in the earlier button list becomes the third button
// action. The lists are searched in the order x, y, button, so a name in two of them follows the
// first. Mappings stored under the current key pass through here too.
KXGCConfigurationManager::Action KXGCConfigurationManager::convertLegacyToModern(const Action& action) const
{
    // Without all three earlier lists nothing is converted, not even names in a list that was
    // given.
    if (!mLegacyXActions || !mLegacyYActions || !mLegacyButtonActions)
        return action;
    const std::pair<const ActionList*, const ActionList*> lists[] = {
        {&*mLegacyXActions, &mXActions},
        {&*mLegacyYActions, &mYActions},
        {&*mLegacyButtonActions, &mButtonActions},
    };
    for (const auto& [legacy, modern] : lists) {
        for (size_t i = 0; i < legacy->size(); ++i) {
            if ((*legacy)[i] == action)
                // An earlier-name list longer than its action list keeps the name as it is.
                return i < modern->size() ? (*modern)[i] : action;
        }
    }
    return action;
}

// The order is x, y, then buttons; an action in two lists appears twice, which keeps the size
// equal to actionCount().
KXGCConfigurationManager::ActionList KXGCConfigurationManager::allActions() const
{
    ActionList all = mXActions;
    all.insert(all.end(), mYActions.begin(), mYActions.end());
    all.insert(all.end(), mButtonActions.begin(), mButtonActions.end());
    return all;
}

bool KXGCConfigurationManager::isElementCompatible(const KXHIDElement& element, const Action& action) const
{
    auto contains = [&action](const ActionList& list) {
        return std::find(list.begin(), list.end(), action) != list.end();
    };
    // A moving control may take an action from either axis list whatever its own axis; only the
    // default configuration ties axes to lists.
    if (element.isMovingControl())
        return contains(mXActions) || contains(mYActions);
    if (element.isPushButton() || element.isConsumerElement())
        return contains(mButtonActions);
    return false;
}

std::shared_ptr<KXGCDeviceConfiguration> KXGCConfigurationManager::existingConfiguration(const KXHIDDevice& device) const
{
    // The instance entry hides the type entry completely: the two are not merged, so a mapping
    // missing from the first is not looked up in the second.
    auto ids = device.userPrefIDs();
    if (auto found = mDeviceInstanceConfigs.find(ids.instanceID); found != mDeviceInstanceConfigs.end())
        return found->second;
    if (auto found = mDeviceTypeConfigs.find(ids.typeID); found != mDeviceTypeConfigs.end())
        return found->second;
    return nullptr;
}

std::shared_ptr<KXGCDeviceConfiguration> KXGCConfigurationManager::existingOrDefaultConfiguration(
    const KXHIDDevice& device)
{
    if (auto existing = existingConfiguration(device))
        return existing;
    return makeAndRegisterDefaultConfiguration(device);
}

std::shared_ptr<KXGCDeviceConfiguration> KXGCConfigurationManager::makeAndRegisterDefaultConfiguration(
    const KXHIDDevice& device)
{
    auto configuration = defaultConfiguration(device);
    auto ids = device.userPrefIDs();
    // Both identifiers get the same object, so an edit made through one shows in the other.
    // Another device of this type finds the type entry and shares it as well. Saving writes two
    // entries, and after a reload they are separate objects.
    mDeviceInstanceConfigs[ids.instanceID] = configuration;
    mDeviceTypeConfigs[ids.typeID] = configuration;
    return configuration;
}

// With x actions A and B and elements X, Z and X in that order, the first gets A, the second B and
// the third no action, though it still gets its settings entry.
std::shared_ptr<KXGCDeviceConfiguration> KXGCConfigurationManager::defaultConfiguration(const KXHIDDevice& device) const
{
    auto configuration = std::make_shared<KXGCDeviceConfiguration>();
    auto elements = device.ownedElements();
    if (!elements)
        return configuration;
    // Each action drives at most one element, handed out in element order.
    std::deque<Action> xLeft(mXActions.begin(), mXActions.end());
    std::deque<Action> yLeft(mYActions.begin(), mYActions.end());
    std::deque<Action> buttonsLeft(mButtonActions.begin(), mButtonActions.end());
    // Stays empty, so consumer elements get a settings entry but no default action.
    std::deque<Action> consumerLeft;
    auto assign = [&configuration](const KXHIDElement& element, std::deque<Action>& left) {
        // Made even when no action is left, because setReverseDirection changes only settings that
        // already exist.
        configuration->mElements[element.cookie()] = KXGCElementConfiguration(false);
        if (!left.empty()) {
            configuration->mMappings[element.cookie()] = left.front();
            left.pop_front();
        }
    };
    for (const auto& element : *elements) {
        if (element->isXAxis() || element->isZAxis())
            assign(*element, xLeft);
        else if (element->isYAxis() || element->isRzAxis())
            assign(*element, yLeft);
        else if (element->isPushButton())
            assign(*element, buttonsLeft);
        else if (element->isConsumerElement())
            assign(*element, consumerLeft);
    }
    return configuration;
}

std::shared_ptr<KXGCDeviceConfiguration> KXGCConfigurationManager::configurationForElement(
    const KXHIDElement& element) const
{
    auto device = element.device();
    return device ? existingConfiguration(*device) : nullptr;
}

std::optional<KXGCConfigurationManager::Action> KXGCConfigurationManager::action(const KXHIDElement& element)
{
    auto device = element.device();
    if (!device)
        return std::nullopt;
    // The first question about an unknown device registers its defaults, which is why this method
    // is not const.
    auto configuration = existingOrDefaultConfiguration(*device);
    auto found = configuration->mMappings.find(element.cookie());
    if (found == configuration->mMappings.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> KXGCConfigurationManager::actionString(const KXHIDElement& element)
{
    auto found = action(element);
    if (!found)
        return std::nullopt;
    return found->rawValue;
}

// Unlike action(), this registers nothing: an unknown device or element counts as not reversed,
// which is also what a default configuration says.
bool KXGCConfigurationManager::mustReverseDirection(const KXHIDElement& element) const
{
    auto configuration = configurationForElement(element);
    if (!configuration)
        return false;
    auto found = configuration->mElements.find(element.cookie());
    return found != configuration->mElements.end() && found->second.reversedDirection();
}

void KXGCConfigurationManager::setMapping(const KXHIDElement& element, const Action& action)
{
    // Changes the one configuration that lookup finds, the instance's before the type's, and does
    // nothing for a device without one. Neither compatibility nor other elements with the same
    // action are checked here; isElementCompatible answers the first.
    if (auto configuration = configurationForElement(element))
        configuration->mMappings[element.cookie()] = action;
}

void KXGCConfigurationManager::clearMapping(const KXHIDElement& element)
{
    // The element's settings stay. The default action does not come back either, since the device
    // still has a configuration.
    if (auto configuration = configurationForElement(element))
        configuration->mMappings.erase(element.cookie());
}

void KXGCConfigurationManager::setReverseDirection(bool reverse, const KXHIDElement& element)
{
    auto device = element.device();
    if (!device)
        return;
    auto ids = device->userPrefIDs();
    // Reversal reaches both the instance and the type settings; an element without
    // settings of its own stays as it is.
    for (const auto* configs : {&mDeviceInstanceConfigs, &mDeviceTypeConfigs}) {
        // The map's address tells which identifier to use. When both maps hold the same object it
        // is set twice to the same value.
        auto found = configs->find(configs == &mDeviceInstanceConfigs ? ids.instanceID : ids.typeID);
        if (found == configs->end())
            continue;
        auto setting = found->second->mElements.find(element.cookie());
        if (setting != found->second->mElements.end())
            setting->second.mReversedDirection = reverse;
    }
}

std::shared_ptr<KXGCConfigurationManager> KXGCConfigurationManager::copy() const
{
    // Uses the constructor and not init, so nothing is loaded and unsaved edits come from the maps
    // below.
    auto result = std::make_shared<KXGCConfigurationManager>(mUserDefaults, mXActions, mYActions, mButtonActions,
                                                             mLegacyXActions, mLegacyYActions, mLegacyButtonActions);
    // Each map is copied on its own, so a default configuration shared by both maps becomes two
    // separate objects in the copy.
    for (const auto& [identifier, configuration] : mDeviceInstanceConfigs)
        result->mDeviceInstanceConfigs[identifier] = configuration->copy();
    for (const auto& [identifier, configuration] : mDeviceTypeConfigs)
        result->mDeviceTypeConfigs[identifier] = configuration->copy();
    return result;
}

KXGCPropertyList::Dictionary KXGCConfigurationManager::configPList() const
{
    KXGCPropertyList::Dictionary result;
    // Both maps go into one dictionary; setup() tells the entries apart again by the "." in
    // instance identifiers.
    for (const auto* configs : {&mDeviceInstanceConfigs, &mDeviceTypeConfigs}) {
        for (const auto& [identifier, configuration] : *configs)
            result[identifier] = KXGCPropertyList::Dictionary{
                {elementSettingsKey, configuration->elementsPList()},
                {mappingsKey, configuration->mappingsPList()},
            };
    }
    return result;
}

void KXGCConfigurationManager::saveUserDefaults()
{
    // Without user defaults the store works in memory alone.
    if (!mUserDefaults)
        return;
    mUserDefaults->setObject(prefsKey, configPList());
    // The application carries on whether or not the write reached the disk.
    (void)mUserDefaults->synchronize();
}
