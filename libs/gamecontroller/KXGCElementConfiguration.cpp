/*
 * Reads one element's reversal flag from its stored dictionary, under the key that belongs to the
 * layout being read.
 */
#include "libs/gamecontroller/KXGCElementConfiguration.h"

#include "libs/gamecontroller/KXGCConfigurationManager.h"

KXGCElementConfiguration KXGCElementConfiguration::fromPrefs(const KXGCPropertyList::Dictionary& prefs,
                                                             bool legacyStyle)
{
    const char* key = legacyStyle ? KXGCConfigurationManager::legacyReversedYKey
                                  : KXGCConfigurationManager::reversedDirectionKey;
    // Remains when the key is missing or its value is no text, leaving the element not reversed.
    std::string text = "0";
    auto found = prefs.find(key);
    if (found != prefs.end())
        if (const std::string* stored = found->second.string())
            text = *stored;
    return KXGCElementConfiguration(text != "0");
}
