#pragma once

#include "app/configuration/QNBDeviceConfig.h"

// The options a new matrix-printer entry starts with. The printer views and their settings
// sheets read and write the same keys.

// "Switches1" 224 turns DIP switches 1-6 to 1-8 on (the USA character set), "Switches2" 3
// switches 2-1 and 2-2; no hex mode, 11-inch paper, bit 7 of received bytes dropped.
QNBDeviceOptions EpsonFX80DefaultOptions();

// 12 characters per inch, an 11-inch form and the American character set; bit 7 of
// received bytes passed on.
QNBDeviceOptions ImageWriterIIDefaultOptions();

// Whether the host can draw the Epson FX-80's paper. Qt draws it everywhere; the
// configuration still asks, so that a host without it would fall back to a text printer.
constexpr bool EpsonFX80PaperSupported() { return true; }
