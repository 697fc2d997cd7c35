#pragma once

#include "libs/gamecontroller/KXGCPropertyList.h"

// The stored settings of one element: whether its direction is reversed.
class KXGCElementConfiguration {
public:
    KXGCElementConfiguration() = default;
    explicit KXGCElementConfiguration(bool reversed) : mReversedDirection(reversed) {}

    bool reversedDirection() const { return mReversedDirection; }

private:
    friend class KXGCConfigurationManager;
    friend class KXGCDeviceConfiguration;

    // From a stored element entry: any text but "0" under the layout's key means reversed;
    // a value that is no text means not reversed.
    static KXGCElementConfiguration fromPrefs(const KXGCPropertyList::Dictionary& prefs, bool legacyStyle);

    bool mReversedDirection = false;
};
