#include "app/printers/QNBPrinterOptions.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool PrinterBoolOption(const QNBDeviceOptions& options, const std::string& key, bool missing)
{
    const auto found = options.find(key);
    if (found == options.end())
        return missing;
    if (const bool* flag = found->second.boolean())
        return *flag;
    if (const int64_t* number = found->second.integer())
        return *number != 0;
    return missing;
}

int PrinterIntOption(const QNBDeviceOptions& options, const std::string& key, int missing)
{
    const auto found = options.find(key);
    if (found == options.end())
        return missing;
    constexpr int64_t kLowest = std::numeric_limits<int>::min();
    constexpr int64_t kHighest = std::numeric_limits<int>::max();
    if (const int64_t* number = found->second.integer())
        return int(std::clamp(*number, kLowest, kHighest));
    if (const double* real = found->second.real(); real && std::isfinite(*real))
        return int(std::clamp(std::trunc(*real), double(kLowest), double(kHighest)));
    return missing;
}
