#pragma once

#include <array>
#include <cstdint>
#include <span>

// Our own 256-byte Disk II boot firmware (cards/rom/DiskIIBoot.s), for controllers whose
// real firmware image the user has not supplied. It boots standard 16-sector diskettes
// (DOS 3.3, ProDOS); copy-protected disks may need the real firmware.
std::span<const uint8_t> AIIDiskIIBootFirmware();
