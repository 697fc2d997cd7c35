#pragma once

#include <string>

#include "platform/archive/KXPlistValue.h"

// The options of a printer's device entry, as the configuration and its archive keep
// them: text keys to property-list values (the configuration's own name for the type).
using QNBDeviceOptions = KXPlistValue::Dictionary;

// An option as a flag: a boolean, or a number other than 0; `missing` when it is absent or
// neither.
bool PrinterBoolOption(const QNBDeviceOptions& options, const std::string& key, bool missing = false);
// An option as a whole number: an integer, or a real cut to one; `missing` when it is absent
// or neither.
int PrinterIntOption(const QNBDeviceOptions& options, const std::string& key, int missing = 0);
