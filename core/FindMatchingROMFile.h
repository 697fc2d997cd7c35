#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The first file of the list that holds the motherboard ROM of the model (0 Apple II,
// 1 Apple II Plus, 2 Apple IIe), or empty. A file matches when the last 12 KB (16 KB for
// the IIe) fold to one of the model's accepted checksums; files that cannot be opened or
// read, are not regular files, or are too short are skipped.
std::string FindMatchingROMFile(int model, const std::vector<std::string>& paths);

// The size of a model's motherboard ROM image: 12288 bytes ($D000-$FFFF) for the Apple II
// and II Plus, 16384 ($C000-$FFFF) for the IIe; 0 for any other model.
size_t ROMImageSize(int model);

// Whether some model takes a motherboard ROM image of this many bytes. A file of any other
// size (a disk image, a card's firmware, a cut-off download) would run as garbage.
bool IsMotherboardROMSize(uintmax_t size);

// The sizes IsMotherboardROMSize takes, with the models of each: "12288 bytes (Apple II,
// Apple II Plus) or 16384 bytes (Apple IIe)".
std::string MotherboardROMSizesText();

// The checksum: the exclusive-or of every 8-byte group of the bytes, each read as a
// big-endian 64-bit number; 0 counts as 1. The length must be a multiple of 8.
uint64_t FoldROMImage(const uint8_t* bytes, size_t length);
