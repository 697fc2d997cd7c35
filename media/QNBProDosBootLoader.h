#pragma once

#include <cstdint>
#include <span>

// Our own ProDOS boot loader (media/rom/ProDosBoot.s): blocks 0 and 1, 1024 bytes, of a
// folder volume without a "_BOOT" file. It loads the volume's PRODOS file at $2000.
std::span<const uint8_t, 1024> QNBProDosBootLoader();
