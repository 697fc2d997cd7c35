#pragma once

#include <optional>
#include <string>

#include "libs/gamecontroller/KXGCPropertyList.h"

// The application's user defaults, as the configuration store reads and writes them
// (in the application: its settings store; in tests: a map in memory).
class KXGCUserDefaults {
public:
    virtual ~KXGCUserDefaults() = default;
    virtual std::optional<KXGCPropertyList> objectForKey(const std::string& key) const = 0;
    virtual void setObject(const std::string& key, const KXGCPropertyList& value) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;
    // Writes pending changes out; false when that failed.
    virtual bool synchronize() = 0;
};
