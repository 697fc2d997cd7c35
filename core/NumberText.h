#pragma once

#include <string>
#include <string_view>

// Locale-independent number text for stored state and settings. Both the machine-state
// stream and the slot option dictionaries must read back on a host whose locale writes a
// decimal comma, and setlocale is process-wide and not thread-safe, so formatting always
// uses the C conventions and parsing accepts either decimal separator.
namespace NumberText {

// The value as printf's "%.<decimals>f" prints it in the C locale ("nan", "inf" included),
// for every finite double, without a length limit.
std::string FormatFixed(double value, int decimals);

// strtod's reading in the C locale: leading blanks, an optional sign, a decimal or
// hexadecimal number, "inf" or "nan"; the longest valid prefix counts and text without a
// number gives 0.0. A decimal comma counts as the point when the text has no point.
double ParseDouble(std::string_view text);

} // namespace NumberText
