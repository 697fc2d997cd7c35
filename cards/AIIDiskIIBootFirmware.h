#pragma once

#include <array>
#include <cstdint>
#include <span>

// Our own 256-byte Disk II boot firmware (cards/rom/DiskIIBoot.s), for controllers whose
// real firmware image the user has not supplied. It boots standard 16-sector diskettes
// (DOS 3.3, and ProDOS, whose boot block runs a copy of part of the firmware as its own
// read routine); copy-protected disks that rely on the real firmware's code need it.
std::span<const uint8_t> AIIDiskIIBootFirmware();
