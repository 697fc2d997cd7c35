#include "app/configuration/QNBDeviceConfig.h"

void QNBDeviceConfig::SetOption(const std::string& key, KXPlistValue value)
{
    auto options = mOptions ? std::make_shared<QNBDeviceOptions>(*mOptions) : std::make_shared<QNBDeviceOptions>();
    (*options)[key] = std::move(value);
    mOptions = std::move(options);
}

std::optional<KXPlistValue> QNBDeviceConfig::GetOption(const std::string& key) const
{
    if (!mOptions)
        return std::nullopt;
    const auto found = mOptions->find(key);
    if (found == mOptions->end())
        return std::nullopt;
    return found->second;
}

bool QNBDeviceConfig::RemoveOption(const std::string& key)
{
    if (!mOptions || mOptions->find(key) == mOptions->end())
        return false;
    auto options = std::make_shared<QNBDeviceOptions>(*mOptions);
    options->erase(key);
    mOptions = std::move(options);
    return true;
}
