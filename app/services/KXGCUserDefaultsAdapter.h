#pragma once

#include "libs/gamecontroller/KXGCUserDefaults.h"

class UserDefaults;

// Joyvane's view of the application's user defaults. A stored value that holds a kind
// Joyvane has no property-list form for (data) reads as absent, which Joyvane skips like
// any malformed entry.
class KXGCUserDefaultsAdapter : public KXGCUserDefaults {
public:
    explicit KXGCUserDefaultsAdapter(UserDefaults& defaults);

    std::optional<KXGCPropertyList> objectForKey(const std::string& key) const override;
    void setObject(const std::string& key, const KXGCPropertyList& value) override;
    void removeObjectForKey(const std::string& key) override;
    bool synchronize() override;

private:
    UserDefaults& mDefaults;
};
